/*
 * Checks the static helpers StatusGrid uses to turn a looper track's state, times and levels into
 * the text of each row on the status page.
 */
#include "StatusGrid.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
    TEST (StatusGridTest, SecondsHaveOneDecimalWithHalfwayValuesToEven)
    {
        struct Case { int32_t samples; const char* text; };
        // The cases imply 48000 samples per second: 72000 gives 1.5, and INT32_MAX (about 44739.24
        // s) gives 44739.2. Halfway values go to the even digit, so 12000 (0.25 s) shows 0.2 and
        // 36000 (0.75 s) shows 0.8. A small negative such as -100 keeps its sign as -0.0.
        const Case cases[] = {
            { 0, "0.0" }, { 4800, "0.1" }, { 72000, "1.5" }, { -48000, "-1.0" }, { -100, "-0.0" },
            { 12000, "0.2" }, { 36000, "0.8" }, { 2400, "0.1" }, { -12000, "-0.2" },
            { 48000 * 44739, "44739.0" }, { INT32_MAX, "44739.2" }, { INT32_MIN, "-44739.2" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (StatusGrid::secondsText (c.samples), c.text) << c.samples;
    }

    TEST (StatusGridTest, StateCodesOutsideZeroToFiveShowEmpty)
    {
        struct Case { int32_t code; const char* name; };
        const Case cases[] = {
            { 0, "empty" }, { 1, "recording" }, { 2, "overdubbing" }, { 3, "stopped" }, { 4, "playing" },
            { 5, "replacing" }, { 6, "empty" }, { 255, "empty" }, { -1, "empty" }, { INT32_MIN, "empty" },
        };

        for (const auto& c : cases)
            EXPECT_STREQ (StatusGrid::stateName (c.code), c.name) << c.code;
    }

    TEST (StatusGridTest, ReportRowsInScreenOrder)
    {
        IPLooperStatus s;
        s.state[2] = 4;
        s.position[2] = 72000;
        s.length[2] = 96000;
        s.feedback[2] = 100;
        s.level[2] = -3;
        s.pan[2] = 64;

        // Track index 2 is shown as "Track 3", and 72000 and 96000 samples show as 1.5 and 2.0
        // seconds.
        const char* const expected[7] = { "Track 3", "playing", "1.5", "2.0", "100", "-3", "64" };
        for (int row = 0; row < StatusGrid::numRows; ++row)
            EXPECT_EQ (StatusGrid::reportText (s, row, 2), expected[row]) << row;

        // Level (row 5) lies above feedback (row 4).
        EXPECT_LT (StatusGrid::rowY[5], StatusGrid::rowY[4]);
    }
}
