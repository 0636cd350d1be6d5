#pragma once

#include "Records.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The texts of the main page's status grid: one column per track, seven rows.
namespace StatusGrid
{
    constexpr int numRows = 7;
    constexpr int numTracks = 8;
    constexpr double sampleRate = 48000.0;

    // Row r's y position; row 4 (feedback) lies below row 5 (level).
    constexpr int rowY[numRows] = { 110, 130, 150, 170, 210, 190, 230 };

    // The state code as shown: codes outside 0 to 5, negative ones included, become 0.
    int32_t shownState (int32_t code);
    const char* stateName (int32_t code);

    // Samples at 48 kHz in seconds, one decimal, the nearest tenth with halfway values to
    // the even digit, a point as separator whatever the locale ("-0.0" stays negative).
    juce::String secondsText (int32_t samples);

    // What row `row` of track `track` shows before the first report.
    juce::String initialText (int row, int track);

    // What rows 1 to 6 of track `track` show for a report (row 0, the track name, never
    // changes).
    juce::String reportText (const IPLooperStatus& status, int row, int track);
}
