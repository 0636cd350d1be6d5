#include "FileInMessage.h"
#include "FileTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    struct Ending
    {
        bool exited = false;
        int status = -1;   // the exit code, or the signal that ended it
        bool timedOut = false;
    };

    // Runs the probe with these arguments, SIGXFSZ and SIGTERM at their defaults, no core
    // files, and files limited to fileSizeLimit bytes (0: no limit). Waits at most two
    // minutes, a bound only a broken probe reaches.
    Ending runProbe (const std::vector<std::string>& args, rlim_t fileSizeLimit = 0)
    {
        std::vector<std::string> all { TARVEX_APP_PROBE };
        all.insert (all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // Only calls that are safe after fork in a process with threads.
            ::signal (SIGXFSZ, SIG_DFL);
            ::signal (SIGTERM, SIG_DFL);
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            if (fileSizeLimit != 0)
            {
                rlimit limit;
                ::getrlimit (RLIMIT_FSIZE, &limit);
                limit.rlim_cur = fileSizeLimit;
                ::setrlimit (RLIMIT_FSIZE, &limit);
            }
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }

        Ending ending;
        if (pid < 0)
            return ending;

        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes (2);
        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > end)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                ending.timedOut = true;
                return ending;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        ending.exited = WIFEXITED (status);
        ending.status = WIFEXITED (status) ? WEXITSTATUS (status) : WIFSIGNALED (status) ? WTERMSIG (status) : -1;
        return ending;
    }

    class AppProcessTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            work = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvex-app-" + juce::Uuid().toString());
            folder = work.getChildFile ("configs");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override { work.deleteRecursively(); }

        std::vector<std::string> linesOf (const juce::File& file)
        {
            std::vector<std::string> lines;
            std::ifstream in (file.getFullPathName().toStdString());
            for (std::string line; std::getline (in, line);)
                lines.push_back (line);
            return lines;
        }

        juce::File work, folder;
    };

    // The user the probe saves as, when not root.
    constexpr uid_t nobody = 65534;

    std::string path (const juce::File& f)
    {
        return f.getFullPathName().toStdString();
    }

    // Larger than the limit, so that the new content cannot be written whole.
    const std::string oldFile = "{" + std::string (45000, ' ') + "}";

    TEST_F (AppProcessTest, UnderAFileSizeLimitASaveFailsAndTheApplicationRunsOn)
    {
        const auto file = folder.getChildFile ("config.json");
        ASSERT_TRUE (file.replaceWithData (oldFile.data(), oldFile.size()));
        const auto told = work.getChildFile ("told.txt");

        const auto ending = runProbe ({ "save-under-limit", folder.getFullPathName().toStdString(),
                                        told.getFullPathName().toStdString() }, 8192);

        ASSERT_FALSE (ending.timedOut);
        EXPECT_TRUE (ending.exited) << "ended by signal " << ending.status;
        EXPECT_EQ (ending.status, 0);
        EXPECT_EQ (file.loadFileAsString().toStdString(), oldFile);
        EXPECT_EQ (namesIn (folder), std::vector<std::string> { "config.json" });
        EXPECT_EQ (linesOf (told), (std::vector<std::string> {
            "Save Config: " + fileInMessage (file).replace ("\n", "\\n").toStdString()
                + "\\nwas not saved: the new content could not be written (File too large). Nothing there was changed." }));
    }

    // What the start-up piece prevents: the process ends by the signal, with no word.
    TEST_F (AppProcessTest, WithoutTheStartUpPieceTheSameSaveEndsTheProcess)
    {
        const auto file = folder.getChildFile ("config.json");
        ASSERT_TRUE (file.replaceWithData (oldFile.data(), oldFile.size()));

        const auto ending = runProbe ({ "save-under-limit", folder.getFullPathName().toStdString(),
                                        work.getChildFile ("told.txt").getFullPathName().toStdString(), "--without-startup" },
                                      8192);

        ASSERT_FALSE (ending.timedOut);
        EXPECT_FALSE (ending.exited);
        EXPECT_EQ (ending.status, SIGXFSZ);
        EXPECT_EQ (file.loadFileAsString().toStdString(), oldFile);
    }

    // A save by the owner of a setgid file who is outside its group, and new files under
    // three umasks, each in a process of its own as that user: a save never changes a file's
    // mode, and a new file gets what the umask leaves of 0666, as other programs' files do.
    TEST_F (AppProcessTest, ASaveKeepsTheSetgidBitAndANewFileFollowsTheUmask)
    {
        constexpr gid_t team = 4242;  // a group the saver is not in

        // New files in a shared folder take its group, as a team's folder does.
        const auto shared = folder.getChildFile ("shared");
        ASSERT_TRUE (shared.createDirectory());
        if (::chown (path (shared).c_str(), 0, team) != 0)
            GTEST_SKIP() << "cannot give a folder to another group here (" << std::strerror (errno) << "); run as root";
        for (const auto& [f, mode] : { std::pair { work, 0755 }, { folder, 0755 }, { shared, 02777 } })
            ASSERT_EQ (::chmod (path (f).c_str(), (mode_t) mode), 0);

        const auto setgid = shared.getChildFile ("config.json");
        ASSERT_TRUE (setgid.replaceWithText ("old"));
        ASSERT_EQ (::chown (path (setgid).c_str(), nobody, team), 0);
        ASSERT_EQ (::chmod (path (setgid).c_str(), 02664), 0);

        struct Case { const char* what; juce::File file; uid_t user; const char* umask; mode_t mode; };
        const Case cases[] = {
            { "a setgid file saved by its owner", setgid, nobody, "022", 02664 },
            { "a new file under umask 002", folder.getChildFile ("new-002.json"), 0, "002", 0664 },
            { "a new file under umask 022", folder.getChildFile ("new-022.json"), 0, "022", 0644 },
            { "a new file under umask 077", folder.getChildFile ("new-077.json"), 0, "077", 0600 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            struct stat before {};
            const bool existed = ::stat (path (c.file).c_str(), &before) == 0;

            const auto told = work.getChildFile ("told.txt");
            const auto ending = runProbe ({ "save-as", std::to_string (c.user), std::to_string (c.user), c.umask, path (c.file),
                                            path (told) });
            ASSERT_FALSE (ending.timedOut);
            EXPECT_TRUE (ending.exited);

            struct stat after {};
            ASSERT_EQ (::stat (path (c.file).c_str(), &after), 0);
            EXPECT_EQ (c.file.loadFileAsString(), "probe content");
            if (! existed)
            {
                EXPECT_EQ (ending.status, 0);
                EXPECT_EQ (after.st_mode & 07777, c.mode);
                continue;
            }

            // The new file could not keep the bit, so the old one was written in place. Linux
            // from 6.2 drops the bit on any write by a user outside the group, which no chmod
            // of theirs can undo: then the save says so.
            EXPECT_EQ (after.st_ino, before.st_ino);
            EXPECT_EQ (after.st_uid, nobody);
            EXPECT_EQ (after.st_gid, team);
            if (ending.status == 3)
            {
                EXPECT_EQ (after.st_mode & 07777, 0664u);
                EXPECT_EQ (linesOf (told), std::vector<std::string> { "the system changed its mode from 2664 to 0664 when it was written" });
            }
            else
            {
                EXPECT_EQ (ending.status, 0);
                EXPECT_EQ (after.st_mode & 07777, c.mode);
            }
        }
        EXPECT_EQ (namesIn (shared), std::vector<std::string> { "config.json" });
    }

    // As a user other than root, for whom the write test means something: the user's own
    // writable file is saved and its own read-only file refused, also where the kernel or a
    // sandbox lacks faccessat2 and answers it with ENOSYS or EPERM.
    TEST_F (AppProcessTest, AsAUserAWritableFileIsSavedAndAReadOnlyOneRefusedWithOrWithoutFaccessat2)
    {
        const auto own = folder.getChildFile ("own");
        ASSERT_TRUE (own.createDirectory());
        if (::chown (path (own).c_str(), nobody, nobody) != 0)
            GTEST_SKIP() << "cannot give a folder to another user here (" << std::strerror (errno) << "); run as root";
        for (const auto& f : { work, folder, own })
            ASSERT_EQ (::chmod (path (f).c_str(), 0755), 0);

        struct Case { const char* without; mode_t mode; bool saved; };
        const Case cases[] = {
            { "", 0644, true },       { "", 0444, false },
            { "ENOSYS", 0644, true }, { "ENOSYS", 0444, false },
            { "EPERM", 0644, true },  { "EPERM", 0444, false },
        };

        const auto file = own.getChildFile ("config.json");
        const auto told = work.getChildFile ("told.txt");
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string ("faccessat2 ") + (*c.without != 0 ? c.without : "present") + ", mode "
                          + std::to_string (c.mode));
            ASSERT_TRUE (file.replaceWithText ("old"));
            ASSERT_EQ (::chown (path (file).c_str(), nobody, nobody), 0);
            ASSERT_EQ (::chmod (path (file).c_str(), c.mode), 0);

            std::vector<std::string> args { "save-as", std::to_string (nobody), std::to_string (nobody), "022", path (file), path (told) };
            if (*c.without != 0)
                args.push_back (c.without);
            const auto ending = runProbe (args);

            ASSERT_FALSE (ending.timedOut);
            EXPECT_TRUE (ending.exited);
            EXPECT_EQ (ending.status, c.saved ? 0 : 1);
            EXPECT_EQ (file.loadFileAsString(), c.saved ? "probe content" : "old");
            EXPECT_EQ (linesOf (told), std::vector<std::string> { c.saved ? "" : "it is read-only" });
            EXPECT_EQ (namesIn (own), std::vector<std::string> { "config.json" });
        }
    }

    TEST_F (AppProcessTest, SigtermHandedBackEndsTheProcessAsBefore)
    {
        const auto ending = runProbe ({ "sigterm-after-restore" });

        ASSERT_FALSE (ending.timedOut);
        EXPECT_FALSE (ending.exited) << "exit code " << ending.status;
        EXPECT_EQ (ending.status, SIGTERM);
    }
}
