/*
 * Turns the looper's fixed-layout status answer into an IPLooperStatus, reading every field as a
 * big-endian 32-bit value from one of seven blocks of eight, spaced 32 bytes apart.
 */
#include "StatusDatagram.h"

#include <cstdint>

namespace
{
    int32_t bigEndian (const unsigned char* b)
    {
        // Assembled unsigned and then cast, so FF FF FF FF reads as -1.
        return (int32_t) (((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | (uint32_t) b[3]);
    }

    // Byte offsets of the per-track blocks, eight values of four bytes each.
    constexpr int trackCountAt = 4;
    constexpr int stateAt = 8;
    constexpr int positionAt = 40;
    constexpr int lengthAt = 72;
    constexpr int levelAt = 104;
    constexpr int panAt = 136;
    constexpr int feedbackAt = 168;
    constexpr int selectedAt = 200;
}

bool decodeStatusDatagram (const unsigned char* data, int size, IPLooperStatus& status)
{
    if (data == nullptr || size < statusDatagramSize)
        return false;

    const int32_t trackCount = bigEndian (data + trackCountAt);
    if (trackCount != 8)
        return false;

    IPLooperStatus record;
    record.trackCount = trackCount;
    for (int i = 0; i < 8; ++i)
    {
        // Track i's value sits at its block start plus 4 * i: track 3's length at 72 + 12 = 84.
        const auto value = [&] (int blockAt) { return bigEndian (data + blockAt + 4 * i); };
        record.state[i] = value (stateAt);
        record.position[i] = value (positionAt);
        record.length[i] = value (lengthAt);
        record.level[i] = value (levelAt);
        record.pan[i] = value (panAt);
        record.feedback[i] = value (feedbackAt);
        // Later flagged tracks overwrite earlier ones; with none flagged, selectedTrack keeps
        // IPLooperStatus's default.
        if (value (selectedAt) != 0)
            record.selectedTrack = i;
    }

    // Filled in a local record and assigned only here, so a rejected datagram leaves no partial
    // update.
    status = record;
    return true;
}
