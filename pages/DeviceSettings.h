#pragma once

#include "Records.h"
#include "SysexQueue.h"

#include <cstdint>
#include <optional>
#include <vector>

// The six device settings of the main page: what each combo item sends, what it keeps in
// the configuration record, and which item a received value selects.
namespace DeviceSettings
{
    enum class Setting
    {
        brightness,
        displayMode,
        midiInClock,
        midiOutClock,
        midiChannel,
        noiseGate
    };

    struct Rule
    {
        SysexMessage (*build) (int value);
        int field;               // index in RKConfig::field
        std::vector<int> sent;   // by item id - 1: the value the message carries
        std::vector<int> kept;   // by item id - 1: the value compared with the field and written to it
        bool lowByteOnly;        // the looper may keep other bits in the field: compare its low 8 bits
        int fallbackId;          // selected for a value no item keeps; 0 leaves the combo as it is
    };

    const Rule& rule (Setting setting);

    // The user chose item `id`: when its kept value differs from the field of `config`,
    // writes it there and returns the setter message; otherwise, and for an id without an
    // item (0 is "nothing selected"), returns nothing and leaves `config` alone.
    std::optional<SysexMessage> choose (Setting setting, int id, RKConfig& config);
    // The same for the value of the setting's field alone.
    std::optional<SysexMessage> choose (Setting setting, int id, int32_t& field);

    // The item id that shows a received field value; 0 leaves the combo as it is.
    int shownId (Setting setting, int32_t value);
}
