// A process of its own for what a test cannot do in its own process: the application's
// start-up under a file-size limit with SIGXFSZ at its default, and SIGTERM after its
// handling has been handed back.
//   app_probe save-under-limit FOLDER TOLD [--without-startup]
//       saves a configuration of every row to FOLDER/config.json, and writes what the user
//       was told to the file TOLD, one message per line with "\n" for line ends
//   app_probe sigterm-after-restore
//       turns SIGTERM into a call, hands it back, and raises it again: the process ends
//       by the signal
#include "FileSizeSignal.h"
#include "PageTestSupport.h"
#include "TerminationSignal.h"

#include <signal.h>

#include <atomic>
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
    if (args.size() == 1 && args[0] == "sigterm-after-restore")
        return sigtermAfterRestore();
    return 64;
}
