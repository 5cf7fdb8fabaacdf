// The zeltra-stitch command: joins row strips of one picture into one file.
#include "farm/stitch.h"

int main(int argc, char** argv) {
    return zeltra::stitch_main(argc, argv);
}
