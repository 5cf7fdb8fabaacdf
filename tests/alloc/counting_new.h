// The allocation counter of this test program: counting_new.cpp replaces the global allocation
// functions with ones that still allocate normally but count every call, so this program lives
// in a test folder of its own.
#pragma once

namespace zeltra::test {

// Calls of operator new / new[] so far in this process.
long allocations_so_far();

}  // namespace zeltra::test
