/*
 * Turns a looper status report into the texts of the status grid, one track column at a time.
 * reportText picks the field for a row and formats it, and falls back to initialText for the name
 * row and for any row number outside 1 to 6.
 */
#include "StatusGrid.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace StatusGrid
{
    namespace
    {
        const char* const stateNames[6] = { "empty", "recording", "overdubbing", "stopped", "playing", "replacing" };
    }

    int32_t shownState (int32_t code)
    {
        // Casting to unsigned lets one comparison reject negatives too: -1 becomes 4294967295,
        // which is not below 6, so it shows as 0.
        return (uint32_t) code < 6 ? code : 0;
    }

    const char* stateName (int32_t code)
    {
        return stateNames[shownState (code)];
    }

    juce::String secondsText (int32_t samples)
    {
        // The classic locale's fixed notation rounds the exact binary value half to even.
        std::ostringstream out;
        out.imbue (std::locale::classic());
        // Dividing as a double keeps the fraction, so 72000 samples give 1.5 and 48000 give 1.0.
        out << std::fixed << std::setprecision (1) << (double) samples / sampleRate;
        return out.str();
    }

    juce::String initialText (int row, int track)
    {
        switch (row)
        {
            case 0:  return "Track " + juce::String (track + 1);
            case 1:  return "empty";
            case 4:  return "100";
            default: return "0";
        }
    }

    juce::String reportText (const IPLooperStatus& status, int row, int track)
    {
        switch (row)
        {
            case 1:  return stateName (status.state[track]);
            case 2:  return secondsText (status.position[track]);
            case 3:  return secondsText (status.length[track]);
            case 4:  return juce::String (status.feedback[track]);
            case 5:  return juce::String (status.level[track]);
            case 6:  return juce::String (status.pan[track]);
            default: return initialText (row, track);
        }
    }
}
