#include "driver/run.h"

#include "driver/report.h"

namespace zeltra {

void close_all() {}

int run_main(int, char**) {
    try {
        print_err("zeltra: the run sequence is not built yet\n");
        exit_program(1);
    } catch (const FatalExit& e) {
        return e.status;
    }
}

}  // namespace zeltra
