#include "PageTestSupport.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using Lines = std::vector<std::string>;

    // Every name in the folder, hidden ones included.
    std::vector<std::string> namesIn (const juce::File& folder)
    {
        std::vector<std::string> names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.push_back (f.getFileName().toStdString());
        std::sort (names.begin(), names.end());
        return names;
    }

    // While it lives, files of this process can grow to `bytes` only; a write beyond fails
    // with EFBIG instead of raising SIGXFSZ.
    class FileSizeLimit
    {
    public:
        explicit FileSizeLimit (rlim_t bytes)
        {
            ::getrlimit (RLIMIT_FSIZE, &previous);
            previousHandler = ::signal (SIGXFSZ, SIG_IGN);
            auto limit = previous;
            limit.rlim_cur = bytes;
            ok = ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
        }

        ~FileSizeLimit()
        {
            ::setrlimit (RLIMIT_FSIZE, &previous);
            ::signal (SIGXFSZ, previousHandler);
        }

        bool ok = false;

    private:
        rlimit previous {};
        sighandler_t previousHandler {};
    };

    class ConfigFileSafetyTest : public PageTest
    {
    protected:
        void SetUp() override
        {
            PageTest::SetUp();
            folder = uniqueTempFolder ("tarvex-config-safety-");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            if (! mounted.isEmpty())
                ::umount2 (mounted.toRawUTF8(), MNT_DETACH);
            folder.deleteRecursively();
            PageTest::TearDown();
        }

        // Every row reported, so that a save writes some 45 KB.
        void reportEveryRow()
        {
            int rows[8][8];
            for (int first = 0; first < 384; first += 8)
            {
                for (int r = 0; r < 8; ++r)
                    for (int k = 0; k < 8; ++k)
                        rows[r][k] = (first + r + k) % 146;
                onLinkThread ([&] { page.recvButtonConfig (first, 8, rows); });
            }
        }

        // A small file system of its own, mounted in a mount namespace of this process's own,
        // so that the mount is gone with the process. Empty when mounting is not allowed here.
        juce::File smallDisk (const char* size)
        {
            const auto disk = folder.getChildFile ("disk");
            if (! disk.createDirectory())
                return {};
            if (::unshare (CLONE_NEWNS) != 0
                || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount ("tarvex-test", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, (std::string ("size=") + size).c_str()) != 0)
                return {};
            mounted = disk.getFullPathName();
            return disk;
        }

        std::vector<int> storedColumn0()
        {
            std::vector<int> out;
            std::lock_guard<std::mutex> lock (page.tableMutex);
            for (auto& row : page.buttonTable)
                out.push_back (row[0]);
            return out;
        }

        juce::File folder;
        juce::String mounted;
        MainComponent page { quietLink() };
        ToldUser told { page };
    };

    // An old configuration, as an earlier save left it.
    const std::string oldConfiguration = "{\r\n  \"MIDIButtons\": {\r\n    \"7\": [\r\n      1,\r\n      2,\r\n      3,\r\n"
                                         "      4,\r\n      5,\r\n      6,\r\n      7,\r\n      8\r\n    ]\r\n  }\r\n}";

    //==============================================================================
    TEST_F (ConfigFileSafetyTest, ASaveThatFailsMidwayKeepsTheOldFileByteForByte)
    {
        struct Case
        {
            const char* what;
            std::function<juce::File()> folderFor;  // where the file is; empty: none to be had
            std::function<void (const juce::File&)> save;
            std::string why;
        };

        const Case cases[] = {
            { "a file-size limit",
              [this] { return folder.getChildFile ("limited"); },
              [this] (const juce::File& file)
              {
                  FileSizeLimit limit (8192);
                  ASSERT_TRUE (limit.ok);
                  page.saveConfigTo (file);
              },
              "(File too large)" },
            { "a full disk",
              [this] { return smallDisk ("16k"); },
              [this] (const juce::File& file) { page.saveConfigTo (file); },
              "(No space left on device)" },
        };

        reportEveryRow();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto where = c.folderFor();
            if (where == juce::File())
            {
                ADD_FAILURE() << "no small file system: mounting is not allowed here ("
                              << std::strerror (errno) << "); the tests run as root in a namespace of their own";
                continue;
            }
            ASSERT_TRUE (where.createDirectory());
            const auto file = where.getChildFile ("config.json");
            writeBytes (file, oldConfiguration);
            told.take();

            c.save (file);

            EXPECT_EQ (fileBytes (file), oldConfiguration);
            EXPECT_EQ (namesIn (where), std::vector<std::string> { "config.json" });  // no new file left behind
            const auto lines = told.take();
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0], "Save Config: " + file.getFullPathName().toStdString()
                                     + " was not saved: the new content could not be written " + c.why
                                     + ". Nothing there was changed.");
        }
    }

    TEST_F (ConfigFileSafetyTest, ASaveToWhatIsNoFileItMayReplaceIsRefused)
    {
        const auto fifo = folder.getChildFile ("pipe.json");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        const auto loopA = folder.getChildFile ("a.json");
        const auto loopB = folder.getChildFile ("b.json");
        ASSERT_TRUE (loopA.createSymbolicLink (loopB, false));
        ASSERT_TRUE (loopB.createSymbolicLink (loopA, false));
        const auto sub = folder.getChildFile ("sub");
        ASSERT_TRUE (sub.createDirectory());

        struct Case { const char* what; juce::File file; std::string why; };
        const Case cases[] = {
            { "a folder", sub, "it is a folder" },
            { "a FIFO", fifo, "it is not a regular file" },
            { "a loop of links", loopA, "its symbolic links lead nowhere" },
            { "a missing folder", folder.getChildFile ("missing/config.json"), "its folder does not exist" },
        };

        const auto before = namesIn (folder);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            page.saveConfigTo (c.file);

            EXPECT_EQ (namesIn (folder), before);
            EXPECT_TRUE (sub.isDirectory());
            EXPECT_EQ (namesIn (sub), std::vector<std::string> {});
            const auto lines = told.take();
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0], "Save Config: " + c.file.getFullPathName().toStdString() + " was not saved: " + c.why
                                     + ". Nothing there was changed.");
        }

        // A cancelled chooser is no failure.
        page.saveConfigTo (juce::File());
        EXPECT_EQ (told.take(), Lines {});
        EXPECT_EQ (namesIn (folder), before);
    }

    TEST_F (ConfigFileSafetyTest, ASaveNameWithoutExtensionGetsJsonAndALinkStaysALink)
    {
        const auto real = folder.getChildFile ("real.json");
        writeBytes (real, oldConfiguration);
        ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0640), 0);
        const auto link = folder.getChildFile ("link.json");
        ASSERT_TRUE (real.createSymbolicLink (link, false));

        page.saveConfigTo (folder.getChildFile ("Documents"));
        page.saveConfigTo (folder.getChildFile ("notes.txt"));
        page.saveConfigTo (link);

        EXPECT_EQ (namesIn (folder), (std::vector<std::string> { "Documents.json", "link.json", "notes.txt", "real.json" }));
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (fileBytes (real), fileBytes (folder.getChildFile ("Documents.json")));
        EXPECT_NE (fileBytes (real), oldConfiguration);

        struct stat info;
        ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0640u);
        EXPECT_EQ (told.take(), Lines {});
    }

    //==============================================================================
    TEST_F (ConfigFileSafetyTest, ALoadOfWhatIsNoRegularFileOfAtMost1MiBIsRefused)
    {
        // Valid configurations that would change row 7, were they read.
        const std::string row7 = "{\"MIDIButtons\": {\"7\": [1,2,3,4,5,6,7,8]}}";
        const auto twoMiB = folder.getChildFile ("big.json");
        writeBytes (twoMiB, row7 + std::string (2 * 1024 * 1024 - row7.size(), ' '));
        const auto justOver = folder.getChildFile ("over.json");
        writeBytes (justOver, row7 + std::string (1024 * 1024 + 1 - row7.size(), ' '));
        const auto fifo = folder.getChildFile ("pipe.json");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        const auto sub = folder.getChildFile ("sub.json");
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

        const auto before = storedColumn0();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // On a thread of its own: a FIFO opened for reading would wait for a writer, and
            // is then handed "{}", which would tell of no configuration instead.
            runReleasingFifo (fifo, [&] { page.loadConfigFrom (c.file); });

            EXPECT_TRUE (drainQueue().empty());
            EXPECT_EQ (storedColumn0(), before);
            const auto lines = told.take();
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0], "Load Config: " + c.file.getFullPathName().toStdString() + " was not loaded: " + c.why
                                     + ". Nothing was changed.");
        }

        // Exactly 1 MiB is read.
        const auto limit = folder.getChildFile ("limit.json");
        writeBytes (limit, row7 + std::string (1024 * 1024 - row7.size(), ' '));
        page.loadConfigFrom (limit);
        EXPECT_EQ (drainQueue().size(), 1u);
        EXPECT_EQ (told.take(), Lines {});

        // A cancelled chooser is no failure.
        page.loadConfigFrom (juce::File());
        EXPECT_EQ (told.take(), Lines {});
    }
}
