#pragma once

#include <cstdint>

// Status of up to eight tracks. A record is always replaced as a whole; entries of tracks
// at or beyond trackCount are 0.
struct IPLooperStatus
{
    int32_t state[8] {};
    int32_t level[8] {};
    int32_t pan[8] {};
    int32_t feedback[8] {};
    int32_t position[8] {};   // samples at 48 kHz
    int32_t length[8] {};     // samples at 48 kHz
    int32_t selectedTrack = 0;
    int32_t trackCount = 0;
};

// The looper's configuration: 40 decoded fields and the bytes unpacked from the last
// Config message.
struct RKConfig
{
    static constexpr int numFields = 40;
    static constexpr int rawCapacity = 2048;

    int32_t field[numFields] {};
    uint8_t raw[rawCapacity] {};
    int32_t rawLength = 0;
};

// Indices of the configuration fields that have a meaning in the application.
namespace ConfigField
{
    constexpr int displayMode = 15;
    constexpr int midiClockIn = 16;
    constexpr int brightness = 17;
    constexpr int noiseGate = 33;
    constexpr int midiChannel = 37;
    constexpr int midiClockOut = 39;
}

// The sixteen RK2 effect assignments: row 0 is "RK2 Effects 1".
struct EffectTable
{
    int rows[2][8] {};

    // A copy of the two rows a listener call points at.
    static EffectTable copyOf (const int (*values)[8])
    {
        EffectTable table;
        for (int g = 0; g < 2; ++g)
            for (int i = 0; i < 8; ++i)
                table.rows[g][i] = values[g][i];
        return table;
    }
};
