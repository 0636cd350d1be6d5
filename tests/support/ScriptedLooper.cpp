/*
 * Plays a looper for tests over two UDP sockets: a session socket for queries and commands, and a
 * transfer socket for the upgrade's TFTP exchange. A background thread polls both sockets and an
 * eventfd, answers each datagram from the LooperScript, and records what it saw. Every accessor
 * and updateScript take the same mutex, so tests can read counts and change the script while the
 * thread runs. The destructor wakes the thread through the eventfd and joins it.
 */
#include "ScriptedLooper.h"

#include "TftpPackets.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{
    void appendBigEndian (Bytes& out, int32_t value)
    {
        // The cast to uint32_t keeps the two's-complement bits of negatives: 258 gives 00 00 01 02
        // and -1 gives FF FF FF FF.
        const auto v = (uint32_t) value;
        out.push_back ((unsigned char) (v >> 24));
        out.push_back ((unsigned char) (v >> 16));
        out.push_back ((unsigned char) (v >> 8));
        out.push_back ((unsigned char) v);
    }

    bool startsWith (const Bytes& b, const std::string& prefix)
    {
        return b.size() >= prefix.size() && std::equal (prefix.begin(), prefix.end(), b.begin());
    }
}

Bytes encodeStatusDatagram (const StatusDatagramFields& f)
{
    Bytes out;
    appendBigEndian (out, f.word0);
    appendBigEndian (out, f.trackCount);
    // The layout is two header words, then seven arrays of eight words, each array in full before
    // the next: 58 words, or 232 bytes.
    for (const auto* values : { f.state, f.position, f.length, f.level, f.pan, f.feedback, f.selected })
        for (int i = 0; i < 8; ++i)
            appendBigEndian (out, values[i]);
    return out;
}

ScriptedLooper::ScriptedLooper (LooperScript s, const std::string& address, uint16_t port, uint16_t upgradePort)
    : session (address, port), transfer (address, upgradePort), script (std::move (s))
{
    wake = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts only when both sockets and the eventfd exist, so an invalid looper never
    // answers.
    if (valid())
        thread = std::thread ([this] { run(); });
}

ScriptedLooper::~ScriptedLooper()
{
    if (thread.joinable())
    {
        const uint64_t one = 1;
        // Adding to the eventfd makes it readable, which ends the thread's wait in poll.
        [[maybe_unused]] auto n = ::write (wake, &one, sizeof one);
        thread.join();
    }
    if (wake >= 0)
        ::close (wake);
}

bool ScriptedLooper::valid() const
{
    return session.valid() && transfer.valid() && wake >= 0;
}

void ScriptedLooper::run()
{
    for (;;)
    {
        pollfd fds[3] { { session.descriptor(), POLLIN, 0 }, { transfer.descriptor(), POLLIN, 0 }, { wake, POLLIN, 0 } };
        if (::poll (fds, 3, -1) < 0 && errno != EINTR)
            return;
        // The wake descriptor is checked first, so shutdown wins over datagrams still queued.
        if (fds[2].revents != 0)
            return;
        if (fds[0].revents != 0)
            if (auto d = session.receive (std::chrono::milliseconds (0)))
                onSessionDatagram (*d);
        if (fds[1].revents != 0)
            if (auto d = transfer.receive (std::chrono::milliseconds (0)))
                onTransferDatagram (*d);
    }
}

void ScriptedLooper::onSessionDatagram (const Datagram& d)
{
    std::unique_lock<std::mutex> lock (mutex);
    log.push_back (d);
    // The last sender becomes the peer that sendToSession writes to.
    peer = d.from;
    hasPeer = true;

    const auto& b = d.bytes;
    Bytes reply;
    bool endSession = false;
    // A query matches only with its trailing zero byte, which textBytes adds by default.
    if (b == textBytes ("<query>id</query>"))
    {
        ++identityCount;
        reply = script.identityReply;
    }
    else if (b == textBytes ("<query>status compact</query>"))
    {
        ++statusCount;
        reply = script.statusReply;
        endSession = script.endSessionAfterStatus;
    }
    else if (b == Bytes { 0xF0, 0x00, 0x02, 0x33, 0x19, 0xF7 })
    {
        reply = script.deviceInfoReply;
    }
    else if (startsWith (b, "<command>upgrade "))
    {
        ++announcementCount;
        // The length follows the 17-character prefix, so "<command>upgrade 1024" expects 1024
        // bytes; if the number is missing, atoi gives 0.
        expectedLength = std::atoi (d.text().c_str() + 17);
        nextBlock = 1;
        image.clear();
        if (script.readUpgrades)
        {
            // The read request goes from the transfer socket to the address and port the
            // announcement came from.
            transfer.sendTo (readRequestPacket(), d.from);
            if (script.repeatReadRequest)
                transfer.sendTo (readRequestPacket(), d.from);
        }
        // An announcement gets no reply on the session socket.
        return;
    }

    if (! reply.empty())
        session.sendTo (reply, d.from);
    if (endSession)
        session.sendTo ({}, d.from);
}

void ScriptedLooper::onTransferDatagram (const Datagram& d)
{
    std::unique_lock<std::mutex> lock (mutex);
    const auto& b = d.bytes;
    // Only DATA packets (opcode 3 in the first two bytes) count; anything else is dropped without
    // an answer.
    if (b.size() < 4 || b[0] != 0 || b[1] != 3)
        return;

    ++dataCount;
    // The block number is taken from bytes 2 and 3, big-endian.
    const int block = (b[2] << 8) | b[3];
    if (script.dataReply == LooperScript::DataReply::error)
    {
        transfer.sendTo ({ 0, 5, 0, 3, 'd', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0 }, d.from);
        return;
    }
    if (script.dataReply == LooperScript::DataReply::wrongAck)
    {
        transfer.sendTo (ackPacket (block + 1), d.from);
        return;
    }
    // In this mode block one is kept and acknowledged, then the file is requested again; all other
    // blocks are ignored.
    if (script.dataReply == LooperScript::DataReply::restartAfterBlockOne)
    {
        if (block == 1)
        {
            image.assign (b.begin() + 4, b.end());
            nextBlock = 2;
            transfer.sendTo (ackPacket (1), d.from);
            transfer.sendTo (readRequestPacket(), d.from);
        }
        return;
    }
    // Block numbers are 16 bits, so the expected number wraps after 65535: a nextBlock of 65536
    // matches block 0. Blocks that arrive out of order or after expectedLength is reached are not
    // acknowledged.
    if (block == (nextBlock & 0xFFFF) && (int) image.size() < expectedLength)
    {
        image.insert (image.end(), b.begin() + 4, b.end());
        ++nextBlock;
        transfer.sendTo (ackPacket (block), d.from);
    }
    else if (block == ((nextBlock - 1) & 0xFFFF))
    {
        transfer.sendTo (ackPacket (block), d.from);  // our ACK was lost: say it again
    }
}

void ScriptedLooper::updateScript (const std::function<void (LooperScript&)>& change)
{
    std::lock_guard<std::mutex> lock (mutex);
    change (script);
}

bool ScriptedLooper::sendToSession (const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Returns false until a session datagram has arrived, since until then there is no peer to
    // send to.
    return hasPeer && session.sendTo (bytes, peer);
}

std::vector<Datagram> ScriptedLooper::received() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return log;
}

int ScriptedLooper::statusQueries() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return statusCount;
}

int ScriptedLooper::identityQueries() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return identityCount;
}

std::vector<Bytes> ScriptedLooper::sysexReceived() const
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<Bytes> out;
    for (const auto& d : log)
        if (! d.bytes.empty() && d.bytes[0] == 0xF0)
            out.push_back (d.bytes);
    return out;
}

int ScriptedLooper::announcements() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return announcementCount;
}

int ScriptedLooper::dataPackets() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return dataCount;
}

Bytes ScriptedLooper::upgradeBytes() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return image;
}

bool ScriptedLooper::upgradeComplete() const
{
    std::lock_guard<std::mutex> lock (mutex);
    // With an announced length of 0, this is true as soon as one announcement has been seen.
    return announcementCount > 0 && (int) image.size() >= expectedLength;
}

bool ScriptedLooper::waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is checked before the deadline, so one that is already true returns true even
    // with a zero bound; otherwise it is checked every 2 ms.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
