/*
 * Tests how status datagrams are decoded and how each session datagram is dispatched.
 * encodeStatusDatagram builds bytes from StatusDatagramFields, and decodeStatusDatagram reads them
 * into an IPLooperStatus. handleSessionDatagram picks a handler by the first byte, resets
 * statusMisses, stores currentStatus and notifies the listeners registered through ScopedListener.
 * Looped cases call resetLinkState so that misses and the stored status start fresh.
 */
#include "NetworkSession.h"
#include "StatusDatagram.h"

#include "NetworkTestSupport.h"

#include <stdexcept>

namespace
{
    // Each track gets its own values, so a field read from the wrong offset or the wrong track
    // shows up. Lengths such as 0x01020304 have a distinct value in every byte, which exposes a
    // byte-order slip, and feedback starts at the lowest int32.
    StatusDatagramFields distinctFields()
    {
        StatusDatagramFields f;
        for (int i = 0; i < 8; ++i)
        {
            f.state[i] = i + 1;
            f.position[i] = 48000 * (i + 1);
            f.length[i] = 0x01020304 + i;
            f.level[i] = -(10 + i);        // taken as it is, sign included
            f.pan[i] = 60 + i;
            f.feedback[i] = -2147483647 - 1 + i;
        }
        return f;
    }

    // Handles a copy that is exactly `size` bytes long, so that AddressSanitizer sees any
    // read past its end.
    void handleExactly (const Bytes& bytes, size_t size)
    {
        // make_unique for an array value-initializes, so any byte beyond the source is zero. The
        // callers pad bytes to at least size, so the whole copy comes from them.
        auto exact = std::make_unique<unsigned char[]> (size);
        std::copy (bytes.begin(), bytes.begin() + (long) std::min (size, bytes.size()), exact.get());
        handleSessionDatagram (exact.get(), (int) size);
    }

    class ThrowingListener : public IPTarvexListener
    {
    public:
        // Throws on every status, to show what a failing listener does to the others and to the
        // shared state.
        void recvStatus (IPLooperStatus&) override { throw std::runtime_error ("page gone wrong"); }
    };
}

using StatusDatagram = LinkStateTest;

TEST_F (StatusDatagram, TakesEachFieldFromItsPlaceInTheDatagram)
{
    const auto fields = distinctFields();
    const auto bytes = encodeStatusDatagram (fields);
    ASSERT_EQ (bytes.size(), (size_t) statusDatagramSize);

    IPLooperStatus s;
    ASSERT_TRUE (decodeStatusDatagram (bytes.data(), (int) bytes.size(), s));
    // distinctFields leaves trackCount at the default of StatusDatagramFields, which decodes as 8.
    EXPECT_EQ (s.trackCount, 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (s.state[i], fields.state[i]);
        EXPECT_EQ (s.position[i], fields.position[i]);
        EXPECT_EQ (s.length[i], fields.length[i]);
        EXPECT_EQ (s.level[i], fields.level[i]);
        EXPECT_EQ (s.pan[i], fields.pan[i]);
        EXPECT_EQ (s.feedback[i], fields.feedback[i]);
    }
}

TEST_F (StatusDatagram, TheSelectedTrackIsTheLastFlaggedOne)
{
    struct Case { std::vector<int> flagged; int32_t flagValue; int expected; };
    const Case cases[] = {
        { {}, 1, 0 },
        { { 2, 5 }, 1, 4 },     // tracks counted from 1 in the flags, from 0 in the record
        { { 8 }, -1, 7 },
        { { 3 }, 0x100, 2 },    // any non-zero value is a flag
        { { 1, 8, 4 }, 1, 7 },
    };

    for (const auto& c : cases)
    {
        auto fields = distinctFields();
        for (int track : c.flagged)
            fields.selected[track - 1] = c.flagValue;

        const auto bytes = encodeStatusDatagram (fields);
        IPLooperStatus s;
        ASSERT_TRUE (decodeStatusDatagram (bytes.data(), (int) bytes.size(), s));
        EXPECT_EQ (s.selectedTrack, c.expected);
    }
}

TEST_F (StatusDatagram, OnlyEightTracksOfAFullDatagramReachTheListeners)
{
    RecordingListener listener;
    ScopedListener registration (listener);

    // state[3] = 77 differs from the 4 that distinctFields gives track 4, so the check shows
    // whether a case replaced the stored status.
    IPLooperStatus before;
    before.trackCount = 8;
    before.state[3] = 77;

    struct Case { const char* name; size_t size; int32_t trackCount; bool used; };
    const Case cases[] = {
        { "eight tracks", 232, 8, true },
        { "longer than the layout", 300, 8, true },
        { "four tracks", 232, 4, false },
        { "no tracks", 232, 0, false },
        { "one byte short", 231, 8, false },
        { "track count only", 8, 8, false },
        { "a single byte", 1, 8, false },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        currentStatus.set (before);
        // Every case expects statusMisses back at 0, even a single byte, so any such datagram
        // resets the misses whether or not it is used.
        statusMisses = 5;
        const int callsBefore = countCalls (listener, "status");

        auto fields = distinctFields();
        fields.trackCount = c.trackCount;
        auto bytes = encodeStatusDatagram (fields);
        // Pads with 0xAB up to the case's size, so the 300-byte case carries extra bytes past the
        // layout.
        bytes.resize (std::max (bytes.size(), c.size), 0xAB);
        handleExactly (bytes, c.size);

        EXPECT_EQ (statusMisses, 0) << c.name;
        EXPECT_EQ (countCalls (listener, "status") - callsBefore, c.used ? 1 : 0) << c.name;
        const auto now = currentStatus.get();
        if (c.used)
        {
            EXPECT_EQ (now.trackCount, 8) << c.name;
            EXPECT_EQ (now.state[3], 4) << c.name;
            EXPECT_EQ (listener.lastStatus().length[7], fields.length[7]) << c.name;
        }
        else
        {
            EXPECT_EQ (now.state[3], 77) << c.name;
        }
    }
}

TEST_F (StatusDatagram, AThrowingListenerStopsTheWalkButNotTheReset)
{
    ThrowingListener thrower;
    RecordingListener after;
    ScopedListener first (thrower);
    // The thrower is registered first, so the listener after it would be reached only if the walk
    // survived the throw.
    ScopedListener second (after);

    statusMisses = 4;
    const auto bytes = encodeStatusDatagram (distinctFields());
    handleSessionDatagram (bytes.data(), (int) bytes.size());

    // The misses and the stored status are already updated, so both happen before the listeners
    // are called, and the exception does not leave handleSessionDatagram.
    EXPECT_EQ (statusMisses, 0);
    EXPECT_EQ (currentStatus.get().state[0], 1);
    EXPECT_EQ (countCalls (after, "status"), 0);

    // The next datagram is handled as usual.
    handleSessionDatagram (bytes.data(), (int) bytes.size());
    // The second datagram again stops at the thrower, so the later listener still sees nothing.
    EXPECT_EQ (countCalls (after, "status"), 0);
    EXPECT_EQ (statusMisses, 0);
}

TEST_F (StatusDatagram, SessionDatagramsAreToldApartByTheirFirstByte)
{
    RecordingListener listener;
    ScopedListener registration (listener);

    // F0: the whole datagram, bytes after the F7 included, goes to the parser.
    statusMisses = 3;
    auto sysexId = hexBytes ("F0 00 02 33 17 41 42 00 F7 55 66");
    handleSessionDatagram (sysexId.data(), (int) sysexId.size());
    EXPECT_EQ (looperId.get(), "AB");
    // An identity reply in SysEx form does not count as a status answer.
    EXPECT_EQ (statusMisses, 3);

    // '<': an identity reply, which leaves statusMisses alone.
    const auto reply = textBytes ("<id>Looper 7</id>");
    handleSessionDatagram (reply.data(), (int) reply.size());
    EXPECT_EQ (looperId.get(), "Looper 7");
    EXPECT_EQ (statusMisses, 3);

    // '<' that is no identity reply changes nothing.
    const auto other = textBytes ("<status>busy</status>");
    handleSessionDatagram (other.data(), (int) other.size());
    EXPECT_EQ (looperId.get(), "Looper 7");
    EXPECT_EQ (statusMisses, 3);

    // A SysEx status report from the network resets the misses like the datagram.
    auto sysexStatus = hexBytes ("F0 00 02 33 02 04 01");
    for (int i = 0; i < 4 * 14; ++i)
        sysexStatus.push_back (1);
    sysexStatus.push_back (0xF7);
    handleSessionDatagram (sysexStatus.data(), (int) sysexStatus.size());
    EXPECT_EQ (statusMisses, 0);
    EXPECT_EQ (currentStatus.get().trackCount, 4);

    // Only one status call: the SysEx report. The identity replies each gave a version call, and
    // the non-identity text gave nothing.
    EXPECT_EQ (listener.calls(), (std::vector<std::string> { "version AB", "version Looper 7", "status" }));
}
