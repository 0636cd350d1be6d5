/*
 * Tests the configuration file format and what the page does with it: the exact CRLF layout a save
 * writes, which rows a save includes, what a load sends, stores and shows, how malformed text is
 * refused with one message, and the text check run before JUCE's JSON reader. Reports reach the
 * page through reportRow on the link thread. Files are built either by hand or with ConfigFile's
 * own writer, and outgoing messages are drained from the queue as hex text. The fixture reads the
 * page's 384 × 8 table only under its mutex.
 */
#include "ConfigFile.h"
#include "FileInMessage.h"
#include "JsonTextCheck.h"
#include "PageTestSupport.h"
#include "SysexProtocol.h"

#include <algorithm>
#include <array>
#include <climits>
#include <random>

namespace
{
    using Codes = std::array<int, 8>;
    using Sent = std::vector<std::string>;

    // The file as the format describes it, built line by line, with the rows given.
    std::string expectedFileText (const ConfigFile::ButtonTable& buttons, const std::vector<int>& rows,
                                  const EffectTable& effects)
    {
        // The format uses CRLF line ends throughout.
        const std::string nl = "\r\n";
        // Writes eight values, one per line at the given indent, with a comma after every value
        // but the last, as k < 7 decides.
        const auto elements = [&] (const int32_t* values, const std::string& indent)
        {
            std::string out;
            for (int k = 0; k < 8; ++k)
                out += indent + std::to_string (values[k]) + (k < 7 ? "," : "") + nl;
            return out;
        };

        std::string text = "{" + nl + "  \"MIDIButtons\": {" + nl;
        // Rows appear in the order given, each as its decimal name and an array. For example, rows
        // {130, 383} give "\"130\": [" … "]," and then "\"383\": [" … "]", with no comma after the
        // last.
        for (size_t i = 0; i < rows.size(); ++i)
            text += "    \"" + std::to_string (rows[i]) + "\": [" + nl + elements (buttons[rows[i]], "      ")
                  + "    ]" + (i + 1 < rows.size() ? "," : "") + nl;
        // The MIDIButtons object closes with a comma because the two effects arrays follow it.
        text += "  }," + nl;
        text += "  \"RK2Effects1\": [" + nl + elements (effects.rows[0], "    ") + "  ]," + nl;
        text += "  \"RK2Effects2\": [" + nl + elements (effects.rows[1], "    ") + "  ]" + nl;
        // There is no line end after the closing brace, so the file ends with "}".
        return text + "}";
    }

    void reportRow (MainComponent& page, int row, const Codes& codes)
    {
        // recvButtonConfig takes rows of eight values. A one-row array with a count of 1 reports
        // just this row.
        int rows[1][8];
        std::copy (codes.begin(), codes.end(), rows[0]);
        // The call goes through onLinkThread, so the page handles the report on the link thread
        // rather than the test's thread.
        onLinkThread ([&] { page.recvButtonConfig (row, 1, rows); });
    }

    // A text of n members: "MIDIButtons" and n - 1 inside it.
    std::string members (int n)
    {
        // For example, members (3) gives {"MIDIButtons": {"1": 0, "2": 0}}: the outer member plus
        // two inside it, three in all.
        std::string text = "{\"MIDIButtons\": {";
        for (int i = 1; i < n; ++i)
            text += (i > 1 ? ", \"" : "\"") + std::to_string (i) + "\": 0";
        return text + "}}";
    }

    class ConfigFileTest : public PageTest
    {
    protected:
        void SetUp() override
        {
            PageTest::SetUp();
            folder = uniqueTempFolder ("tarvex-config-test-");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            folder.deleteRecursively();
            PageTest::TearDown();
        }

        juce::File fileNamed (const char* name) const { return folder.getChildFile (name); }

        void copyTable (ConfigFile::ButtonTable& out)
        {
            std::lock_guard<std::mutex> lock (page.tableMutex);
            // The table is 384 rows of eight values, copied as one flat run under the mutex.
            std::copy (&page.buttonTable[0][0], &page.buttonTable[0][0] + 384 * 8, &out[0][0]);
        }

        bool tableIsAllZero()
        {
            std::lock_guard<std::mutex> lock (page.tableMutex);
            // Any non-zero value means that a load changed the table.
            return std::all_of (&page.buttonTable[0][0], &page.buttonTable[0][0] + 384 * 8, [] (int v) { return v == 0; });
        }

        Codes storedRow (int row)
        {
            std::lock_guard<std::mutex> lock (page.tableMutex);
            Codes codes;
            std::copy (page.buttonTable[row], page.buttonTable[row] + 8, codes.begin());
            return codes;
        }

        Codes shownIds()
        {
            Codes ids;
            // An id of 0 means the combo has nothing selected.
            for (int k = 0; k < 8; ++k)
                ids[(size_t) k] = page.functionCombos[k].getSelectedId();
            return ids;
        }

        std::vector<std::string> sentHex()
        {
            std::vector<std::string> out;
            for (const auto& m : drainQueue())
                out.push_back (hexText (m));
            return out;
        }

        // A file of the given rows over a table of zeros, written with the format's writer.
        juce::File fileWithRows (const char* name, std::initializer_list<std::pair<int, Codes>> rows)
        {
            // Starts from zeros, so only the listed rows differ.
            ConfigFile::ButtonTable buttons {};
            // Only the rows marked in present are written, and all others are left out of the
            // file.
            ConfigFile::RowSet present;
            for (const auto& [row, codes] : rows)
            {
                std::copy (codes.begin(), codes.end(), buttons[row]);
                present.set ((size_t) row);
            }

            auto file = fileNamed (name);
            // JUCE's FileOutputStream writes after any existing content, so the old file is
            // removed first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            // The effects are written as zeros.
            ConfigFile::write (out, ConfigFile::build (buttons, present, EffectTable {}));
            return file;
        }

        // The rows of a saved file, by their names in "MIDIButtons".
        std::vector<int> rowsIn (const juce::File& file)
        {
            std::vector<int> rows;
            // readRows lists each row it found, which tells a test which rows a save included.
            for (const auto& entry : ConfigFile::readRows (file.loadFileAsString()).rows)
                rows.push_back (entry.row);
            return rows;
        }

        juce::File folder;
        MainComponent page { quietLink() };
        ToldUser told { page };
    };

    //==============================================================================
    TEST_F (ConfigFileTest, SavingBeforeAnyReportWritesNoRowsInTheFilesLayout)
    {
        const auto file = fileNamed ("start.json");
        page.saveConfigTo (file);

        const auto text = fileBytes (file);
        ConfigFile::ButtonTable zeros {};
        // The helper builds the text from the format, and the literals below pin its start and end
        // independently of the helper.
        EXPECT_EQ (text, expectedFileText (zeros, {}, EffectTable {}));
        const std::string start = "{\r\n  \"MIDIButtons\": {\r\n  },\r\n  \"RK2Effects1\": [\r\n    0,";
        const std::string end = "    0,\r\n    0\r\n  ]\r\n}";
        EXPECT_EQ (text.substr (0, start.size()), start);
        EXPECT_EQ (text.substr (text.size() - end.size()), end);
        // A save sends nothing to the looper.
        EXPECT_EQ (sentHex(), Sent {});
        EXPECT_EQ (told.take(), std::vector<std::string> {});
    }

    TEST_F (ConfigFileTest, SavingWritesTheKnownRowsAndTheEffectsAsTheyStand)
    {
        reportRow (page, 130, { 5, -1, 7, 2103, -1, -1, -1, -1 });
        // -2147483647 - 1 gives INT_MIN without a literal that exceeds int. Together with INT_MAX,
        // this row covers both ends of the 32-bit range.
        reportRow (page, 383, { 16383, -2147483647 - 1, 2147483647, 0, 1, 2, 3, 4 });
        int effects[2][8] = { { 1, 2, 16383, 4, 5, 6, 7, 8 }, { -1, 0, 0, 0, 0, 0, 0, 60 } };
        // Effects reach the page the same way rows do, and they are saved as the page holds them.
        onLinkThread ([&] { page.recvRK2Effects (effects); });

        const auto file = fileNamed ("table.json");
        page.saveConfigTo (file);

        ConfigFile::ButtonTable buttons;
        copyTable (buttons);
        const auto text = fileBytes (file);
        // The expected text is built from the table the page actually holds, listing only rows 130
        // and 383.
        EXPECT_EQ (text, expectedFileText (buttons, { 130, 383 }, page.effects.get()));
        EXPECT_NE (text.find ("  \"MIDIButtons\": {\r\n    \"130\": [\r\n      5,\r\n      -1,\r\n      7,\r\n      2103,\r\n"),
                   std::string::npos);
        EXPECT_NE (text.find ("  \"RK2Effects1\": [\r\n    1,\r\n    2,\r\n    16383,\r\n"), std::string::npos);
        // INT_MIN is written as its plain decimal text.
        EXPECT_NE (text.find ("-2147483648"), std::string::npos);
    }

    TEST_F (ConfigFileTest, ARowIsSavedOnceReportedEditedOrLoaded)
    {
        reportRow (page, 5, { 1, -1, -1, -1, -1, -1, -1, -1 });

        // Note 60 (row 316), never reported: the user chooses "Play" in its first column.
        page.messageTypeCombo.setSelectedId (3);
        page.messageNumberCombo.setSelectedId (61);
        settle();
        // Choosing id 16 in the first function combo is an edit, which makes row 316 known and
        // sends it.
        page.functionCombos[0].setSelectedId (16);
        settle();

        // A loaded row counts even when it holds what the table held.
        page.loadConfigFrom (fileWithRows ("rows.json", { { 200, { 0, 0, 0, 0, 0, 0, 0, 0 } },
                                                          { 7, { 3, -1, -1, -1, -1, -1, -1, -1 } } }));
        // Row 200 already held zeros, so loading it sent nothing, yet it is still saved below.
        EXPECT_EQ (sentHex().size(), 2u);  // the edit and row 7

        const auto file = fileNamed ("known.json");
        page.saveConfigTo (file);
        // Reported, loaded and edited rows are saved together in ascending order.
        EXPECT_EQ (rowsIn (file), (std::vector<int> { 5, 7, 200, 316 }));
        EXPECT_EQ (told.take(), std::vector<std::string> {});
    }

    TEST_F (ConfigFileTest, AFileSavedBeforeContactChangesNothingOnALooperThatReported)
    {
        const auto file = fileNamed ("early.json");
        // Saved with nothing reported, so the file holds no rows.
        page.saveConfigTo (file);

        // Another start of the program, against a looper that reported all its rows.
        MainComponent later (quietLink());
        ToldUser laterTold (later);
        for (int row = 0; row < 384; ++row)
            reportRow (later, row, { row % 100, -1, -1, -1, -1, -1, -1, -1 });
        settle();
        // Drops whatever the reports queued, so sentHex sees only what the load sends.
        drainQueue();

        later.loadConfigFrom (file);
        // A file without rows sends nothing and overwrites nothing.
        EXPECT_EQ (sentHex(), Sent {});
        std::lock_guard<std::mutex> lock (later.tableMutex);
        for (int row = 0; row < 384; ++row)
            ASSERT_EQ (later.buttonTable[row][0], row % 100) << row;
        EXPECT_EQ (laterTold.take(), std::vector<std::string> {});
    }

    TEST_F (ConfigFileTest, ASaveReplacesTheWholeFileAndRepeatsItselfByteForByte)
    {
        const auto file = fileNamed ("again.json");
        // 200000 bytes of x, far longer than the new text, so any part left unreplaced would still
        // show.
        writeBytes (file, std::string (200000, 'x'));

        reportRow (page, 3, { 9, -1, -1, -1, -1, -1, -1, -1 });
        page.saveConfigTo (file);
        const auto first = fileBytes (file);
        page.saveConfigTo (file);

        // Two saves of the same table give identical bytes.
        EXPECT_EQ (fileBytes (file), first);
        EXPECT_EQ (first.find ('x'), std::string::npos);
        // The last byte is the closing brace, so nothing of the old content follows it.
        EXPECT_EQ (first.back(), '}');
    }

    TEST_F (ConfigFileTest, TheButtonsOpenAChooserForJsonFiles)
    {
        struct Launch { juce::FileChooser* chooser; MainComponent::ChooserRequest request; MainComponent::ChooserDone done; };
        std::vector<Launch> launches;
        // The chooser is never shown. Each launch is recorded with its callback, which the test
        // calls to finish it.
        page.launchChooser = [&] (juce::FileChooser& chooser, const MainComponent::ChooserRequest& request,
                                  MainComponent::ChooserDone done)
        {
            launches.push_back ({ &chooser, request, std::move (done) });
        };

        page.saveButton.triggerClick();
        settle();
        ASSERT_EQ (launches.size(), 1u);
        // Both buttons use the page's single chooser object.
        EXPECT_EQ (launches[0].chooser, page.fileChooser.get());

        // A cancelled dialog: the chooser's result is the empty file.
        launches[0].done (*page.fileChooser);

        page.loadButton.triggerClick();
        settle();
        ASSERT_EQ (launches.size(), 2u);
        EXPECT_EQ (launches[1].chooser, page.fileChooser.get());
        launches[1].done (*page.fileChooser);

        // Save: saveMode | canSelectFiles | warnAboutOverwriting; load: openMode | canSelectFiles.
        const int flags[] = { 134, 5 };
        for (int i = 0; i < 2; ++i)
        {
            const auto& request = launches[(size_t) i].request;
            EXPECT_EQ (request.title, "Configuration File");
            EXPECT_EQ (request.folder, MainComponent::chooserStartFolder());
            EXPECT_EQ (request.pattern, "*.json");
            EXPECT_EQ (request.flags, flags[i]);
        }
        EXPECT_EQ (sentHex(), Sent {});
        // Cancelling either dialog sends nothing and leaves the table untouched.
        EXPECT_TRUE (tableIsAllZero());
    }

    //==============================================================================
    TEST_F (ConfigFileTest, LoadingAFileJustSavedChangesNothing)
    {
        reportRow (page, 0, { 5, 7, -1, -1, -1, -1, -1, -1 });
        reportRow (page, 200, { 5, -1, 7, -1, -1, -1, -1, -1 });
        const auto file = fileNamed ("same.json");
        page.saveConfigTo (file);

        ConfigFile::ButtonTable before, after;
        copyTable (before);
        page.loadConfigFrom (file);
        copyTable (after);

        // Every row in the file matches the table, so the load has nothing to send.
        EXPECT_EQ (sentHex(), Sent {});
        EXPECT_TRUE (std::equal (&before[0][0], &before[0][0] + 384 * 8, &after[0][0]));
    }

    TEST_F (ConfigFileTest, EveryChangedRowIsSentAsReadInAscendingOrder)
    {
        // The file lists rows 300, 130 and 2, but the messages are expected for rows 2, 130 and
        // 300, in that order.
        page.loadConfigFrom (fileWithRows ("rows.json", {
            { 300, { 1, 2, 3, 4, 5, 6, 7, 8 } },
            { 130, { 5, -1, 7, -1, -1, -1, -1, -1 } },
            { 2, { -1, 30000, 16384, 0, 0, 0, 0, 0 } },
        }));

        EXPECT_EQ (sentHex(), (Sent {
            "F0 00 02 33 10 00 02 7F 7F 6A 30 00 00 00 00 00 00 00 00 00 00 00 00 F7",
            "F0 00 02 33 10 01 02 00 05 7F 7F 00 07 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7",
            "F0 00 02 33 10 02 2C 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 F7",
        }));
        EXPECT_EQ (storedRow (130), (Codes { 5, -1, 7, -1, -1, -1, -1, -1 }));
        // Values such as 30000 and 16384 are stored exactly as read.
        EXPECT_EQ (storedRow (2), (Codes { -1, 30000, 16384, 0, 0, 0, 0, 0 }));
    }

    TEST_F (ConfigFileTest, ALoadedRowShowsOnlyWhenReportedAndSelected)
    {
        page.messageTypeCombo.setSelectedId (2);
        page.messageNumberCombo.setSelectedId (3);  // control change 2: row 130
        settle();

        // Never reported: sent, not shown.
        page.loadConfigFrom (fileWithRows ("a.json", { { 130, { 14, 13, -1, -1, -1, -1, -1, -1 } } }));
        settle();
        // The load still sent the row once, even though it is not shown.
        EXPECT_EQ (sentHex().size(), 1u);
        EXPECT_EQ (shownIds(), (Codes { 0, 0, 0, 0, 0, 0, 0, 0 }));

        // Reported: shown, and showing it sends nothing more.
        reportRow (page, 130, { 1, -1, -1, -1, -1, -1, -1, -1 });
        settle();
        // Each combo shows the code plus one, and shows -1 as nothing, so codes 1 and -1 appear as
        // ids 2 and 0.
        EXPECT_EQ (shownIds(), (Codes { 2, 0, 0, 0, 0, 0, 0, 0 }));
        page.loadConfigFrom (fileWithRows ("b.json", { { 130, { 14, 13, -1, -1, -1, -1, -1, -1 } } }));
        settle();
        // Codes 14 and 13 appear as 15 and 14 once the row is known and selected.
        EXPECT_EQ (shownIds(), (Codes { 15, 14, 0, 0, 0, 0, 0, 0 }));
        // There is one message for the load, and refreshing the combos sent nothing more.
        EXPECT_EQ (sentHex().size(), 1u);

        // A row the combos cannot show is shown as far as it goes and sent only once.
        page.loadConfigFrom (fileWithRows ("c.json", { { 130, { 5, -1, 7, -1, -1, -1, -1, -1 } } }));
        settle();
        // Codes 5, -1 and 7 appear as 6, 0 and 8.
        EXPECT_EQ (shownIds(), (Codes { 6, 0, 8, 0, 0, 0, 0, 0 }));
        EXPECT_EQ (sentHex().size(), 1u);
        // The stored row keeps what was loaded, not what the combos could show.
        EXPECT_EQ (storedRow (130), (Codes { 5, -1, 7, -1, -1, -1, -1, -1 }));
    }

    TEST_F (ConfigFileTest, WithOnlyTheMessageTypeChosenALoadRefreshesNothing)
    {
        reportRow (page, 0, { 1, -1, -1, -1, -1, -1, -1, -1 });
        // Type id 1 on its own, with no message number chosen, selects no row.
        page.messageTypeCombo.setSelectedId (1);
        settle();

        page.loadConfigFrom (fileWithRows ("row0.json", { { 0, { 9, -1, -1, -1, -1, -1, -1, -1 } } }));
        settle();
        // No row is selected, so the combos stay empty even though the load sent row 0.
        EXPECT_EQ (shownIds(), (Codes { 0, 0, 0, 0, 0, 0, 0, 0 }));
        EXPECT_EQ (sentHex().size(), 1u);
    }

    TEST_F (ConfigFileTest, TheEffectsOfALoadedFileHaveNoEffect)
    {
        const auto file = fileNamed ("effects.json");
        // Both effects arrays hold non-zero values, so any effect of loading them would show.
        writeBytes (file, R"({ "RK2Effects1": [1,2,3,4,5,6,7,8], "RK2Effects2": [9,9,9,9,9,9,9,9], "MIDIButtons": {} })");
        page.loadConfigFrom (file);

        // The page's effects stay at zero.
        for (auto& row : page.effects.get().rows)
            for (int v : row)
                EXPECT_EQ (v, 0);
        EXPECT_EQ (sentHex(), Sent {});
    }

    TEST_F (ConfigFileTest, AFileThatIsNotAConfigurationChangesNothing)
    {
        const std::string row = "[1,2,3,4,5,6,7,8]";
        // 100000 open brackets, far past the nesting limit.
        std::string deepArrays (100000, '[');
        // "[" followed by 20000 copies of "[-],", so each bracket sits behind a minus that no
        // digit follows.
        std::string bracketsAfterMinus = "[";
        for (int i = 0; i < 20000; ++i)
            bracketsAfterMinus += "[-],";

        std::string garbage;
        // A fixed seed gives the same 4096 bytes on every run.
        std::mt19937 random (7);
        for (int i = 0; i < 4096; ++i)
            garbage += (char) (random() & 0xFF);

        // What the user is told after the file's name and folder: why it is no
        // configuration, or how many of its rows could not be read; nothing when its rows
        // only have names that are no row's.
        const auto notLoaded = [] (const std::string& why) { return "was not loaded: " + why + ". Nothing was changed."; };
        const auto notAConfiguration = notLoaded ("it is not a configuration file");
        const auto tooLong = notLoaded ("it holds a number with too many digits to be read");
        const auto tooDeep = notLoaded ("its values are nested more than 32 levels deep");
        const auto minusWithoutDigit = notLoaded ("it holds a \"-\" that no digit follows");
        // For example, unreadable (6) gives "was loaded, but 6 rows of it could not be read as
        // eight whole numbers. They were not sent and stayed unchanged."
        const auto unreadable = [] (int n)
        {
            return "was loaded, but " + std::to_string (n) + " rows of it could not be read as eight whole numbers."
                   " They were not sent and stayed unchanged.";
        };
        struct Case { const char* what; std::string text; std::string told; };
        // Names such as "007", "+7", "384" and "-1" are no row's name and are skipped without a
        // message; "384" is one past the last of rows 0 to 383. The UTF-16 case is built with an
        // explicit length of 6, so its zero bytes stay in the text.
        const Case cases[] = {
            { "empty", "", notAConfiguration },
            { "not JSON", "MIDIButtons: 1 2 3", notAConfiguration },
            { "an array root", "[{\"MIDIButtons\": {\"7\": " + row + "}}]", notAConfiguration },
            { "no MIDIButtons", "{\"Buttons\": {\"7\": " + row + "}}", notAConfiguration },
            { "MIDIButtons an array", "{\"MIDIButtons\": [" + row + "]}", notAConfiguration },
            { "MIDIButtons a number", "{\"MIDIButtons\": 7}", notAConfiguration },
            { "names that are not a row's decimal text",
              "{\"MIDIButtons\": {\"007\": " + row + ", \"+7\": " + row + ", \" 7\": " + row + ", \"7.0\": " + row
                  + ", \"384\": " + row + ", \"-1\": " + row + ", \"1e2\": " + row + "}}", "" },
            { "short and non-array rows",
              "{\"MIDIButtons\": {\"1\": [1,2,3,4,5,6,7], \"2\": 5, \"3\": \"1,2,3,4,5,6,7,8\", \"4\": {\"0\": 1},"
              " \"5\": null, \"6\": []}}",
              unreadable (6) },
            { "a number too long to add up", "{\"MIDIButtons\": {\"7\": [123456789012345678901234567890,0,0,0,0,0,0,0]}}", tooLong },
            { "a negative number too long", "{\"MIDIButtons\": {\"7\": [-99999999999999999999999,0,0,0,0,0,0,0]}}", tooLong },
            { "an exponent too long", "{\"MIDIButtons\": {\"7\": [1e-99999999999,0,0,0,0,0,0,0]}}", tooLong },
            { "doubles beyond int", "{\"MIDIButtons\": {\"7\": [1e300,0,0,0,0,0,0,0], \"8\": [0,-3e9,0,0,0,0,0,0],"
                                    " \"9\": [1e400,0,0,0,0,0,0,0]}}",
              unreadable (3) },
            { "cut short", "{\"MIDIButtons\": {\"7\": [1,2,3", notAConfiguration },
            { "cut after a minus", "{\"MIDIButtons\": {\"7\": [-", notAConfiguration },
            { "cut after a minus and blanks", "{\"MIDIButtons\": {\"7\": [- \r\n\t", notAConfiguration },
            { "a lone minus", "[-", notAConfiguration },
            { "a minus and a quote", "{\"MIDIButtons\": {\"7\": [-\"99999999999999999999999\"]}}", minusWithoutDigit },
            // JUCE's reader would load -721, 138, -453, 4, 5, 6, 7, 8 and send them.
            { "minus signs before no digit", "{\"MIDIButtons\": {\"7\": [-x1,-\"2,-]3,4,5,6,7,8]}}", minusWithoutDigit },
            { "a minus and a blank before digits", "{\"MIDIButtons\": {\"7\": [- 5,0,0,0,0,0,0,0]}}", minusWithoutDigit },
            { "deep arrays", deepArrays, tooDeep },
            { "deep arrays behind minus signs", bracketsAfterMinus, minusWithoutDigit },
            { "deep objects", "{\"MIDIButtons\": " + std::string (5000, '['), tooDeep },
            { "too many members", members (4097), notLoaded ("it has more than 4096 members") },
            { "random bytes", garbage, notAConfiguration },
            { "a UTF-16 byte-order mark", std::string ("\xFF\xFE{\0\"\0", 6), notAConfiguration },
            // JUCE reads one byte past the end of a UTF-8 byte-order mark with nothing after it.
            { "only a UTF-8 byte-order mark", "\xEF\xBB\xBF", notAConfiguration },
            { "a UTF-8 byte-order mark and blanks", "\xEF\xBB\xBF \r\n\t", notAConfiguration },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto file = fileNamed ("bad.json");
            writeBytes (file, c.text);
            page.loadConfigFrom (file);

            EXPECT_EQ (sentHex(), Sent {});
            // In every case nothing was sent and the table stayed all zeros, even when some rows
            // were counted as unreadable.
            EXPECT_TRUE (tableIsAllZero());
            const auto lines = told.take();
            // An empty told means the load must say nothing at all.
            if (c.told.empty())
            {
                EXPECT_EQ (lines, std::vector<std::string> {});
            }
            else
            {
                ASSERT_EQ (lines.size(), 1u);
                EXPECT_EQ (lines[0], "Load Config: " + fileInMessage (file).toStdString() + "\n" + c.told);
            }
        }
    }

    TEST_F (ConfigFileTest, GoodRowsLoadBesideBadOnes)
    {
        const auto file = fileNamed ("mixed.json");
        // Members other than MIDIButtons are ignored. Rows 10, 8, 9 and 11 are unreadable for
        // their length or size, "007" names no row, and "7" appears twice.
        writeBytes (file, "{\"Other\": [1], \"Saved\": 1765540000000, \"MIDIButtons\": {"
                          "\"10\": [1,2,3,4,5,6,7,8,9,10],"
                          "\"8\": [1,2],"
                          "\"9\": [1e300,0,0,0,0,0,0,0],"
                          "\"7\": [1,1,1,1,1,1,1,1],"
                          "\"007\": [3,3,3,3,3,3,3,3],"
                          "\"7\": [2,2,2,2,2,2,2,2],"
                          "\"11\": [1765540000000,0,0,0,0,0,0,0]}}");
        page.loadConfigFrom (file);

        // Only row 7 is sent, as one message.
        EXPECT_EQ (sentHex(), (Sent {
            "F0 00 02 33 10 00 07 00 02 00 02 00 02 00 02 00 02 00 02 00 02 00 02 F7",
        }));
        // The four unreadable rows stay at zero.
        for (int row : { 8, 9, 10, 11 })
            EXPECT_EQ (storedRow (row), (Codes {})) << row;
        const auto lines = told.take();
        ASSERT_EQ (lines.size(), 1u);
        // The count is 4, because "007" names no row and is not counted.
        EXPECT_EQ (lines[0], "Load Config: " + fileInMessage (file).toStdString()
                                 + "\nwas loaded, but 4 rows of it could not be read as eight whole numbers."
                                   " They were not sent and stayed unchanged.");
    }

    TEST_F (ConfigFileTest, ARowIsTakenOnlyWhenItIsEightIntegersThatFit32Bits)
    {
        // Row 7 as the looper reported it, and a good row 5 beside each bad row 7.
        const Codes reported { 4, -1, -1, -1, -1, -1, -1, -1 };
        // Row 7 holds what the looper reported, so each test can check that a bad row 7 did not
        // replace it.
        reportRow (page, 7, reported);
        settle();

        struct Case { const char* what; const char* row; };
        // Values on each side of the limits: 2147483648 is INT_MAX + 1, -2147483649 is INT_MIN - 1
        // and 4294967295 is 2^32 - 1. Forms such as 1.0 or 1e3 are refused even when their value
        // is whole.
        const Case cases[] = {
            { "nine values", "[1,2,3,4,5,6,7,8,9]" },
            { "seven values", "[1,2,3,4,5,6,7]" },
            { "no values", "[]" },
            { "a fraction", "[1.5,2,3,4,5,6,7,8]" },
            { "a whole number written as a fraction", "[1.0,2,3,4,5,6,7,8]" },
            { "an exponent", "[1e3,2,3,4,5,6,7,8]" },
            { "a string", "[1,\"two\",3,4,5,6,7,8]" },
            { "a numeric string", "[1,2,\"3\",4,5,6,7,8]" },
            { "true", "[1,2,3,true,5,6,7,8]" },
            { "false", "[1,2,3,4,false,6,7,8]" },
            { "null", "[1,2,3,4,5,null,7,8]" },
            { "a nested array", "[1,2,3,4,5,6,[7],8]" },
            { "an object", "[1,2,3,4,5,6,7,{}]" },
            { "one above 32 bits", "[2147483648,2,3,4,5,6,7,8]" },
            { "one below 32 bits", "[-2147483649,2,3,4,5,6,7,8]" },
            { "all ones in 32 bits unsigned", "[4294967295,2,3,4,5,6,7,8]" },
            { "a millisecond time", "[1765540000000,2,3,4,5,6,7,8]" },
            { "no array", "12345678" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto file = fileNamed ("rows.json");
            // A row 5 of nines sits beside the case's row 7, so each load has one good row to
            // send.
            writeBytes (file, std::string ("{\"MIDIButtons\": {\"5\": [9,9,9,9,9,9,9,9], \"7\": ") + c.row + "}}");
            page.loadConfigFrom (file);

            EXPECT_EQ (sentHex(), (Sent { "F0 00 02 33 10 00 05 00 09 00 09 00 09 00 09 00 09 00 09 00 09 00 09 F7" }));
            // Row 7 keeps its reported value.
            EXPECT_EQ (storedRow (7), reported);
            // With one bad row the message is singular: "1 row" and "It was".
            EXPECT_EQ (told.take(), (std::vector<std::string> {
                "Load Config: " + fileInMessage (file).toStdString()
                    + "\nwas loaded, but 1 row of it could not be read as eight whole numbers. It was not sent and stayed unchanged." }));

            // Row 5 back as it was, so that the next file changes it again.
            reportRow (page, 5, { 0, 0, 0, 0, 0, 0, 0, 0 });
        }
    }

    TEST_F (ConfigFileTest, IntegersThatFit32BitsGoOutAsRead)
    {
        struct Case { const char* value; int stored; const char* pair; };
        // "-0" stores 0, the same value a fresh table holds, so nothing is sent. The leading zeros
        // read as 5, and both ends of the 32-bit range are stored exactly; the pair gives the two
        // bytes expected for each value.
        const Case cases[] = {
            { "-1", -1, "7F 7F" },
            { "-16384", -16384, "00 00" },
            { "16384", 16384, "00 00" },
            { "30000", 30000, "6A 30" },
            { "2147483647", INT_MAX, "7F 7F" },
            { "-2147483648", INT_MIN, "00 00" },
            { "-0", 0, "" },
            { "0000000000000000000000000000005", 5, "00 05" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.value);
            // A fresh page for each case, so row 7 starts at zero.
            MainComponent fresh (quietLink());
            ToldUser freshTold (fresh);
            const auto file = fileNamed ("value.json");
            writeBytes (file, std::string ("{\"MIDIButtons\": {\"7\": [") + c.value + ",0,0,0,0,0,0,0]}}");
            fresh.loadConfigFrom (file);

            {
                std::lock_guard<std::mutex> lock (fresh.tableMutex);
                EXPECT_EQ (fresh.buttonTable[7][0], c.stored);
            }
            const auto sent = drainQueue();
            // An empty pair means that nothing is expected to be sent.
            if (std::string (c.pair).empty())
            {
                EXPECT_TRUE (sent.empty());
            }
            else
            {
                ASSERT_EQ (sent.size(), 1u);
                // hexText gives three characters per byte, so offset 21 skips seven bytes. The
                // five characters taken are the next two bytes, the pair that carries the first
                // value.
                EXPECT_EQ (hexText (sent[0]).substr (21, 5), c.pair);
            }
            EXPECT_EQ (freshTold.take(), std::vector<std::string> {});
        }
    }

    // checkJsonText sorts text into safe or one reason for refusal before JUCE parses it.
    TEST (JsonTextCheckTest, RefusesWhatJucesReaderCannotTakeSafelyQuicklyAndTruly)
    {
        using Check = JsonTextCheck;
        struct Case { const char* what; std::string text; Check check; };
        // Each limit is tested on both sides: 18 digits pass and 19 do not, 9 exponent digits pass
        // and 10 do not, 32 levels pass and 33 do not, and 4096 members pass and 4097 do not.
        // Leading zeros, and digits, brackets or colons inside strings, are not counted, and a
        // minus must be followed straight by a digit. Empty text is safe here; the loader refuses
        // it separately as no configuration.
        const Case cases[] = {
            { "a configuration file", "{\"MIDIButtons\": {\"0\": [0,-1,16383,2147483647,-2147483648,0,0,0]}}", Check::safe },
            { "empty", "", Check::safe },
            { "a millisecond time", "[1765540000000, -1765540000000, 1765540000000.5, 1765540000000e2]", Check::safe },
            { "eighteen digits", "[999999999999999999, -999999999999999999]", Check::safe },
            { "nineteen digits", "[1000000000000000000]", Check::numberTooLong },
            { "nineteen digits after a minus", "[-9223372036854775808]", Check::numberTooLong },
            { "nineteen digits after a minus and blanks", "[- \t1000000000000000000]", Check::minusWithoutDigit },
            { "nineteen digits before a fraction", "[1000000000000000000.5]", Check::numberTooLong },
            { "leading zeros add nothing", "[" + std::string (40, '0') + "123456789012345678]", Check::safe },
            { "a long fraction", "[0.12345678901234567890123456789]", Check::safe },
            { "digits after a minus and a non-digit", "[-x123456789012]", Check::minusWithoutDigit },
            { "more digits after a minus and a non-digit", "[-x1234567890123]", Check::minusWithoutDigit },
            { "zeros after a minus and a non-digit", "[-x0000000000001]", Check::minusWithoutDigit },
            { "a minus before a digit after a blank", "[1, - 5]", Check::minusWithoutDigit },
            { "a minus before a minus", "[--5]", Check::minusWithoutDigit },
            { "minus signs in strings and exponents", "[\"-x\", '-', \"a - b\", 1e-5, -0, -0.5, -7]", Check::safe },
            { "nine exponent digits", "[1e999999999, 1E-999999999, 1e+999999999]", Check::safe },
            { "ten exponent digits", "[1e9999999999]", Check::numberTooLong },
            { "ten exponent digits after a sign", "[1E-9999999999]", Check::numberTooLong },
            { "long digits in strings", "[\"123456789012345678901234567890\", '1234567890123456789']", Check::safe },
            { "brackets in strings", "[\"" + std::string (100, '[') + "\", \"\\\"" + std::string (100, '{') + "\"]", Check::safe },
            { "thirty-two levels", std::string (32, '[') + std::string (32, ']'), Check::safe },
            { "thirty-three levels", std::string (33, '['), Check::tooDeep },
            { "levels closed and opened again", std::string (100, ' ') + "[[]" + std::string (50, ' ') + "[][][][]]", Check::safe },
            { "a minus at the end", "[1, -", Check::endsInMinus },
            { "a minus and blanks at the end", "[1, -  \r\n", Check::endsInMinus },
            { "a minus before a quote and digits", "[-\"12345678901234567890\"]", Check::minusWithoutDigit },
            { "a minus before a bracket", std::string ("[") + "[-]," + "[-]," + "[-],", Check::minusWithoutDigit },
            { "brackets behind minus signs", [] { std::string s; for (int i = 0; i < 40; ++i) s += "[-],"; return s; }(), Check::minusWithoutDigit },
            { "an escaped quote ends no string", "[\"\\\"1234567890123456789\"]", Check::safe },
            { "4096 members", members (4096), Check::safe },
            { "4097 members", members (4097), Check::tooManyMembers },
            { "colons in strings", "{\"a\": \"" + std::string (10000, ':') + "\"}", Check::safe },
        };

        for (const auto& c : cases)
            EXPECT_EQ (checkJsonText (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), c.check) << c.what;
    }

    // JUCE reads what the check lets through, and gets the numbers right.
    TEST (JsonTextCheckTest, JucesReaderReadsTheLongestNumbersLetThrough)
    {
        // The longest numbers the check lets through: 13 digits, 18 digits after a minus, and a
        // run of leading zeros.
        const auto array = juce::JSON::parse ("[1765540000000, -999999999999999999, 000000000000000000000007]");
        ASSERT_TRUE (array.isArray());
        // Read back as int64, the values come out exact.
        EXPECT_EQ ((juce::int64) array[0], 1765540000000LL);
        EXPECT_EQ ((juce::int64) array[1], -999999999999999999LL);
        EXPECT_EQ ((int) array[2], 7);
    }
}
