/*
 * Checks the LooperFunctions table: its 147 codes in display order, the names kept exactly as
 * listed, the code ranges, and what add does with a code that is already present.
 */
#include "LooperFunctions.h"

#include <gtest/gtest.h>

#include <set>

TEST (LooperFunctions, HoldsTheWholeTableInDisplayOrder)
{
    const LooperFunctions f;
    ASSERT_EQ (f.order.size(), 147u);
    EXPECT_EQ (f.byCode.size(), 147u);
    EXPECT_EQ (f.byName.size(), 147u);

    // Entry 0 is the no-function code 30000, named by a single space. Display order is not
    // numeric: 100 comes before 0.
    EXPECT_EQ (f.order[0], LooperFunctions::noFunction);
    EXPECT_EQ (f.byCode.at (30000), " ");
    EXPECT_EQ (f.order[1], 100);
    EXPECT_EQ (f.byCode.at (100), "Switch-Record");
    EXPECT_EQ (f.order[7], 0);
    EXPECT_EQ (f.byCode.at (0), "Rec/Dub");
    EXPECT_EQ (f.order.back(), 2103);
    EXPECT_EQ (f.byCode.at (2103), "RK2 1/2 Speed");

    // "Redo" follows "Undo".
    const auto undo = std::find (f.order.begin(), f.order.end(), 81);
    ASSERT_NE (undo, f.order.end());
    EXPECT_EQ (*(undo + 1), 126);
    EXPECT_EQ (f.byCode.at (126), "Redo");

    // Spacing in the names is compared literally, including the missing space in Select Group(10).
    EXPECT_EQ (f.byCode.at (45), "Select Group(10)");
    EXPECT_EQ (f.byCode.at (44), "Select Group (9)");
    EXPECT_EQ (f.byCode.at (73), "Use Preset (10)");
    EXPECT_EQ (f.byCode.at (30), "Feedback 100%");
}

TEST (LooperFunctions, CodesAreExactlyTheDocumentedRanges)
{
    const LooperFunctions f;
    std::set<int> expected;
    // The ranges hold 127 + 5 + 7 + 8 = 147 codes.
    for (int c = 0; c <= 126; ++c) expected.insert (c);
    for (int c = 129; c <= 133; ++c) expected.insert (c);
    for (int c = 2007; c <= 2013; ++c) expected.insert (c);
    for (int c : { 2016, 2024, 2064, 2100, 2101, 2102, 2103, 30000 }) expected.insert (c);

    const std::set<int> codes (f.order.begin(), f.order.end());
    EXPECT_EQ (codes, expected);

    int rk2Names = 0;
    for (const auto& [code, name] : f.byCode)
    {
        EXPECT_LE (name.size(), 18u) << code;
        if (name.rfind ("RK2", 0) == 0)
        {
            ++rk2Names;
            // Only code 131 and codes from 2007 up may carry the RK2 prefix.
            EXPECT_TRUE (code == 131 || code >= 2007) << name;
        }
    }
    EXPECT_EQ (rk2Names, 15);
}

TEST (LooperFunctions, AddingACodeAgainListsItTwiceAndRenamesIt)
{
    LooperFunctions f;
    f.add (15, "Play Again");
    EXPECT_EQ (f.order.size(), 148u);
    // add appends to order without looking for the code and overwrites byCode. It adds a byName
    // entry and keeps the old name's entry as well.
    EXPECT_EQ (std::count (f.order.begin(), f.order.end(), 15), 2);
    EXPECT_EQ (f.byCode.at (15), "Play Again");
    EXPECT_EQ (f.byName.at ("Play"), 15);
    EXPECT_EQ (f.byName.at ("Play Again"), 15);
}
