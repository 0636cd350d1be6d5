/*
 * Tests the page's button editor. It keeps a table of 384 rows, one for each message type 0 to 2
 * and number 0 to 127 at row type * 128 + number, and each row holds eight function codes with -1
 * for none. It also keeps a controller table of function, minimum and maximum for each of 128
 * controllers. Reports reach the page as SysEx parsed on the link thread or as listener calls, and
 * edits are combo choices. Function combos carry code + 1 as their id, the minimum and maximum
 * combos value + 1, and the controller function combo the function itself; an id of 0 means
 * nothing is shown.
 */
#include "PageTestSupport.h"
#include "ReplyParser.h"
#include "SysexProtocol.h"

#include <array>
#include <climits>

namespace
{
    using Codes = std::array<int, 8>;

    // All eight columns none; in the sent rows below, -1 goes out as the pair 7F 7F.
    const Codes allNone { -1, -1, -1, -1, -1, -1, -1, -1 };

    // The looper's ButtonConfig report of eight rows from `first`, through the parser.
    void reportRows (int first, const std::array<Codes, 8>& rows)
    {
        // Row layout after command 0F: the first row as a 14-bit pair, a count of 8, then 64 codes
        // as pairs, row by row.
        SysexMessage m { 0xF0, 0x00, 0x02, 0x33, 0x0F, pairHigh (first), pairLow (first), 0x08 };
        for (const auto& row : rows)
            for (int code : row)
            {
                m.push_back (pairHigh (code));
                m.push_back (pairLow (code));
            }
        m.push_back (0xF7);
        onLinkThread ([&] { parseSysex (m.data(), (int) m.size()); });
    }

    // One row reported in its block; the block's other rows are all none.
    void reportRow (int row, const Codes& codes)
    {
        // For example, row 138 lands at index 2 of the block starting at 136; the block's other
        // seven rows are reported as all none.
        std::array<Codes, 8> rows;
        rows.fill (allNone);
        rows[(size_t) (row % 8)] = codes;
        reportRows (row - row % 8, rows);
    }

    // Raw bytes as they stand in the report, so values above 127 can be given to test what no data
    // byte can carry.
    struct ControllerEntry { int controller; unsigned char function, minimum, maximum; };

    // The looper's ControllerTable report: every entry 0 but the ones given.
    void reportControllers (std::initializer_list<ControllerEntry> entries)
    {
        // Layout after command 12: 128 function bytes, then 128 minima, then 128 maxima, each
        // indexed by controller number, 384 bytes in all.
        SysexMessage m { 0xF0, 0x00, 0x02, 0x33, 0x12 };
        m.resize (5 + 384, 0);
        for (const auto& e : entries)
        {
            m[(size_t) (5 + e.controller)] = e.function;
            m[(size_t) (5 + 128 + e.controller)] = e.minimum;
            m[(size_t) (5 + 256 + e.controller)] = e.maximum;
        }
        m.push_back (0xF7);
        onLinkThread ([&] { parseSysex (m.data(), (int) m.size()); });
    }

    void reportPress (int type, int number)
    {
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvButtonPress (type, number); }); });
    }

    class ButtonEditorTest : public PageTest
    {
    protected:
        // Shared by most tests; some build a fresh MainComponent of their own.
        MainComponent page { quietLink() };

        // A choice of the user: the selection changes now, the handler runs from the loop.
        void choose (juce::ComboBox& box, int id)
        {
            // JUCE's setSelectedId notifies asynchronously by default, so it is settle() that runs
            // the page's handler.
            box.setSelectedId (id);
            settle();
        }

        void selectButton (int type, int number)
        {
            // Ids are one above the value: type 0 is id 1, and number 5 is id 6.
            choose (page.messageTypeCombo, type + 1);
            choose (page.messageNumberCombo, number + 1);
        }

        Codes shownIds()
        {
            Codes ids;
            for (int k = 0; k < 8; ++k)
                ids[(size_t) k] = page.functionCombos[k].getSelectedId();
            return ids;
        }

        std::array<int, 3> controllerIds()
        {
            return { page.controllerFuncCombo.getSelectedId(), page.controllerMinCombo.getSelectedId(),
                     page.controllerMaxCombo.getSelectedId() };
        }

        Codes storedRow (int row)
        {
            // The link thread writes the table, so reads here take tableMutex.
            std::lock_guard<std::mutex> lock (page.tableMutex);
            Codes codes;
            std::copy (page.buttonTable[row], page.buttonTable[row] + 8, codes.begin());
            return codes;
        }

        bool rowValid (int row)
        {
            std::lock_guard<std::mutex> lock (page.tableMutex);
            return page.rowValid[row];
        }

        std::array<int, 3> storedController (int n)
        {
            std::lock_guard<std::mutex> lock (page.tableMutex);
            return { page.ctrlFunction[n], page.ctrlMin[n], page.ctrlMax[n] };
        }

        // Collects and clears everything queued since the last drain.
        std::vector<std::string> sentHex()
        {
            std::vector<std::string> out;
            for (const auto& m : drainQueue())
                out.push_back (hexText (m));
            return out;
        }
    };

    using Sent = std::vector<std::string>;

    //==============================================================================
    TEST_F (ButtonEditorTest, AReportedRowShowsItsFunctionsAndSendsNothing)
    {
        // Type 0, number 5: row 5.
        selectButton (0, 5);
        reportRow (5, { 5, 7, -1, -1, -1, -1, -1, -1 });
        settle();

        // Codes 5 and 7 show as ids 6 and 8, and each none shows nothing (id 0).
        EXPECT_EQ (shownIds(), (Codes { 6, 8, 0, 0, 0, 0, 0, 0 }));
        EXPECT_EQ (page.functionCombos[0].getText(), "Select Track 3");
        EXPECT_TRUE (rowValid (5));
        // The report covered the block 0..7, so row 8 stays unreported.
        EXPECT_FALSE (rowValid (8));
        EXPECT_EQ (sentHex(), Sent {});

        // Choosing what is already chosen runs no handler.
        choose (page.functionCombos[1], 8);
        EXPECT_EQ (sentHex(), Sent {});
    }

    TEST_F (ButtonEditorTest, AnEditStoresAndSendsTheFunctionsBeforeTheFirstNone)
    {
        struct Case
        {
            const char* what;
            Codes reported;
            int column, chosenId;
            Codes stored;
            Sent sent;
        };
        // Each case reports row 0 and then chooses in one column. An edit sends the whole row:
        // command 10, the row as a pair, then eight code pairs.
        const Case cases[] = {
            { "play in the first column of an empty row", allNone, 0, 16,
              { 15, -1, -1, -1, -1, -1, -1, -1 },
              { "F0 00 02 33 10 00 00 00 0F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" } },
            { "none in the third column cuts the fourth", { 5, 7, 9, 11, -1, -1, -1, -1 }, 2, 30001,
              { 5, 7, -1, -1, -1, -1, -1, -1 },
              { "F0 00 02 33 10 00 00 00 05 00 07 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" } },
            { "a function after the first none changes nothing", { 5, 7, -1, -1, -1, -1, -1, -1 }, 4, 10,
              { 5, 7, -1, -1, -1, -1, -1, -1 }, {} },
            { "a code above 127 travels as a 14-bit pair", allNone, 0, 2104,
              { 2103, -1, -1, -1, -1, -1, -1, -1 },
              { "F0 00 02 33 10 00 00 10 37 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            selectButton (0, 0);
            reportRow (0, c.reported);
            settle();
            // Empties the queue so that only the edit's message is compared.
            sentHex();

            // Id 30001 is the none item, and any other id is code + 1: 2104 is code 2103, which
            // goes out as 10 37 (16 * 128 + 55).
            choose (page.functionCombos[c.column], c.chosenId);
            EXPECT_EQ (storedRow (0), c.stored);
            EXPECT_EQ (sentHex(), c.sent);
        }

        // The fourth combo keeps showing 11 after the none in the third.
        selectButton (0, 0);
        reportRow (0, { 5, 7, 9, 11, -1, -1, -1, -1 });
        settle();
        choose (page.functionCombos[2], 30001);
        // Only the stored and sent row is cut at the none; the combo is not cleared.
        EXPECT_EQ (page.functionCombos[3].getSelectedId(), 12);
    }

    TEST_F (ButtonEditorTest, ARowTheCombosCannotShowIsNotOverwrittenUntilTheUserEdits)
    {
        // A function after a none, and codes that no item carries: showing them and reading
        // them back would differ from the row itself.
        struct Case { const char* what; Codes reported; Codes shown; Sent sentAfterEdit; };
        const Case cases[] = {
            { "function after a none", { 5, -1, 7, -1, -1, -1, -1, -1 }, { 6, 0, 8, 0, 0, 0, 0, 0 },
              { "F0 00 02 33 10 01 0A 00 01 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" } },
            { "code 127 without an item", { 127, 5, -1, -1, -1, -1, -1, -1 }, { 0, 6, 0, 0, 0, 0, 0, 0 },
              { "F0 00 02 33 10 01 0A 00 01 00 05 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" } },
            { "code 16382 without an item", { 3, 16382, 4, -1, -1, -1, -1, -1 }, { 4, 0, 5, 0, 0, 0, 0, 0 },
              { "F0 00 02 33 10 01 0A 00 01 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            MainComponent fresh (quietLink());
            fresh.messageTypeCombo.setSelectedId (2);
            fresh.messageNumberCombo.setSelectedId (11);  // control change 10: row 138
            settle();

            // Shown over whatever the combos showed, so their handlers run.
            for (auto& box : fresh.functionCombos)
                box.setSelectedId (1, juce::dontSendNotification);

            reportRow (138, c.reported);
            settle();

            Codes ids;
            for (int k = 0; k < 8; ++k)
                ids[(size_t) k] = fresh.functionCombos[k].getSelectedId();
            // Each column shows its code where an item exists and nothing otherwise, while the
            // table keeps the row exactly as reported.
            EXPECT_EQ (ids, c.shown);
            EXPECT_EQ (sentHex(), Sent {});
            {
                std::lock_guard<std::mutex> lock (fresh.tableMutex);
                EXPECT_TRUE (std::equal (c.reported.begin(), c.reported.end(), fresh.buttonTable[138]));
            }

            // The edit rebuilds the row from the combos, left to right, up to the first that shows
            // nothing. In the second case code 1 and code 5 go out; in the others only code 1,
            // since column 1 shows nothing.
            fresh.functionCombos[0].setSelectedId (2);  // code 1
            settle();
            EXPECT_EQ (sentHex(), c.sentAfterEdit);
        }
    }

    TEST_F (ButtonEditorTest, AnUnreportedButtonKeepsTheCombosAndAnEditStoresThem)
    {
        selectButton (0, 0);
        reportRow (0, { 5, 7, 9, -1, -1, -1, -1, -1 });
        settle();

        // A hand choice of an unreported row leaves the combos showing row 0's functions.
        choose (page.messageNumberCombo, 10);  // program change 9, never reported
        EXPECT_EQ (shownIds(), (Codes { 6, 8, 10, 0, 0, 0, 0, 0 }));
        EXPECT_EQ (sentHex(), Sent {});

        choose (page.functionCombos[3], 12);
        // The edit stores the shown columns into row 9 and sends them, yet the row is still not
        // marked as reported.
        EXPECT_EQ (storedRow (9), (Codes { 5, 7, 9, 11, -1, -1, -1, -1 }));
        EXPECT_FALSE (rowValid (9));
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 10 00 09 00 05 00 07 00 09 00 0B 7F 7F 7F 7F 7F 7F 7F 7F F7" });
    }

    TEST_F (ButtonEditorTest, ReportedBlocksStoreOnlyRowsInsideTheTable)
    {
        // The first row and count of a block, and the half-open range of rows expected to be
        // stored.
        struct Case { int first, count; int validFrom, validTo; };
        // Rows outside 0..383 are dropped one by one: a block from -4 keeps rows 0..3, and one
        // from 380 keeps 380..383. Counts of zero or below store nothing, and a first row near
        // INT_MAX or at INT_MIN stores nothing, with no wrap into the table.
        const Case cases[] = {
            { 380, 8, 380, 384 }, { -4, 8, 0, 4 }, { 384, 8, 0, 0 }, { 0, 0, 0, 0 }, { 0, -5, 0, 0 },
            { INT_MAX - 3, 8, 0, 0 }, { INT_MIN, 8, 0, 0 }, { 16, 3, 16, 19 },
        };

        // Each value r * 8 + k marks its own place, so a stored row tells which row of the block
        // it came from.
        int rows[8][8];
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                rows[r][k] = r * 8 + k;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.first) + " " + std::to_string (c.count));
            MainComponent fresh (quietLink());
            onLinkThread ([&] { fresh.recvButtonConfig (c.first, c.count, rows); });
            settle();

            std::lock_guard<std::mutex> lock (fresh.tableMutex);
            for (int row = 0; row < MainComponent::numButtonRows; ++row)
            {
                const bool inside = row >= c.validFrom && row < c.validTo;
                ASSERT_EQ (fresh.rowValid[row], inside) << row;
                if (inside)
                    EXPECT_EQ (fresh.buttonTable[row][7], (row - c.first) * 8 + 7);
                else
                    EXPECT_EQ (fresh.buttonTable[row][0], 0);
            }
        }
    }

    TEST_F (ButtonEditorTest, AReportRefreshesOnlyTheSelectedButtonsRow)
    {
        // Type 2, number 60: 2 * 128 + 60 = 316.
        selectButton (2, 60);  // row 316
        // Row 308 lies in the block 304..311, apart from 316, so nothing on screen changes.
        reportRow (308, { 9, -1, -1, -1, -1, -1, -1, -1 });
        settle();
        EXPECT_EQ (shownIds(), (Codes { 0, 0, 0, 0, 0, 0, 0, 0 }));

        reportRow (316, { 9, -1, -1, -1, -1, -1, -1, -1 });
        settle();
        EXPECT_EQ (shownIds(), (Codes { 10, 0, 0, 0, 0, 0, 0, 0 }));
        EXPECT_EQ (sentHex(), Sent {});
    }

    TEST_F (ButtonEditorTest, ATypeWithoutNumberSelectsNoRowForAReport)
    {
        // Type ids 2 and 3, with no number chosen. Row 127 is 1 * 128 - 1, the row that type 1
        // with number -1 would give, and it must not be shown.
        for (int typeId : { 2, 3 })
        {
            MainComponent fresh (quietLink());
            fresh.messageTypeCombo.setSelectedId (typeId);
            settle();
            reportRow (127, { 9, 8, -1, -1, -1, -1, -1, -1 });
            settle();
            for (auto& box : fresh.functionCombos)
                EXPECT_EQ (box.getSelectedId(), 0) << typeId;
            EXPECT_EQ (sentHex(), Sent {});
        }
    }

    //==============================================================================
    TEST_F (ButtonEditorTest, AButtonPressSelectsTheButtonAndShowsItsRow)
    {
        // The report covers rows 312..319, with 316 holding codes 14 and 13; the press then
        // selects type 2, number 60.
        reportRow (316, { 14, 13, -1, -1, -1, -1, -1, -1 });
        reportPress (2, 60);
        settle();

        EXPECT_EQ (page.messageTypeCombo.getText(), "Note");
        EXPECT_EQ (page.messageNumberCombo.getText(), "60");
        EXPECT_EQ (shownIds(), (Codes { 15, 14, 0, 0, 0, 0, 0, 0 }));
        // A press of a button that is not a control change shows no controller entry.
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 0, 0, 0 }));
        EXPECT_EQ (sentHex(), Sent {});

        // The press as the looper sends it.
        const auto press = hexBytes ("F0 00 02 33 18 00 05 F7");
        onLinkThread ([&] { parseSysex (press.data(), (int) press.size()); });
        settle();
        // The parsed press bytes 00 05 select row 5.
        EXPECT_EQ (page.selectedButtonRow(), 5);
        EXPECT_EQ (shownIds(), (Codes { 15, 14, 0, 0, 0, 0, 0, 0 }));  // row 5 not reported
    }

    TEST_F (ButtonEditorTest, APressOutsideTheButtonsChangesNothing)
    {
        selectButton (1, 7);
        // Each of these has a type outside 0..2 or a number outside 0..127, the int extremes
        // included, and is ignored.
        const std::pair<int, int> presses[] = { { -1, 0 }, { 3, 0 }, { 0, -1 }, { 0, 128 }, { 2, -56 }, { INT_MAX, INT_MIN } };
        for (auto [type, number] : presses)
            reportPress (type, number);
        settle();

        // Still type 1, number 7: row 135.
        EXPECT_EQ (page.selectedButtonRow(), 135);
        EXPECT_EQ (sentHex(), Sent {});
    }

    TEST_F (ButtonEditorTest, AControlChangePressShowsItsControllerEntryAndAnEditSendsIt)
    {
        reportControllers ({ { 7, 3, 0, 127 } });
        settle();
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 0, 0, 0 }));  // a table changes nothing on screen
        // The table is stored even though the screen does not change.
        EXPECT_EQ (storedController (7), (std::array<int, 3> { 3, 0, 127 }));

        reportPress (1, 7);
        settle();
        // Function 3 is shown by its name, and minimum 0 and maximum 127 as ids 1 and 128.
        EXPECT_EQ (page.controllerFuncCombo.getText(), "Track 1 Volume");
        EXPECT_EQ (page.controllerMinCombo.getText(), "0");
        EXPECT_EQ (page.controllerMaxCombo.getText(), "127");
        EXPECT_EQ (sentHex(), Sent {});

        choose (page.controllerFuncCombo, 20);  // "Pan"
        // Command 13 carries controller, function, minimum and maximum: 07 14 00 7F for controller
        // 7, function 20, 0 and 127.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 07 14 00 7F F7" });
        EXPECT_EQ (storedController (7), (std::array<int, 3> { 20, 0, 127 }));

        // Choosing none for the function sends 0.
        choose (page.controllerFuncCombo, 1000);
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 07 00 00 7F F7" });
    }

    TEST_F (ButtonEditorTest, APressOfAnotherTypeEmptiesTheControllerCombos)
    {
        reportControllers ({ { 7, 3, 10, 100 } });
        reportPress (1, 7);
        settle();
        // Function 3 shows as id 3, and minimum 10 and maximum 100 as ids 11 and 101.
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 3, 11, 101 }));

        for (int type : { 0, 2 })
        {
            reportPress (1, 7);
            // Each round first selects controller 7 again, so the emptying comes from the other
            // type's press.
            reportPress (type, 7);
            settle();
            EXPECT_EQ (controllerIds(), (std::array<int, 3> { 0, 0, 0 })) << type;
        }
        EXPECT_EQ (sentHex(), Sent {});
        // Emptying the combos leaves the stored entry as it was.
        EXPECT_EQ (storedController (7), (std::array<int, 3> { 3, 10, 100 }));
    }

    TEST_F (ButtonEditorTest, AHandChosenControllerKeepsTheCombosAndAnEditSendsAllThree)
    {
        reportControllers ({ { 7, 3, 0, 127 }, { 9, 0, 10, 20 } });
        reportPress (1, 7);
        settle();

        // A hand choice of controller 9 keeps controller 7's entry on screen.
        choose (page.messageNumberCombo, 10);  // control change 9
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 3, 1, 128 }));
        EXPECT_EQ (sentHex(), Sent {});

        choose (page.controllerFuncCombo, 19);  // "Speed"
        // Function 19 goes out with the minimum and maximum the combos show, 0 and 127, rather
        // than controller 9's stored 10 and 20; only controller 9's entry is overwritten.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 09 13 00 7F F7" });
        EXPECT_EQ (storedController (9), (std::array<int, 3> { 19, 0, 127 }));
        EXPECT_EQ (storedController (7), (std::array<int, 3> { 3, 0, 127 }));
    }

    TEST_F (ButtonEditorTest, AnEmptyMinimumOrMaximumKeepsTheStoredValue)
    {
        reportControllers ({ { 5, 0, 10, 20 } });
        selectButton (1, 5);
        // selectButton is a hand choice, so the controller combos stay empty.
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 0, 0, 0 }));

        choose (page.controllerFuncCombo, 19);
        // The empty minimum and maximum combos send the stored 10 (0A) and 20 (14).
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 05 13 0A 14 F7" });

        choose (page.controllerMaxCombo, 101);
        // Maximum id 101 is 100, 0x64; the stored minimum 10 still stands in for the empty minimum
        // combo.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 05 13 0A 64 F7" });
        EXPECT_EQ (storedController (5), (std::array<int, 3> { 19, 10, 100 }));

        // Before any table every entry is 0, 0, 0.
        choose (page.messageNumberCombo, 2);
        choose (page.controllerFuncCombo, 2);
        // Controller 1 gets function 2, minimum 0 from its zero entry because the minimum combo is
        // empty, and maximum 100 from the combo that still shows it.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 01 02 00 64 F7" });
    }

    TEST_F (ButtonEditorTest, AReportedValueOutsideSevenBitsIsNeverSentBack)
    {
        // Minimum C8: the combo shows nothing, and the byte cannot go out inside SysEx.
        reportControllers ({ { 5, 2, 0xC8, 20 } });
        reportPress (1, 5);
        settle();
        // Function 2 shows as id 2 and maximum 20 as id 21, while the minimum shows nothing.
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 2, 0, 21 }));
        EXPECT_EQ (sentHex(), Sent {});

        choose (page.controllerFuncCombo, 19);
        EXPECT_EQ (sentHex(), Sent {});
        // 0xC8 (200) is stored as -56, read as a signed byte. The function edit sends nothing and
        // leaves the stored function at 2.
        EXPECT_EQ (storedController (5), (std::array<int, 3> { 2, -56, 20 }));

        choose (page.controllerMinCombo, 4);
        // Minimum id 4 is 3; now that every field can go out, function 19 from the combo, minimum
        // 3 and maximum 20 are sent and stored.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 05 13 03 14 F7" });
        EXPECT_EQ (storedController (5), (std::array<int, 3> { 19, 3, 20 }));
    }

    TEST_F (ButtonEditorTest, ControllerEditsNeedAControlChangeNumber)
    {
        selectButton (0, 5);
        // Type 0 is not control change, so this edit sends nothing either.
        choose (page.controllerFuncCombo, 19);
        // Control change with no number chosen.
        page.messageTypeCombo.setSelectedId (2);
        page.messageNumberCombo.setSelectedId (0);
        settle();
        choose (page.controllerMinCombo, 9);
        EXPECT_EQ (sentHex(), Sent {});
    }
}

namespace
{
    // Two presses reach the page before the combos' change notifications of the first have
    // run; the second button's row was never reported. Nothing is sent for either.
    TEST_F (ButtonEditorTest, TwoPressesInARowOverwriteNoRow)
    {
        reportRow (5, { 5, 7, 9, -1, -1, -1, -1, -1 });
        settle();
        drainQueue();

        // Both presses arrive before settle, so the first press's combo handlers run after the
        // second has already selected row 8.
        reportPress (0, 5);
        reportPress (0, 8);
        settle();

        // Number id 9 is number 8 of type 0: row 8.
        EXPECT_EQ (page.messageNumberCombo.getSelectedId(), 9);
        EXPECT_EQ (sentHex(), Sent {});
        EXPECT_FALSE (rowValid (8));
        EXPECT_EQ (storedRow (8), (Codes { 0, 0, 0, 0, 0, 0, 0, 0 }));

        // An edit of the user on the second button still goes out, with what the combos show.
        choose (page.functionCombos[3], 15 + 1);
        // The combos still show row 5's codes 5, 7 and 9; the edit adds 15 in column 3 and stores
        // all of them into row 8.
        EXPECT_EQ (storedRow (8), (Codes { 5, 7, 9, 15, -1, -1, -1, -1 }));
        EXPECT_EQ (sentHex().size(), 1u);
    }

    // A reported controller function that no item shows is not sent back as "none".
    TEST_F (ButtonEditorTest, AControllerEntryTheCombosCannotShowIsNotSentBack)
    {
        // No item of the function combo carries function 40.
        reportControllers ({ { 9, 40, 0, 127 } });
        settle();
        drainQueue();

        reportPress (1, 9);
        settle();
        // The function shows nothing; minimum 0 and maximum 127 show as ids 1 and 128.
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 0, 1, 128 }));
        EXPECT_EQ (sentHex(), Sent {});
        EXPECT_EQ (storedController (9), (std::array<int, 3> { 40, 0, 127 }));

        choose (page.controllerFuncCombo, 20);
        // Function 20 (0x14) goes out with the shown minimum 0 and maximum 127.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 09 14 00 7F F7" });
    }
}

namespace
{
    // A controller table, or a block of rows, parsed after a press's update has selected
    // the items but before the change handlers that this causes have run: the handlers
    // find what the page showed and send nothing.
    TEST_F (ButtonEditorTest, ATableArrivingBeforeThePressHandlersRunSendsNothing)
    {
        reportControllers ({ { 7, 3, 10, 100 } });
        reportRow (135, { 5, 7, -1, -1, -1, -1, -1, -1 });
        settle();
        drainQueue();

        reportPress (1, 7);
        // callAsync queues the new reports on the message loop behind the press's update.
        juce::MessageManager::callAsync ([]
        {
            reportControllers ({ { 7, 20, 0, 127 } });
            reportRow (135, { 9, 11, 13, -1, -1, -1, -1, -1 });
        });
        settle();

        EXPECT_EQ (sentHex(), Sent {});
        // The stored values are those of the later reports.
        EXPECT_EQ (storedController (7), (std::array<int, 3> { 20, 0, 127 }));
        EXPECT_EQ (storedRow (135), (Codes { 9, 11, 13, -1, -1, -1, -1, -1 }));
        EXPECT_EQ (shownIds(), (Codes { 10, 12, 14, 0, 0, 0, 0, 0 }));  // the rows' refresh shows the new row
    }

    // A stored function that no item shows stays when another field of the entry is edited,
    // as the minimum and maximum do.
    TEST_F (ButtonEditorTest, AnEditOfTheMaximumKeepsAFunctionTheComboCannotShow)
    {
        reportControllers ({ { 9, 40, 5, 127 } });
        reportPress (1, 9);
        settle();
        // Function 40 shows nothing; minimum 5 shows as id 6 and maximum 127 as id 128.
        EXPECT_EQ (controllerIds(), (std::array<int, 3> { 0, 6, 128 }));

        choose (page.controllerMaxCombo, 101);
        // 40 is 0x28: the stored function stands in for the empty combo, with minimum 5 and the
        // new maximum 100.
        EXPECT_EQ (sentHex(), Sent { "F0 00 02 33 13 09 28 05 64 F7" });
        EXPECT_EQ (storedController (9), (std::array<int, 3> { 40, 5, 100 }));

        // A stored function that cannot travel as a data byte holds the entry back.
        reportControllers ({ { 9, 0xC8, 5, 127 } });
        reportPress (1, 9);
        settle();
        choose (page.controllerMinCombo, 2);
        EXPECT_EQ (sentHex(), Sent {});
        // The minimum edit to id 2 (value 1) is neither sent nor stored while the function is -56.
        EXPECT_EQ (storedController (9), (std::array<int, 3> { -56, 5, 127 }));
    }
}
