/*
 * Checks that saving and loading a configuration through the page leave existing files untouched
 * when the target is unsuitable or the write fails, and that each attempt tells the user at most
 * one line about what happened. SetUp gives each test a fresh temporary folder. The tests fill it
 * with files, hard and symbolic links, FIFOs, read-only folders, a size limit or a small mounted
 * disk, call saveConfigTo or loadConfigFrom, and then compare bytes, folder listings, modes and
 * the lines ToldUser collected. Tests that must reach permission checks drop capabilities around
 * the save, since root would pass those checks. TearDown releases the small disk before it deletes
 * the folder holding it.
 */
#include "ConfigFile.h"
#include "FileInMessage.h"
#include "FileTestSupport.h"
#include "PageTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using Lines = std::vector<std::string>;

    class ConfigFileSafetyTest : public PageTest
    {
    protected:
        void SetUp() override
        {
            PageTest::SetUp();
            // Each test gets its own folder, so names left by one test never show up in another
            // test's namesIn listing.
            folder = uniqueTempFolder ("tarvex-config-safety-");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            // The disk is made inside the folder, so it is released before deleteRecursively
            // removes that folder.
            disk.reset();
            folder.deleteRecursively();
            PageTest::TearDown();
        }

        // A 16 KiB file system of its own; empty when mounting is not allowed here.
        juce::File smallDisk()
        {
            // Each call replaces any earlier disk. The disk is sized by the string "16k" and
            // placed at "disk" inside the test folder.
            disk = std::make_unique<SmallDisk> (folder.getChildFile ("disk"), "16k");
            // An empty File tells the caller that no disk is to be had, and makeCaseFolder then
            // lets that case be skipped.
            return disk->mounted ? juce::File (disk->path) : juce::File();
        }

        // What the page tells of a file: its name, folder and what became of it.
        static std::string toldOf (const char* title, const juce::File& file, const std::string& what)
        {
            // Builds the one line the page is expected to report. For example, toldOf ("Save
            // Config", file, "was saved") gives "Save Config: ", then fileInMessage's text for the
            // file, a newline and "was saved".
            return title + std::string (": ") + fileInMessage (file).toStdString() + "\n" + what;
        }

        // Collects the first value of every stored row, which is enough to show that a refused
        // load left the table as it was.
        std::vector<int> storedColumn0()
        {
            std::vector<int> out;
            // The table is also written from the link thread, so it is read under the page's table
            // mutex.
            std::lock_guard<std::mutex> lock (page.tableMutex);
            for (auto& row : page.buttonTable)
                out.push_back (row[0]);
            return out;
        }

        juce::File folder;
        std::unique_ptr<SmallDisk> disk;
        MainComponent page { quietLink() };
        // Declared after page because members are built in declaration order, and told takes the
        // page when it is made.
        ToldUser told { page };
    };

    // An old configuration, as an earlier save left it.
    const std::string oldConfiguration = "{\r\n  \"MIDIButtons\": {\r\n    \"7\": [\r\n      1,\r\n      2,\r\n      3,\r\n"
                                         "      4,\r\n      5,\r\n      6,\r\n      7,\r\n      8\r\n    ]\r\n  }\r\n}";

    //==============================================================================
    TEST_F (ConfigFileSafetyTest, ASaveThatFailsMidwayKeepsTheOldFileByteForByte)
    {
        // One way for a save to fail partway: where the file sits, how the save is run there, and
        // the system's reason, which the message must quote.
        struct Case
        {
            const char* what;
            std::function<juce::File()> folderFor;  // where the file is; empty: none to be had
            std::function<void (const juce::File&)> save;
            std::string why;
        };

        // Both the file-size limit and the full disk let the write begin and then stop it before
        // the new content is complete.
        const Case cases[] = {
            { "a file-size limit",
              [this] { return folder.getChildFile ("limited"); },
              [this] (const juce::File& file)
              {
                  // An 8192-byte limit that is local to this lambda, so it holds for this one save
                  // and is lifted when the lambda returns.
                  FileSizeLimit limit (8192);
                  // ok is false when the limit could not be set, and the case then stops at this
                  // assertion.
                  ASSERT_TRUE (limit.ok);
                  page.saveConfigTo (file);
              },
              "(File too large)" },
            { "a full disk",
              [this] { return smallDisk(); },
              [this] (const juce::File& file) { page.saveConfigTo (file); },
              "(No space left on device)" },
        };

        // With every row reported, the new text is large enough to overflow both the 8 KiB limit
        // and the 16 KiB disk.
        reportEveryRow (page);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto where = c.folderFor();
            // A case whose folder cannot be made, such as the disk when mounting is refused, is
            // skipped rather than failed.
            if (! makeCaseFolder (where))
                continue;
            const auto file = where.getChildFile ("config.json");
            // The old configuration is written first, so the check below can show it survived byte
            // for byte.
            writeBytes (file, oldConfiguration);
            // Clears anything told while preparing, so only the lines from this save are counted.
            told.take();

            c.save (file);

            EXPECT_EQ (fileBytes (file), oldConfiguration);
            EXPECT_EQ (namesIn (where), std::vector<std::string> { "config.json" });  // no new file left behind
            const auto lines = told.take();
            ASSERT_EQ (lines.size(), 1u);
            // c.why is the system's error text in parentheses, so the message gives both what
            // failed and why. It also says nothing was changed, unlike the in-place save further
            // down.
            EXPECT_EQ (lines[0], toldOf ("Save Config", file, "was not saved: the new content could not be written " + c.why
                                                                  + ". Nothing there was changed."));
        }
    }

    // Each target is a name that a save cannot use without harm: a folder, a FIFO, a loop of
    // symbolic links, a link to nothing, a path whose folder is missing, and a new name in a
    // folder that refuses new files.
    TEST_F (ConfigFileSafetyTest, ASaveToWhatIsNoFileItMayReplaceIsRefused)
    {
        const auto fifo = folder.getChildFile ("pipe.json");
        // The owner may read and write this FIFO, so it is refused for its type, not for its
        // permissions.
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        const auto loopA = folder.getChildFile ("a.json");
        const auto loopB = folder.getChildFile ("b.json");
        // createSymbolicLink makes its argument a link to the file it is called on. Here b.json
        // points at a.json, and the next line points a.json at b.json, which closes the loop.
        ASSERT_TRUE (loopA.createSymbolicLink (loopB, false));
        ASSERT_TRUE (loopB.createSymbolicLink (loopA, false));
        const auto sub = folder.getChildFile ("sub");
        ASSERT_TRUE (sub.createDirectory());
        const auto dangling = folder.getChildFile ("dangling.json");
        // dangling.json is made a link to gone.json, and gone.json is never created.
        ASSERT_TRUE (folder.getChildFile ("gone.json").createSymbolicLink (dangling, false));
        const auto readOnly = folder.getChildFile ("read-only");
        ASSERT_TRUE (readOnly.createDirectory());
        // Mode 0555 lets the folder be read and entered but not written, so without the dropped
        // capabilities no new file can appear in it.
        ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0555), 0);

        struct Case { const char* what; juce::File file; std::string why; };
        const Case cases[] = {
            { "a folder", sub, "it is a folder" },
            { "a FIFO", fifo, "it is not a regular file" },
            { "a loop of links", loopA, "its symbolic links form a loop" },
            { "a link to nothing", dangling, "its symbolic link points to a file that does not exist" },
            { "a missing folder", folder.getChildFile ("missing/config.json"), "its folder does not exist" },
            { "a new file in a read-only folder", readOnly.getChildFile ("new.json"),
              "it could not be created in that folder (Permission denied)" },
        };

        // Every case must leave this listing unchanged, which also rules out a temporary file
        // being left behind.
        const auto before = namesIn (folder);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // As a user: root may create files in any folder.
            ASSERT_TRUE (runWithoutCapabilities ({ CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER },
                                                 [&] { page.saveConfigTo (c.file); }));

            EXPECT_EQ (namesIn (folder), before);
            EXPECT_TRUE (sub.isDirectory());
            // The folder case must not have had a file created inside it.
            EXPECT_EQ (namesIn (sub), std::vector<std::string> {});
            EXPECT_EQ (namesIn (readOnly), std::vector<std::string> {});
            const auto lines = told.take();
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0], toldOf ("Save Config", c.file, "was not saved: " + c.why + ". Nothing there was changed."));
        }

        // A cancelled chooser is no failure.
        page.saveConfigTo (juce::File());
        // An empty File is what a cancelled chooser hands over. It must produce no message and no
        // file.
        EXPECT_EQ (told.take(), Lines {});
        EXPECT_EQ (namesIn (folder), before);
    }

    // Three saves: one to a name with no extension, one to a name with another extension, and one
    // through a symbolic link to an existing file.
    TEST_F (ConfigFileSafetyTest, ASaveNameWithoutExtensionGetsJsonAndALinkStaysALink)
    {
        const auto real = folder.getChildFile ("real.json");
        writeBytes (real, oldConfiguration);
        // A mode other than the usual default, so the stat below can show that the save kept it.
        ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0640), 0);
        const auto link = folder.getChildFile ("link.json");
        // link.json becomes a symbolic link to real.json.
        ASSERT_TRUE (real.createSymbolicLink (link, false));

        page.saveConfigTo (folder.getChildFile ("Documents"));
        page.saveConfigTo (folder.getChildFile ("notes.txt"));
        // Saving through the link writes real.json's content, and the link itself must stay a
        // link.
        page.saveConfigTo (link);

        // "Documents" gained ".json" while "notes.txt" kept its own extension, and no other name
        // appeared.
        EXPECT_EQ (namesIn (folder), (std::vector<std::string> { "Documents.json", "link.json", "notes.txt", "real.json" }));
        EXPECT_TRUE (link.isSymbolicLink());
        // Both saves took the same table, so the linked file now holds exactly what Documents.json
        // holds.
        EXPECT_EQ (fileBytes (real), fileBytes (folder.getChildFile ("Documents.json")));
        EXPECT_NE (fileBytes (real), oldConfiguration);

        struct stat info;
        ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, and
        // drops the file type.
        EXPECT_EQ (info.st_mode & 07777, 0640u);
        EXPECT_EQ (told.take(), Lines {});
    }

    TEST_F (ConfigFileSafetyTest, AFailedSaveInPlaceTellsThatTheOldContentWasWrittenBack)
    {
        // A second name makes the save write the file in place.
        const auto file = folder.getChildFile ("config.json");
        writeBytes (file, oldConfiguration);
        const auto other = folder.getChildFile ("other.json");
        // link gives the same file a second name, other.json, which shares its content.
        ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        reportEveryRow (page);

        {
            // The limit sits in its own block, so the 8192-byte limit ends right after this save.
            FileSizeLimit limit (8192);
            ASSERT_TRUE (limit.ok);
            page.saveConfigTo (file);
        }

        EXPECT_EQ (fileBytes (file), oldConfiguration);
        // other.json shares the file's content, so it too must show the old bytes restored.
        EXPECT_EQ (fileBytes (other), oldConfiguration);
        EXPECT_EQ (namesIn (folder), (std::vector<std::string> { "config.json", "other.json" }));
        // The message differs from the failures above: here the file was written into and then
        // restored.
        EXPECT_EQ (told.take(), (Lines { toldOf ("Save Config", file, "was not saved: the new content could not be written "
                                                                     "(File too large). Its old content was written back.") }));
    }

    TEST_F (ConfigFileSafetyTest, ASaveWhoseModeTheSystemChangedSaysHow)
    {
        // A second name makes the save write the file in place, and a write by a user
        // without CAP_FSETID drops the setuid bit.
        const auto file = folder.getChildFile ("config.json");
        writeBytes (file, oldConfiguration);
        // 04644 is mode 0644 with the setuid bit set.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 04644), 0);
        const auto other = folder.getChildFile ("other.json");
        ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        reportEveryRow (page);

        // Only CAP_FSETID is dropped, so the write goes through but the setuid bit is cleared.
        ASSERT_TRUE (runWithoutCapabilities ({ CAP_FSETID }, [&] { page.saveConfigTo (file); }));

        // Reading back 384 rows shows the save was complete despite the mode change.
        EXPECT_EQ (ConfigFile::readRows (file.loadFileAsString()).rows.size(), 384u);
        EXPECT_EQ (fileBytes (other), fileBytes (file));
        struct stat info;
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0644u);
        // Both modes are given in octal, the old one as 4644 and the new one as 0644.
        EXPECT_EQ (told.take(), (Lines { toldOf ("Save Config", file, "was saved, but the system changed its mode from 4644 "
                                                                     "to 0644 when it was written.") }));
    }

    // The file may be written but the folder may not gain entries, and the save must still
    // succeed.
    TEST_F (ConfigFileSafetyTest, AWritableFileInAReadOnlyFolderIsSaved)
    {
        const auto readOnly = folder.getChildFile ("read-only");
        ASSERT_TRUE (readOnly.createDirectory());
        const auto file = readOnly.getChildFile ("config.json");
        writeBytes (file, oldConfiguration);
        // The folder's mode is set only after the file exists, since afterwards nothing could be
        // created there.
        ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0555), 0);
        reportEveryRow (page);

        ASSERT_TRUE (runWithoutCapabilities ({ CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER },
                                             [&] { page.saveConfigTo (file); }));

        EXPECT_EQ (told.take(), Lines {});
        EXPECT_EQ (namesIn (readOnly), std::vector<std::string> { "config.json" });
        EXPECT_EQ (ConfigFile::readRows (file.loadFileAsString()).rows.size(), 384u);
    }

    //==============================================================================
    // The chooser asked about the name as typed; ".json" added, it may name another file.
    TEST_F (ConfigFileSafetyTest, ANameThatGetsJsonAndNamesAFileIsReplacedOnlyAfterYes)
    {
        // Each question the page asks is kept together with its answer callback, so the test
        // decides when and how to answer.
        struct Question { std::string title, text; std::function<void (bool)> answer; };
        std::vector<Question> questions;
        // Replacing askUser means no dialog opens, and the page waits until the stored callback is
        // called.
        page.askUser = [&] (const juce::String& title, const juce::String& text, std::function<void (bool)> answer)
        {
            questions.push_back ({ title.toStdString(), text.toStdString(), std::move (answer) });
        };

        const auto typed = folder.getChildFile ("x");
        const auto file = folder.getChildFile ("x.json");
        writeBytes (file, oldConfiguration);
        reportEveryRow (page);

        // Asked, and nothing written until the answer.
        page.saveConfigTo (typed);
        ASSERT_EQ (questions.size(), 1u);
        EXPECT_EQ (questions[0].title, "File already exists");
        // The question names x.json, the file the save would really replace, not the name as
        // typed.
        EXPECT_EQ (questions[0].text, "There's already a file called:\n" + fileInMessage (file).toStdString()
                                          + "\n\nAre you sure you want to overwrite it?");
        EXPECT_EQ (fileBytes (file), oldConfiguration);

        // Answering no keeps the old bytes and adds no other file.
        questions[0].answer (false);
        EXPECT_EQ (fileBytes (file), oldConfiguration);
        EXPECT_EQ (namesIn (folder), std::vector<std::string> { "x.json" });

        page.saveConfigTo (typed);
        ASSERT_EQ (questions.size(), 2u);
        // Answering yes lets the save go ahead, and it writes all 384 rows.
        questions[1].answer (true);
        EXPECT_EQ (ConfigFile::readRows (file.loadFileAsString()).rows.size(), 384u);
        EXPECT_EQ (namesIn (folder), std::vector<std::string> { "x.json" });

        // A name the chooser itself asked about, and a new name, are not asked about again.
        page.saveConfigTo (file);
        page.saveConfigTo (folder.getChildFile ("y"));
        // Saving to x.json itself and to the new name y asked nothing, so the count stays at two.
        EXPECT_EQ (questions.size(), 2u);
        EXPECT_EQ (namesIn (folder), (std::vector<std::string> { "x.json", "y.json" }));
        EXPECT_EQ (told.take(), Lines {});
    }

    // The page that asked is destroyed before its question is answered.
    TEST_F (ConfigFileSafetyTest, AYesAfterThePageHasGoneWritesNothing)
    {
        std::function<void (bool)> answer;
        const auto file = folder.getChildFile ("x.json");
        writeBytes (file, oldConfiguration);
        {
            // A page of its own, made inside a block so that it is destroyed before the answer.
            MainComponent gone (quietLink());
            gone.askUser = [&] (const juce::String&, const juce::String&, std::function<void (bool)> a) { answer = std::move (a); };
            gone.saveConfigTo (folder.getChildFile ("x"));
        }

        ASSERT_TRUE (answer != nullptr);
        // A yes that arrives after the page is gone must leave the file as it was.
        answer (true);
        EXPECT_EQ (fileBytes (file), oldConfiguration);
    }

    //==============================================================================
    TEST_F (ConfigFileSafetyTest, ALoadOfWhatIsNoRegularFileOfAtMost1MiBIsRefused)
    {
        // Valid configurations that would change row 7, were they read.
        const std::string row7 = "{\"MIDIButtons\": {\"7\": [1,2,3,4,5,6,7,8]}}";
        const auto twoMiB = folder.getChildFile ("big.json");
        // row7 is padded with spaces to 2 * 1024 * 1024 = 2097152 bytes.
        writeBytes (twoMiB, row7 + std::string (2 * 1024 * 1024 - row7.size(), ' '));
        const auto justOver = folder.getChildFile ("over.json");
        // 1024 * 1024 + 1 = 1048577 bytes, one byte past the 1 MiB limit.
        writeBytes (justOver, row7 + std::string (1024 * 1024 + 1 - row7.size(), ' '));
        const auto fifo = folder.getChildFile ("pipe.json");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        const auto sub = folder.getChildFile ("sub.json");
        // A folder whose name ends in .json, so only its type rules it out.
        ASSERT_TRUE (sub.createDirectory());

        struct Case { const char* what; juce::File file; std::string why; };
        const Case cases[] = {
            { "a 2 MiB file", twoMiB, "it is larger than 1 MiB" },
            { "one byte over 1 MiB", justOver, "it is larger than 1 MiB" },
            { "a FIFO", fifo, "it is not a regular file" },
            { "a folder", sub, "it is not a regular file" },
            { "a missing file", folder.getChildFile ("missing.json"), "it does not exist" },
            { "a character device", juce::File ("/dev/zero"), "it is not a regular file" },
        };

        // Column 0 of every row before the loads, compared against the table after each refused
        // load.
        const auto before = storedColumn0();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // On a thread of its own: a FIFO opened for reading would wait for a writer, and
            // is then handed "{}", which would tell of no configuration instead.
            runReleasingFifo (fifo, [&] { page.loadConfigFrom (c.file); });

            // A refused load queues nothing for the looper.
            EXPECT_TRUE (drainQueue().empty());
            EXPECT_EQ (storedColumn0(), before);
            const auto lines = told.take();
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0], toldOf ("Load Config", c.file, "was not loaded: " + c.why + ". Nothing was changed."));
        }

        // Exactly 1 MiB is read.
        const auto limit = folder.getChildFile ("limit.json");
        // Exactly 1048576 bytes is still read, and its row 7 is sent as one message.
        writeBytes (limit, row7 + std::string (1024 * 1024 - row7.size(), ' '));
        page.loadConfigFrom (limit);
        EXPECT_EQ (drainQueue().size(), 1u);
        EXPECT_EQ (told.take(), Lines {});

        // A cancelled chooser is no failure.
        page.loadConfigFrom (juce::File());
        EXPECT_EQ (told.take(), Lines {});
    }
}
