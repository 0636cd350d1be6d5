#pragma once

#include "LooperSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The fields of a status datagram, in the order the looper sends them.
struct StatusDatagramFields
{
    int32_t word0 = 0x01000000;  // not examined; its first byte must be neither 3C nor F0
    int32_t trackCount = 8;
    int32_t state[8] {};
    int32_t position[8] {};
    int32_t length[8] {};
    int32_t level[8] {};
    int32_t pan[8] {};
    int32_t feedback[8] {};
    int32_t selected[8] {};
};

// 58 big-endian 32-bit integers: 232 bytes.
Bytes encodeStatusDatagram (const StatusDatagramFields& fields);

// How a ScriptedLooper answers. Empty replies are not sent.
struct LooperScript
{
    Bytes identityReply = textBytes ("<id>Test Looper</id>");
    Bytes statusReply = encodeStatusDatagram ({});                         // to every status query
    Bytes deviceInfoReply;                                                  // to F0 00 02 33 19 F7
    bool readUpgrades = true;  // reads an announced firmware transfer, as a TFTP reader on its upgrade port
    // Sends its read request twice. The repeat, read after the wait for the first, makes
    // the first block go out at once rather than at the first block deadline, so a test
    // needs no deadline to pass.
    bool repeatReadRequest = false;
    bool endSessionAfterStatus = false;  // sends an empty datagram after each status reply, which ends the session

    // How the reader answers a DATA packet it can take. restartAfterBlockOne: acknowledges
    // each block 1 and then asks for the image again; any other block goes unanswered.
    enum class DataReply { acknowledge, wrongAck, error, restartAfterBlockOne };
    DataReply dataReply = DataReply::acknowledge;
};

// A looper on UDP, answering from a thread of its own: the identity query, status
// queries, the device-information request, and the firmware transfer (a read request
// from its upgrade port after each announcement, then an ACK for every DATA block, the
// last one again for a repeated block, or as the script says). It records everything it
// receives.
//
// Its sockets are made in the calling thread's network namespace: construct it inside
// PeerNamespace::run to put it on the far end of a VethPair.
class ScriptedLooper
{
public:
    // Session socket on address:port, transfer socket on address:upgradePort; 0 for a free
    // port. "0.0.0.0" receives broadcasts.
    explicit ScriptedLooper (LooperScript script = {}, const std::string& address = "127.0.0.1",
                             uint16_t port = 0, uint16_t upgradePort = 0);
    ~ScriptedLooper();

    bool valid() const;
    uint16_t port() const { return session.port(); }
    uint16_t upgradePort() const { return transfer.port(); }

    // Changes the answers from now on.
    void updateScript (const std::function<void (LooperScript&)>& change);

    // Sends a datagram to the session peer (the source of the last session datagram).
    bool sendToSession (const Bytes& bytes);

    std::vector<Datagram> received() const;  // every session datagram, in order
    int statusQueries() const;
    int identityQueries() const;
    std::vector<Bytes> sysexReceived() const;  // SysEx datagrams, in order

    int announcements() const;
    int dataPackets() const;       // DATA packets received, repeats included
    Bytes upgradeBytes() const;    // what the transfer delivered so far
    bool upgradeComplete() const;  // all announced bytes have arrived

    // Tests `condition` every few milliseconds until it holds or `bound` has passed.
    static bool waitUntil (const std::function<bool()>& condition,
                           std::chrono::milliseconds bound = std::chrono::seconds (20));

    ScriptedLooper (const ScriptedLooper&) = delete;
    ScriptedLooper& operator= (const ScriptedLooper&) = delete;

private:
    void run();
    void onSessionDatagram (const Datagram& d);
    void onTransferDatagram (const Datagram& d);

    LooperSocket session, transfer;
    int wake = -1;

    mutable std::mutex mutex;
    LooperScript script;
    std::vector<Datagram> log;
    sockaddr_in peer {};
    bool hasPeer = false;
    int statusCount = 0, identityCount = 0, announcementCount = 0, dataCount = 0;
    int expectedLength = 0;
    int nextBlock = 1;
    Bytes image;

    std::thread thread;
};
