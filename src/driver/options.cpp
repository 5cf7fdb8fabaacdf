/*
 * Keeps one Options object that every caller shares and may change.
 */
#include "driver/options.h"

namespace zeltra {

namespace {
Options g_options;
}

Options& options() {
    return g_options;
}

}  // namespace zeltra
