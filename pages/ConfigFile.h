#pragma once

#include "Records.h"

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

// The JSON configuration file: the MIDI button table as "MIDIButtons" (members "0" to
// "383", eight integers each) and the RK2 effect assignments as "RK2Effects1" and
// "RK2Effects2". Only "MIDIButtons" is read back.
namespace ConfigFile
{
    constexpr int numRows = 384;

    using ButtonTable = int32_t[numRows][8];
    using RowSet = std::bitset<numRows>;

    struct Row
    {
        int row;
        std::array<int, 8> codes;
    };

    // The file's content: the rows of the table that are in `rows`, in ascending order,
    // then the two effect rows. A row that nobody knew stays out of the file: its zeros
    // would load as real codes onto the looper.
    juce::var build (const ButtonTable& buttons, const RowSet& rows, const EffectTable& effects);

    // Writes `content` as the file's text: JUCE's multi-line layout, two spaces per level,
    // CR LF between lines and none after the last.
    void write (juce::OutputStream& out, const juce::var& content);

    struct Reading
    {
        bool isConfiguration = false;  // an object with a "MIDIButtons" object
        juce::String whyNot;           // why it is none, as the user is told it
        std::vector<Row> rows;         // in ascending order
        int unreadableRows = 0;        // rows named but not held as eight integers
    };

    // The rows of "MIDIButtons" that `text` holds. A member counts only under its row's
    // exact decimal name, and is taken only as a whole row: an array of exactly eight
    // integers that each fit in 32 bits. Text that is not such a file gives no rows.
    Reading readRows (const juce::String& text);
}
