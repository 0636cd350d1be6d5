// A process of its own for what a test cannot do in its own process: the application's
// start-up under a file-size limit with SIGXFSZ at its default, SIGTERM after its handling
// has been handed back, and a save as another user.
//   app_probe save-under-limit FOLDER TOLD [--without-startup]
//       saves a configuration of every row to FOLDER/config.json, and writes what the user
//       was told to the file TOLD, one message per line with "\n" for line ends
//   app_probe sigterm-after-restore
//       turns SIGTERM into a call, hands it back, and raises it again: the process ends
//       by the signal
//   app_probe save-as UID GID UMASK FILE TOLD [ENOSYS|EPERM]
//       as user UID of group GID alone, under the octal UMASK, saves "probe content" to
//       FILE and writes the reason it gives, if any, to TOLD; exits 0 when it was replaced,
//       3 when it was replaced but its mode changed, 1 when not. With ENOSYS or EPERM, a
//       seccomp filter answers faccessat2 with that error, as a kernel before Linux 5.8 or
//       a sandbox written before the call would.
#include "FileReplace.h"
#include "FileSizeSignal.h"
#include "FileTestSupport.h"
#include "PageTestSupport.h"
#include "TerminationSignal.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    int saveUnderLimit (const juce::File& folder, const std::string& toldPath, bool withStartup)
    {
        if (withStartup)
            ignoreFileSizeSignal();

        juce::ScopedJuceInitialiser_GUI juce;
        std::vector<std::string> told;
        {
            MainComponent page (quietLink());
            page.showMessage = [&] (const juce::String& title, const juce::String& text)
            {
                told.push_back ((title + ": " + text.replace ("\n", "\\n")).toStdString());
            };

            reportEveryRow (page);

            page.saveConfigTo (folder.getChildFile ("config.json"));
        }

        std::ofstream out (toldPath);
        for (const auto& line : told)
            out << line << '\n';
        return out.good() ? 0 : 1;
    }

    int saveAs (uid_t uid, gid_t gid, mode_t mask, const juce::File& file, const std::string& toldPath, int noFaccessat2)
    {
        // Opened before the user changes, who may not write there.
        std::ofstream told (toldPath);
        if (! told || ::setgroups (0, nullptr) != 0 || ::setgid (gid) != 0 || ::setuid (uid) != 0)
            return 2;
        if (noFaccessat2 != 0 && ! withoutFaccessat2 (noFaccessat2))
            return 2;
        ::umask (mask);

        const std::string content = "probe content";
        const auto result = replaceFileContent (file, content.data(), content.size());
        told << result.why << std::endl;
        switch (result.outcome)
        {
            case FileReplace::Outcome::replaced:    return 0;
            case FileReplace::Outcome::modeChanged: return 3;
            default:                                return 1;
        }
    }

    int sigtermAfterRestore()
    {
        juce::ScopedJuceInitialiser_GUI juce;
        {
            std::atomic<int> calls { 0 };
            TerminationSignal signal ([&] { ++calls; });
            if (! signal.isActive())
                return 2;
            ::raise (SIGTERM);
            if (! runMessageLoopUntil ([&] { return calls == 1; }))
                return 3;
        }

        // Handed back, the default action ends the process here.
        ::raise (SIGTERM);
        return 4;
    }
}

int main (int argc, char** argv)
{
    // The pages need no display: see PageTest.
    ::setenv ("DISPLAY", "no-display", 1);

    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "save-under-limit")
        return saveUnderLimit (juce::File (args[1]), args[2], ! (args.size() == 4 && args[3] == "--without-startup"));
    if ((args.size() == 6 || args.size() == 7) && args[0] == "save-as")
    {
        const auto without = args.size() == 7 ? args[6] : std::string();
        const int error = without == "ENOSYS" ? ENOSYS : without == "EPERM" ? EPERM : 0;
        if (! without.empty() && error == 0)
            return 64;
        return saveAs ((uid_t) std::stoul (args[1]), (gid_t) std::stoul (args[2]), (mode_t) std::stoul (args[3], nullptr, 8),
                       juce::File (args[4]), args[5], error);
    }
    if (args.size() == 1 && args[0] == "sigterm-after-restore")
        return sigtermAfterRestore();
    return 64;
}
