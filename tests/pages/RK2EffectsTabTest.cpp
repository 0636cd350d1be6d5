/*
 * Checks the page of sixteen effect slots in two groups of eight: its labels, boxes and fixed
 * grid, how a looper's report fills the boxes, and when a choice sends a SetEffects message.
 * Reports come from a separate thread through every registered listener and reach the boxes only
 * when settle runs the message loop; drainQueue then yields the queued outgoing messages. Slot k
 * is rows[k / 8][k % 8] and box k, so box 14 is rows[1][6]. A box's item id is its function code
 * plus one, since id 0 means nothing is selected.
 */
#include "PageTestSupport.h"
#include "RK2EffectsTab.h"
#include "SysexProtocol.h"

namespace
{
    using RK2EffectsTabTest = PageTest;

    // The 39-byte SetEffects message for sixteen values, group 1 first.
    std::string setEffectsText (const EffectTable& t)
    {
        // Builds the expected bytes with the protocol's own builder, so that expectations are
        // written as tables; hex text shows the bytes when a check fails.
        return hexText (buildSetEffects (t.rows));
    }

    EffectTable tableOf (std::initializer_list<int> values)
    {
        EffectTable t;
        int k = 0;
        // Fills slots in order: the ninth value lands in rows[1][0], the tenth in rows[1][1].
        for (int v : values)
        {
            t.rows[k / 8][k % 8] = v;
            ++k;
        }
        return t;
    }

    EffectTable allNone()
    {
        // -1 is the page's none; a message carries it as 7F 7F.
        EffectTable t;
        for (auto& row : t.rows)
            for (auto& v : row)
                v = -1;
        return t;
    }

    void deliverReport (EffectTable t)
    {
        // t can be captured by reference because onLinkThread joins the thread before returning.
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvRK2Effects (t.rows); }); });
    }

    std::string effectsLine (const EffectTable& t)
    {
        // The form the recording listener's calls are compared with: "effects" and the sixteen
        // values in slot order.
        std::string out = "effects";
        for (auto& row : t.rows)
            for (int v : row)
                out += " " + std::to_string (v);
        return out;
    }

    std::vector<int> selectedIds (const RK2EffectsTab& page)
    {
        // 0 for a box with nothing selected, otherwise the code plus one.
        std::vector<int> ids;
        for (auto& box : page.effectCombos)
            ids.push_back (box.getSelectedId());
        return ids;
    }

    // Every code here has an item in its box, so a report of them selects something in each box
    // and sends nothing back.
    const EffectTable someCodes = tableOf ({ 15, 1, 0, 60, 13, 17, 19, 14, 16, 18, 20, 2, 3, 4, 5, 100 });

    TEST_F (RK2EffectsTabTest, BuildsTwoGroupsOfNamedSlotsWithEmptyBoxes)
    {
        RK2EffectsTab page;

        EXPECT_EQ (page.headerLabels[0].getText(), "RK2 Effects 1");
        EXPECT_EQ (page.headerLabels[1].getText(), "RK2 Effects 2");
        const char* const names[16] = {
            "Retrigger Once", "Retrigger Random", "1/2 Speed", "Replace", "Replace 1/8", "Replace 1/12", "Replace 1/7", "Replace 1/10",
            "Continue", "Retrigger Random", "1/4 Speed", "Reverse", "Replace 1/16", "Replace 1/24", "Replace 1/9", "Replace 1/64" };
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_EQ (page.effectLabels[k].getText(), names[k]) << k;
            // 147 items in each box, the first being the none item, id 30001 with the text " ".
            EXPECT_EQ (page.effectCombos[k].getNumItems(), 147) << k;
            EXPECT_EQ (page.effectCombos[k].getItemId (0), 30001) << k;
            EXPECT_EQ (page.effectCombos[k].getItemText (0), " ") << k;
            EXPECT_EQ (page.effectCombos[k].getSelectedId(), 0) << k;
        }

        int k = 0;
        // Box 5 stands for all: its items follow functions.order, each with id code + 1 and the
        // function's name as text.
        for (int code : page.functions.order)
        {
            EXPECT_EQ (page.effectCombos[5].getItemId (k), code + 1);
            EXPECT_EQ (page.effectCombos[5].getItemText (k++).toStdString(), page.functions.byCode.at (code));
        }
        EXPECT_TRUE (listeners.contains (&page));
    }

    TEST_F (RK2EffectsTabTest, LaysOutAGridOfFixedCellsFromTheTopLeft)
    {
        RK2EffectsTab page;
        for (auto size : { juce::Point<int> (1000, 600), juce::Point<int> (700, 400), juce::Point<int> (1200, 900) })
        {
            page.setSize (size.x, size.y);
            // Two headers, sixteen labels and sixteen boxes make 34, at every size.
            EXPECT_EQ (page.getNumChildComponents(), 34);  // the spacers live only during the layout

            // Cells are 125 by 40 whatever the page size: a header row, then eight rows at y = 40,
            // 80 and so on; group 2 mirrors group 1, with its boxes at x 250 and its labels at x
            // 375.
            EXPECT_EQ (page.headerLabels[0].getBounds(), juce::Rectangle<int> (0, 0, 125, 40));
            EXPECT_EQ (page.headerLabels[1].getBounds(), juce::Rectangle<int> (375, 0, 125, 40));
            for (int i = 0; i < 8; ++i)
            {
                const int y = 40 * (i + 1);
                EXPECT_EQ (page.effectLabels[i].getBounds(), juce::Rectangle<int> (0, y, 125, 40)) << i;
                EXPECT_EQ (page.effectCombos[i].getBounds(), juce::Rectangle<int> (125, y, 125, 40)) << i;
                EXPECT_EQ (page.effectCombos[8 + i].getBounds(), juce::Rectangle<int> (250, y, 125, 40)) << i;
                EXPECT_EQ (page.effectLabels[8 + i].getBounds(), juce::Rectangle<int> (375, y, 125, 40)) << i;
            }
        }
    }

    TEST_F (RK2EffectsTabTest, AChoiceBeforeAnyReportSendsTheOtherSlotsAsNone)
    {
        RK2EffectsTab page;
        RecordingListener echo;
        ScopedListener registration (echo);

        page.effectCombos[3].setSelectedId (16);  // "Play", code 15
        settle();

        // With no report yet, every slot but the chosen one goes out as none; box 3 is rows[0][3].
        auto expected = allNone();
        expected.rows[0][3] = 15;
        // One 39-byte message; the page's table holds the choice, and the echo listener hears the
        // table as sent.
        const auto sent = drainQueue();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].size(), 39u);
        EXPECT_EQ (hexText (sent[0]), setEffectsText (expected));
        EXPECT_EQ (page.effects.get().rows[0][3], 15);
        ASSERT_FALSE (echo.calls().empty());
        EXPECT_EQ (echo.calls().back(), effectsLine (expected));
        EXPECT_EQ (page.effectCombos[3].getSelectedId(), 16);
    }

    TEST_F (RK2EffectsTabTest, AReportIsShownAndSendsNothing)
    {
        RK2EffectsTab page;
        RecordingListener echo;
        ScopedListener registration (echo);

        deliverReport (someCodes);
        settle();

        for (int k = 0; k < 16; ++k)
            EXPECT_EQ (page.effectCombos[k].getSelectedId(), someCodes.rows[k / 8][k % 8] + 1) << k;
        EXPECT_TRUE (drainQueue().empty());
        // The report itself, then the handler runs that its selections caused, each with the values.
        const auto calls = echo.calls();
        ASSERT_GE (calls.size(), 2u);
        for (const auto& call : calls)
            EXPECT_EQ (call, effectsLine (someCodes));

        // The same report again changes no selection: no handler runs, nothing is sent.
        deliverReport (someCodes);
        settle();
        EXPECT_TRUE (drainQueue().empty());
        // Exactly one more call: the second report itself.
        EXPECT_EQ (echo.calls().size(), calls.size() + 1);
    }

    TEST_F (RK2EffectsTabTest, ASlotReportedAs7F7FIsSentBackOnceAsNone)
    {
        RK2EffectsTab page;
        RecordingListener echo;
        ScopedListener registration (echo);

        auto report = someCodes;
        // 16383 is 7F 7F read as two 7-bit bytes, 127 × 128 + 127; box 14 is rows[1][6].
        report.rows[1][6] = 16383;
        deliverReport (report);
        settle();

        // No item matches, so box 14 stays empty, and the table goes back once with that slot as
        // -1, which is sent as 7F 7F.
        EXPECT_EQ (page.effectCombos[14].getSelectedId(), 0);
        auto expected = report;
        expected.rows[1][6] = -1;
        const auto sent = drainQueue();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (hexText (sent[0]), setEffectsText (expected));
        EXPECT_NE (hexText (sent[0]).find ("7F 7F"), std::string::npos);
        // The listeners hear the report first, still holding 16383, and last the table as it was
        // sent.
        EXPECT_EQ (echo.calls().front(), effectsLine (report));
        EXPECT_EQ (echo.calls().back(), effectsLine (expected));
    }

    // The same report again changes no box, so no handler would run: the looper's none
    // still goes back once, and the main page keeps -1 for it, the value a save writes.
    TEST_F (RK2EffectsTabTest, EveryReportWith7F7FSendsItBackOnceAndLeavesNoneInTheMainPage)
    {
        MainComponent mainPage (quietLink());
        RK2EffectsTab page;

        auto report = someCodes;
        report.rows[0][1] = 16383;
        report.rows[1][6] = 16383;
        auto expected = report;
        expected.rows[0][1] = -1;
        expected.rows[1][6] = -1;

        // Three identical reports: each sends the message again, even though no box changes after
        // the first.
        for (int round = 1; round <= 3; ++round)
        {
            SCOPED_TRACE (round);
            deliverReport (report);
            settle();

            const auto sent = drainQueue();
            ASSERT_EQ (sent.size(), 1u);
            EXPECT_EQ (hexText (sent[0]), setEffectsText (expected));
            // Both pages hold -1 for the two slots, not 16383.
            EXPECT_EQ (effectsLine (mainPage.effects.get()), effectsLine (expected));
            EXPECT_EQ (effectsLine (page.effects.get()), effectsLine (expected));
        }
    }

    TEST_F (RK2EffectsTabTest, ChoosingNoneSendsThatSlotAs7F7FAndEmptiesItsBox)
    {
        RK2EffectsTab page;
        deliverReport (someCodes);
        settle();
        drainQueue();

        // Box 9 is rows[1][1]; noFunction + 1 is the id of the " " item.
        page.effectCombos[9].setSelectedId (LooperFunctions::noFunction + 1);
        settle();

        auto expected = someCodes;
        expected.rows[1][1] = -1;
        const auto sent = drainQueue();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (hexText (sent[0]), setEffectsText (expected));
        EXPECT_EQ (page.effects.get().rows[1][1], -1);
        // The " " item does not stay selected: the box returns to 0, as for any none.
        EXPECT_EQ (page.effectCombos[9].getSelectedId(), 0);
    }

    TEST_F (RK2EffectsTabTest, ChoicesThatChangeNoValueSendNothing)
    {
        RK2EffectsTab page;

        // " " in a box that shows nothing: still none, and the box is empty again after.
        page.effectCombos[0].setSelectedId (LooperFunctions::noFunction + 1);
        settle();
        EXPECT_TRUE (drainQueue().empty());
        EXPECT_EQ (page.effectCombos[0].getSelectedId(), 0);

        // The item that is already selected.
        deliverReport (someCodes);
        settle();
        drainQueue();
        // Reselects the id that box 4 already shows: the value stays 13, so nothing goes out.
        page.effectCombos[4].setSelectedId (someCodes.rows[0][4] + 1);
        settle();
        EXPECT_TRUE (drainQueue().empty());
    }

    TEST_F (RK2EffectsTabTest, ValuesWithoutAnItemSelectNothing)
    {
        RK2EffectsTab page;
        auto report = allNone();
        // Only slot 0 gets a code; the -1 slots select nothing and, unlike 16383, are not sent
        // back.
        report.rows[0][0] = 15;
        deliverReport (report);
        settle();

        EXPECT_EQ (selectedIds (page)[0], 16);
        for (int k = 1; k < 16; ++k)
            EXPECT_EQ (selectedIds (page)[(size_t) k], 0) << k;
        EXPECT_TRUE (drainQueue().empty());
    }

    TEST_F (RK2EffectsTabTest, ACodeWithoutAnItemStaysAsReported)
    {
        // Codes 127 and 128 have no item in the function table; 16383 is the looper's none.
        ASSERT_EQ (LooperFunctions().byCode.count (127), 0u);
        ASSERT_EQ (LooperFunctions().byCode.count (128), 0u);

        MainComponent mainPage (quietLink());
        RK2EffectsTab page;

        auto report = someCodes;
        // Box 2 is rows[0][2] and box 15 is rows[1][7].
        report.rows[0][2] = 127;
        report.rows[1][7] = 128;
        deliverReport (report);
        settle();

        // Connecting and reading writes nothing back.
        EXPECT_EQ (page.effectCombos[2].getSelectedId(), 0);
        EXPECT_EQ (page.effectCombos[15].getSelectedId(), 0);
        EXPECT_TRUE (drainQueue().empty());
        EXPECT_EQ (effectsLine (page.effects.get()), effectsLine (report));
        EXPECT_EQ (effectsLine (mainPage.effects.get()), effectsLine (report));

        // An edit of another slot sends both codes back unchanged.
        page.effectCombos[0].setSelectedId (10);  // code 9
        settle();
        auto expected = report;
        expected.rows[0][0] = 9;
        const auto sent = drainQueue();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (hexText (sent[0]), setEffectsText (expected));
        // Each code goes out as two 7-bit bytes: 127 as 00 7F and 128 as 01 00.
        EXPECT_NE (hexText (sent[0]).find ("00 7F"), std::string::npos);  // 127
        EXPECT_NE (hexText (sent[0]).find ("01 00"), std::string::npos);  // 128
        EXPECT_EQ (effectsLine (mainPage.effects.get()), effectsLine (expected));

        // Choosing " " there is an edit: that slot goes out as none.
        page.effectCombos[2].setSelectedId (LooperFunctions::noFunction + 1);
        settle();
        expected.rows[0][2] = -1;
        const auto cleared = drainQueue();
        ASSERT_EQ (cleared.size(), 1u);
        EXPECT_EQ (hexText (cleared[0]), setEffectsText (expected));
        EXPECT_EQ (page.effectCombos[2].getSelectedId(), 0);
    }

    TEST_F (RK2EffectsTabTest, AReportArrivingWhileTheBoxesSettleSendsNothing)
    {
        RK2EffectsTab page;
        deliverReport (someCodes);
        settle();
        drainQueue();

        // The first report's refresh runs and changes every box; before the handler runs
        // that this causes, a second report arrives.
        auto first = someCodes;
        // Swaps every value for 15 or 16 (15 becomes 16, any other becomes 15), so that the first
        // refresh changes every box.
        for (auto& row : first.rows)
            for (auto& v : row)
                v = v == 15 ? 16 : 15;
        auto second = someCodes;
        second.rows[1][3] = 60;
        deliverReport (first);
        // Posted now, the second delivery runs after the first refresh but before the handlers
        // that the refresh caused.
        juce::MessageManager::callAsync ([second] { deliverReport (second); });
        settle();

        // Nothing is sent, and the page ends with the second table; box 11, rows[1][3], shows code
        // 60 as id 61.
        EXPECT_TRUE (drainQueue().empty());
        EXPECT_EQ (effectsLine (page.effects.get()), effectsLine (second));
        EXPECT_EQ (selectedIds (page)[11], 61);
    }

    TEST_F (RK2EffectsTabTest, UpdatesPostedBeforeTheEndDoNothing)
    {
        auto page = std::make_unique<RK2EffectsTab>();
        deliverReport (someCodes);
        // The page goes before the posted report runs: its registration is removed, settle runs
        // the report with no page left to reach, and nothing is sent.
        page.reset();
        EXPECT_EQ (listeners.size(), 0u);
        settle();
        EXPECT_TRUE (drainQueue().empty());
    }
}
