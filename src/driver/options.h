// The one set of options of this run, read from the switches and owned by the driver. Only the
// driver reaches it; every later stage is handed the settings it needs.
#pragma once

#include "base/options.h"

namespace zeltra {

Options& options();

}  // namespace zeltra
