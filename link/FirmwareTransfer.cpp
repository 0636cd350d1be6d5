#include "FirmwareTransfer.h"

#include <algorithm>
#include <string>

namespace
{
    int opcodeOf (const unsigned char* data) { return (data[0] << 8) | data[1]; }
}

FirmwareTransfer::FirmwareTransfer (FirmwareImage::Bytes bytes, int imageLength)
    : image (bytes != nullptr ? std::move (bytes) : std::make_shared<const std::vector<unsigned char>>())
{
    total = (int) std::max<long long> (0, std::min<long long> (imageLength, (long long) image->size()));
    if (total == 0)
        state = State::complete;
}

std::vector<unsigned char> FirmwareTransfer::announcement() const
{
    const std::string text = "<command>upgrade " + std::to_string (total) + "</command>";
    std::vector<unsigned char> packet (text.begin(), text.end());
    packet.push_back (0);
    return packet;
}

sockaddr_in FirmwareTransfer::chooseTarget (const unsigned char* data, int size, const sockaddr_in& source,
                                            const sockaddr_in& responder, uint16_t port)
{
    const bool readRequest = data != nullptr && size >= 3 && opcodeOf (data) == opReadRequest;
    sockaddr_in target = readRequest ? source : responder;
    target.sin_family = AF_INET;
    target.sin_port = htons (port);
    return target;
}

std::vector<unsigned char> FirmwareTransfer::dataPacket (int number, int from) const
{
    const int count = std::max (0, std::min (blockSize, total - from));
    std::vector<unsigned char> packet;
    packet.reserve ((size_t) (4 + count));
    packet.push_back (0);
    packet.push_back (opData);
    packet.push_back ((unsigned char) ((number >> 8) & 0xFF));
    packet.push_back ((unsigned char) (number & 0xFF));
    if (count > 0)
        packet.insert (packet.end(), image->begin() + from, image->begin() + from + count);
    return packet;
}

FirmwareTransfer::Step FirmwareTransfer::timeout()
{
    Step step;
    if (finished())
        return step;

    if (timeouts >= timeoutsToAbandon - 1)
    {
        state = State::abandoned;
        return step;
    }

    step.packet = dataPacket (currentBlock, acknowledged);
    blockSent = true;
    ++timeouts;
    return step;
}

FirmwareTransfer::Step FirmwareTransfer::datagram (const unsigned char* data, int size)
{
    if (finished() || data == nullptr || size < 2)
        return {};

    const int opcode = opcodeOf (data);

    if (opcode == opError)
    {
        state = State::abandoned;
        return {};
    }

    if (opcode == opAck && size >= 4 && blockSent
        && ((data[2] << 8) | data[3]) == (currentBlock & 0xFFFF))
        return acknowledge();

    // A read request starts the transfer over, unless it repeats the one this run answers:
    // block 1 is out and nothing is acknowledged yet, so block 1 goes again at its deadline.
    if (opcode == opReadRequest && ! (blockSent && acknowledged == 0))
        return restart();

    return {};
}

FirmwareTransfer::Step FirmwareTransfer::acknowledge()
{
    Step step;
    ++currentBlock;
    acknowledged += blockSize;
    blockSent = false;

    if (acknowledged < total)
    {
        step.packet = dataPacket (currentBlock, acknowledged);
        blockSent = true;
    }
    else
    {
        state = State::complete;
    }

    step.progress = (int) ((long long) std::min (acknowledged, total) * 100 / total);
    timeouts = 0;
    return step;
}

FirmwareTransfer::Step FirmwareTransfer::restart()
{
    Step step;
    step.packet = dataPacket (1, 0);
    acknowledged = 0;
    currentBlock = 1;
    blockSent = true;
    timeouts = 0;
    return step;
}
