#pragma once

#include "LooperSocket.h"

// The packets of a firmware transfer as the looper's reading side sends and sees them, in
// the layout of RFC 1350.

// An ACK of `block`, by its low 16 bits.
inline Bytes ackPacket (int block)
{
    return { 0, 4, (unsigned char) ((block >> 8) & 0xFF), (unsigned char) (block & 0xFF) };
}

// A read request for "firmware" in mode "octet".
inline Bytes readRequestPacket()
{
    Bytes request { 0, 1 };
    for (const auto* part : { "firmware", "octet" })
    {
        const auto bytes = textBytes (part);
        request.insert (request.end(), bytes.begin(), bytes.end());
    }
    return request;
}

// The block number of a DATA packet; -1 for any other packet.
inline int dataBlockOf (const Bytes& packet)
{
    return packet.size() >= 4 && packet[0] == 0 && packet[1] == 3 ? (packet[2] << 8) | packet[3] : -1;
}
