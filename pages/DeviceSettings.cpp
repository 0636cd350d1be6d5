#include "DeviceSettings.h"

#include "SysexProtocol.h"

namespace DeviceSettings
{
    namespace
    {
        std::vector<int> range (int first, int last)
        {
            std::vector<int> values;
            for (int v = first; v <= last; ++v)
                values.push_back (v);
            return values;
        }

        // In the order of Setting. Both clock settings share one command: 1 and 2 set the
        // output, 3 and 4 the input, while the record holds 0 or 1 for either.
        const Rule rules[] = {
            { buildSetBrightness,  ConfigField::brightness,   { 0, 3, 7 },         { 0, 3, 7 },         false, 1 },
            { buildSetDisplayMode, ConfigField::displayMode,  { 0, 1 },            { 0, 1 },            true,  0 },
            { buildSetMidiClock,   ConfigField::midiClockIn,  { 4, 3 },            { 0, 1 },            false, 0 },
            { buildSetMidiClock,   ConfigField::midiClockOut, { 1, 2 },            { 0, 1 },            false, 0 },
            { buildSetMidiChannel, ConfigField::midiChannel,  range (0, 15),       range (0, 15),       true,  0 },
            { buildSetNoiseGate,   ConfigField::noiseGate,    { 0, 9, 10, 11, 12 }, { 0, 9, 10, 11, 12 }, false, 0 },
        };
    }

    const Rule& rule (Setting setting)
    {
        return rules[(int) setting];
    }

    std::optional<SysexMessage> choose (Setting setting, int id, RKConfig& config)
    {
        return choose (setting, id, config.field[rule (setting).field]);
    }

    std::optional<SysexMessage> choose (Setting setting, int id, int32_t& field)
    {
        const auto& r = rule (setting);
        if (id < 1 || id > (int) r.kept.size())
            return std::nullopt;

        const int kept = r.kept[(size_t) id - 1];
        const bool same = r.lowByteOnly ? (field & 0xFF) == (kept & 0xFF) : field == kept;
        if (same)
            return std::nullopt;

        field = kept;
        return r.build (r.sent[(size_t) id - 1]);
    }

    int shownId (Setting setting, int32_t value)
    {
        // The whole field counts here, so a negative value or one with higher bits set
        // matches no item.
        const auto& r = rule (setting);
        for (size_t i = 0; i < r.kept.size(); ++i)
            if (r.kept[i] == value)
                return (int) i + 1;
        return r.fallbackId;
    }
}
