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

bool FirmwareTransfer::isReadRequest (const unsigned char* data, int size)
{
    return data != nullptr && size >= 3 && opcodeOf (data) == opReadRequest;
}

void FirmwareTransfer::announcementAnswer (const unsigned char* data, int size)
{
    if (finished() || data == nullptr || size < 2)
        return;

    if (isReadRequest (data, size))
        heard = true;
    else if (opcodeOf (data) == opError)
        state = State::abandoned;  // refused before any block went out
}

sockaddr_in FirmwareTransfer::chooseTarget (const unsigned char* data, int size, const sockaddr_in& source,
                                            const sockaddr_in& responder, uint16_t port)
{
    sockaddr_in target = isReadRequest (data, size) ? source : responder;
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
        // The looper may have taken the last block and left before its ACK came back, unless
        // no copy of it left this machine or the looper has said since that it lacks it.
        const bool lastBlockOut = copiesTaken > 0 && acknowledged + blockSize >= total;
        state = lastBlockOut && heard && ! lacksBlock ? State::unconfirmed : State::abandoned;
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

    if (opcode == opAck && size >= 4)
    {
        const int number = (data[2] << 8) | data[3];
        if (blockSent && number == (currentBlock & 0xFFFF))
            return acknowledge();

        // An ACK of the block before, once the current one went out again, is how a reader
        // asks for a block it lacks. A copy on its way before the second copy left says
        // nothing.
        if (copiesTaken >= 2 && number == ((currentBlock - 1) & 0xFFFF))
            lacksBlock = true;
        return {};
    }

    if (opcode == opReadRequest)
        return readRequest();

    return {};
}

void FirmwareTransfer::packetTaken()
{
    if (! finished() && blockSent)
        ++copiesTaken;
}

std::optional<int> FirmwareTransfer::endReport() const
{
    switch (state)
    {
        case State::abandoned:   return upgradeFailed;
        case State::unconfirmed: return upgradeUnconfirmed;
        case State::sending:
        case State::complete:    break;
    }
    return std::nullopt;
}

FirmwareTransfer::Step FirmwareTransfer::acknowledge()
{
    Step step;
    ++currentBlock;
    acknowledged += blockSize;
    blockSent = false;
    copiesTaken = 0;
    lacksBlock = false;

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
    heard = true;
    return step;
}

FirmwareTransfer::Step FirmwareTransfer::readRequest()
{
    const bool askedBefore = heard;
    heard = true;

    // A repeat of the request this run answers: block 1 is out and nothing is acknowledged
    // yet, so block 1 goes again at its deadline. Once it went again, a repeat is how the
    // looper asks for block 1 anew, the only way it can for a one-block image; a repeat
    // before that may have been on its way before the first copy arrived.
    if (blockSent && acknowledged == 0)
    {
        if (askedBefore && copiesTaken >= 2)
            lacksBlock = true;
        return {};
    }

    // Before any block went out the request starts the sending; after progress it starts
    // the transfer over, which a looper may do only so often.
    if (acknowledged > 0)
    {
        if (restarts >= maxRestarts)
        {
            state = State::abandoned;
            return {};
        }
        ++restarts;
    }

    Step step;
    step.packet = dataPacket (1, 0);
    acknowledged = 0;
    currentBlock = 1;
    blockSent = true;
    copiesTaken = 0;
    lacksBlock = false;
    timeouts = 0;
    return step;
}
