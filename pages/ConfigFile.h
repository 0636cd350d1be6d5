#pragma once

#include "Records.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// The JSON configuration file: the MIDI button table as "MIDIButtons" (members "0" to
// "383", eight integers each) and the RK2 effect assignments as "RK2Effects1" and
// "RK2Effects2". Only "MIDIButtons" is read back.
namespace ConfigFile
{
    constexpr int numRows = 384;

    using ButtonTable = int32_t[numRows][8];

    struct Row
    {
        int row;
        std::array<int, 8> codes;
    };

    // The file's content: every row of the table, then the two effect rows.
    juce::var build (const ButtonTable& buttons, const EffectTable& effects);

    // Writes `content` as the file's text: JUCE's multi-line layout, two spaces per level,
    // CR LF between lines and none after the last.
    void write (juce::OutputStream& out, const juce::var& content);

    // The rows of "MIDIButtons" that `text` holds, in ascending order. A member counts only
    // under its row's exact decimal name and as an array of at least eight values that each
    // have an integer reading. Text that is not such a file gives no rows.
    std::vector<Row> readRows (const juce::String& text);
}
