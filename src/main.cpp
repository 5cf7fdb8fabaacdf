// The zeltra command: everything happens in the run sequence.
#include "driver/run.h"

int main(int argc, char** argv) {
    return zeltra::run_main(argc, argv);
}
