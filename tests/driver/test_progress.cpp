// The text of the progress line: rows, percentage, camera rays per second, elapsed time and the
// time left, worked out from the rows done so far.
#include <gtest/gtest.h>

#include <string>

#include "driver/render_step.h"

namespace zeltra {
namespace {

TEST(ProgressText, SaysHowFarAndHowLongIsLeft) {
    struct ProgressCase {
        int done, rows;
        long long rays;
        double seconds;
        std::string text;
    };
    const ProgressCase cases[] = {
        {0, 480, 0, 0.0, "row 0 of 480 (0%), 0 camera rays/s, 0:00 elapsed, -:-- left"},
        // A quarter done in 12 s: three quarters take 36 s more.
        {120, 480, 76800, 12.0, "row 120 of 480 (25%), 6.4k camera rays/s, 0:12 elapsed, 0:36 left"},
        {479, 480, 2500000, 1.0, "row 479 of 480 (99%), 2.50M camera rays/s, 0:01 elapsed, 0:00 left"},
        {480, 480, 900, 1.0, "row 480 of 480 (100%), 900 camera rays/s, 0:01 elapsed, 0:00 left"},
        // Past an hour the hours show; a window of one row is all done at once.
        {10, 100, 1000, 400.0, "row 10 of 100 (10%), 2 camera rays/s, 6:40 elapsed, 1:00:00 left"},
        {1, 1, 5, 0.0, "row 1 of 1 (100%), 0 camera rays/s, 0:00 elapsed, 0:00 left"},
    };
    for (const ProgressCase& c : cases)
        EXPECT_EQ(progress_text(c.done, c.rows, c.rays, c.seconds), c.text) << c.done << " of " << c.rows;
}

}  // namespace
}  // namespace zeltra
