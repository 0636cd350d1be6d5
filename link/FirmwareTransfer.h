#pragma once

#include "LinkState.h"

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

// The sending side of one network firmware transfer, without sockets or clock. The caller
// sends the announcement and hands the machine what the wait after it brought, picks the
// target with chooseTarget, then feeds the machine every datagram from the target and every
// block deadline that passed, and carries out each Step it returns, telling it whether the
// system took the step's packet, until finished(). Packets have the layout of RFC 1350.
//
// Only progress resets the count of deadlines: the ACK that names the block last sent, or a
// read request that starts the transfer over. Anything else (a stale, early or wrong ACK,
// a repeated read request, an unknown packet) resets nothing, so a looper that keeps
// talking without taking the image cannot hold the transfer open. Nor can one that keeps
// starting over: the read request after the last allowed restart ends the transfer. An
// ERROR packet ends it at once, as it ends any RFC 1350 transfer, and so does one that
// answers the announcement.
//
// A reader need not wait after its last ACK, and a looper may restart to flash as soon as
// it holds the image, so that ACK can be lost for good. When the deadlines run out on the
// last block, sent after every earlier one was acknowledged, to a looper that took part in
// this transfer, the transfer ends unconfirmed rather than abandoned, provided the system
// took at least one copy of that block and the looper did not, once a copy had gone again,
// acknowledge the block before it again: that is how a reader asks for a block it lacks. For
// block 1 it asks by repeating its read request.
class FirmwareTransfer
{
public:
    static constexpr int blockSize = 512;
    static constexpr int maxPacketSize = 4 + blockSize;
    static constexpr int timeoutsToAbandon = 10;
    static constexpr int maxRestarts = 10;

    static constexpr int opReadRequest = 1;
    static constexpr int opData = 3;
    static constexpr int opAck = 4;
    static constexpr int opError = 5;

    // What to do after one event.
    struct Step
    {
        std::vector<unsigned char> packet;  // a DATA packet for the target, or empty
        int progress = -1;                  // percent for every listener's upgradeProgress, or -1
    };

    // Sends the first `length` bytes of `image` (fewer if the image is shorter).
    FirmwareTransfer (FirmwareImage::Bytes image, int length);

    int length() const { return total; }

    // "<command>upgrade N</command>" and a zero byte.
    std::vector<unsigned char> announcement() const;

    // Where the blocks go, from what the wait after the announcement brought (`data` null
    // when nothing came): the source of a read request, else the responder. The port is
    // always `port`.
    static sockaddr_in chooseTarget (const unsigned char* data, int size, const sockaddr_in& source,
                                     const sockaddr_in& responder, uint16_t port);

    // Whether what that wait brought is a read request, as chooseTarget takes it.
    static bool isReadRequest (const unsigned char* data, int size);

    // What the wait after the announcement brought (`data` null when nothing came): a read
    // request says the looper takes part in this transfer, an ERROR abandons it.
    void announcementAnswer (const unsigned char* data, int size);

    Step datagram (const unsigned char* data, int size);  // from the target; no bytes changes nothing
    Step timeout();  // the current block's deadline passed: send it again, or give up at the tenth

    // The system took the DATA packet of the last step. A packet it did not take never left,
    // so it cannot have reached the looper.
    void packetTaken();

    bool finished() const { return state != State::sending; }
    bool complete() const { return state == State::complete; }
    bool unconfirmed() const { return state == State::unconfirmed; }
    bool abandoned() const { return state == State::abandoned; }

    // What the listeners hear once it has finished, after its progress: upgradeFailed when
    // abandoned, upgradeUnconfirmed when unconfirmed, else nothing.
    std::optional<int> endReport() const;

    int offset() const { return acknowledged; }
    int block() const { return currentBlock; }
    int retries() const { return timeouts; }
    int restartCount() const { return restarts; }

    // The DATA packet of block `number` with the image bytes from `from`.
    std::vector<unsigned char> dataPacket (int number, int from) const;

private:
    enum class State { sending, complete, unconfirmed, abandoned };

    Step acknowledge();
    Step readRequest();

    FirmwareImage::Bytes image;
    int total = 0;

    State state = State::sending;
    int acknowledged = 0;    // bytes acknowledged, whole blocks; the next block starts here
    int currentBlock = 1;
    bool blockSent = false;  // the current block has gone out at least once
    int copiesTaken = 0;     // copies of the current block the system took
    bool lacksBlock = false; // after a copy went again, the looper asked for the block anew
    int timeouts = 0;        // deadlines in a row that passed without progress
    int restarts = 0;        // read requests that started the transfer over after progress
    bool heard = false;      // a read request came or a block was acknowledged
};
