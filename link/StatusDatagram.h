#pragma once

#include "Records.h"

// The looper's 232-byte answer to "<query>status compact</query>": 58 signed 32-bit
// integers, most significant byte first. Bytes 4-7 hold the track count; then come state,
// position, length, level, pan, feedback and the selection flag, eight tracks each.
constexpr int statusDatagramSize = 232;

// Decodes a datagram of eight tracks into `status`, as a whole new record whose
// selectedTrack is the last flagged track (0 when none is). False, leaving `status` alone,
// when the datagram is shorter than the layout or its track count is not 8. Bytes beyond
// the layout are ignored.
bool decodeStatusDatagram (const unsigned char* data, int size, IPLooperStatus& status);
