// What evaluating a pattern needs of the thread it runs on: the counters its noise calls add to,
// and whether the run asked for the debugging lines (+Z) some patterns print.
#pragma once

#include "base/stats.h"

namespace zeltra {

struct PatternContext {
    Stats& stats;
    bool debugging = false;
};

}  // namespace zeltra
