/*
 * Tests the session's receive loop and sender against a LooperSocket on loopback. The cases cover
 * how long a datagram may be, when silence or an empty datagram ends the loop, how a pending
 * upload holds it, and which status replies keep the sender going. SessionLink gives the system
 * side a UDP socket connected to the looper, so the looper can send to the system's own bound
 * address. Each test runs the loop or a whole session on a Background thread with a StopSignal.
 * Looped cases call resetLinkState first, because globals such as statusMisses, upgradeLength and
 * currentStatus carry over from one case to the next.
 */
#include "NetworkSession.h"
#include "UdpSocket.h"

#include "NetworkTestSupport.h"

#include <sys/socket.h>

namespace
{
    // The system's end of a session, connected to a looper socket on loopback.
    struct SessionLink
    {
        // connect on a UDP socket makes the kernel pick a local port and fixes the peer. connected
        // stays false if the socket failed to open or the connect failed, and every test asserts
        // it before sending.
        SessionLink()
        {
            const auto to = looper.address();
            connected = system.valid()
                     && ::connect (system.fd(), reinterpret_cast<const sockaddr*> (&to), sizeof to) == 0;
        }

        // Reads the address the kernel bound at connect time; the getsockname result is not
        // checked, so on failure this returns a zeroed address.
        sockaddr_in systemAddress() const
        {
            sockaddr_in a {};
            socklen_t length = sizeof a;
            ::getsockname (system.fd(), reinterpret_cast<sockaddr*> (&a), &length);
            return a;
        }

        // The looper side sends to the system socket, which is how the receive loop under test
        // gets its datagrams.
        bool send (const Bytes& bytes) { return looper.sendTo (bytes, systemAddress()); }

        LooperSocket looper;
        // Declared after looper, so both exist by the time the constructor body uses them.
        UdpSocket system = UdpSocket::open();
        bool connected = false;
    };

    const Bytes statusQuery = textBytes ("<query>status compact</query>");

    int countStatusQueries (const std::vector<Datagram>& datagrams)
    {
        int n = 0;
        for (const auto& d : datagrams)
            n += d.bytes == statusQuery ? 1 : 0;
        return n;
    }
}

using Session = LinkStateTest;

TEST_F (Session, ReadsWholeDatagramsOfUpTo2000Bytes)
{
    RecordingListener listener;
    ScopedListener registration (listener);

    SessionLink link;
    ASSERT_TRUE (link.connected);
    auto config = loopbackConfig (0);
    config.sessionTimeout = 60s;
    StopSignal stop;
    std::atomic<bool> senderRunning { true };
    // The 60s timeout keeps silence from ending the loop, and senderRunning stays true, so only
    // what the datagrams carry matters here.
    Background loop (stop, [&] { sessionReceiveLoop (link.system.fd(), link.looper.address(), senderRunning, config, stop); });

    // 2001 bytes are cut to 2000, which loses the closing tag; 2000 bytes fit exactly.
    const auto tooLong = textBytes ("<id>" + std::string (1992, 'y') + "</id>", false);
    const auto exact = textBytes ("<id>" + std::string (1991, 'x') + "</id>", false);
    ASSERT_EQ (tooLong.size(), 2001u);
    ASSERT_EQ (exact.size(), 2000u);
    link.send (tooLong);
    link.send (exact);

    // Exactly one version call means the 2001-byte datagram, once cut, gave no identity, and only
    // the exact one did.
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return countCalls (listener, "version") == 1; }));
    EXPECT_EQ (looperId.get(), std::string (1991, 'x'));
}

TEST_F (Session, SilenceOrAnEmptyDatagramEndsTheSessionUnlessAnUploadWaitsForItsSender)
{
    struct Case { const char* name; int pending; bool senderRunning; bool sendEmpty; bool ends; };
    const Case cases[] = {
        { "silence, nothing pending", 0, true, false, true },
        { "empty datagram, nothing pending", 0, true, true, true },
        { "upload pending, sender running", 100, true, false, false },
        { "empty datagram, upload pending, sender running", 100, true, true, false },
        { "upload pending, sender ended", 100, false, false, true },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        // A non-zero upgradeLength stands for an upload waiting to be sent, which is what can hold
        // the loop open.
        upgradeLength = c.pending;

        SessionLink link;
        ASSERT_TRUE (link.connected);
        auto config = loopbackConfig (0);
        // An empty datagram must end it long before silence could.
        config.sessionTimeout = c.sendEmpty ? 60000ms : 100ms;
        StopSignal stop;
        std::atomic<bool> senderRunning { c.senderRunning };
        Background loop (stop, [&] { sessionReceiveLoop (link.system.fd(), link.looper.address(), senderRunning, config, stop); });

        if (c.sendEmpty)
            link.send ({});

        if (c.ends)
        {
            EXPECT_TRUE (loop.finishedWithin (10s)) << c.name;
        }
        else
        {
            // Still there after what would have ended it; it ends once the sender has gone.
            EXPECT_FALSE (loop.finishedWithin (c.sendEmpty ? 500ms : 5 * config.sessionTimeout)) << c.name;
            // Once the sender is marked gone, the loop may end. In the empty-datagram case the
            // timeout is 60s, so a second empty datagram is what makes it look again; in the
            // silence case the next 100ms timeout does.
            senderRunning = false;
            if (c.sendEmpty)
                link.send ({});
            EXPECT_TRUE (loop.finishedWithin (10s)) << c.name;
        }
    }
}

TEST_F (Session, APendingUploadDoesNotHoldASessionWhoseSenderHasEnded)
{
    // The sender ends right after its first query, since the misses already stand at 6;
    // an image chosen after that has no thread to send it.
    statusMisses = 6;
    SessionLink link;
    ASSERT_TRUE (link.connected);
    auto config = loopbackConfig (0);
    config.sessionTimeout = 300ms;
    config.sessionMissLimit = realMissLimit();
    StopSignal stop;
    const auto responder = link.looper.address();
    // runSession runs the sender and the receive loop together, so the sender's end is what must
    // let the session finish.
    Background session (stop, [&] { runSession (link.system.fd(), responder, sizeof responder, config, stop); });

    // The first query is taken off the looper socket before the image is stored, so the image only
    // appears after the sender has already ended.
    const auto query = link.looper.receive();
    ASSERT_TRUE (query);
    EXPECT_EQ (query->bytes, statusQuery);
    storeUpgradeImage (Bytes (2000, 1));

    ASSERT_TRUE (session.finishedWithin (20s));
    EXPECT_EQ (upgradeLength, 2000);  // still pending for the next session
    // The first query was already received above, so zero here means no further query went out.
    EXPECT_EQ (countStatusQueries (link.looper.drain()), 0);
}

TEST_F (Session, AnsweredStatusQueriesKeepTheSenderGoing)
{
    struct Case { const char* name; Bytes reply; bool delivered; };
    auto fourTracks = StatusDatagramFields {};
    fourTracks.trackCount = 4;
    auto eightTracks = StatusDatagramFields {};
    // Tracks 2 and 5 are flagged, from 1, so the decoded selectedTrack should be 4, counted from
    // 0.
    eightTracks.state[6] = 5;
    eightTracks.selected[1] = 1;
    eightTracks.selected[4] = 1;
    auto cut = encodeStatusDatagram (eightTracks);
    // 100 bytes is shorter than a full status datagram, so it must not be used as one.
    cut.resize (100);
    auto sysexStatus = hexBytes ("F0 00 02 33 02 08 03");
    // Zero bytes pad the report to 7 + 8 * 14 bytes before the closing F7, one 14-byte block for
    // each of eight tracks.
    sysexStatus.resize (7 + 8 * 14, 0);
    sysexStatus.push_back (0xF7);

    const Case cases[] = {
        { "eight-track datagram", encodeStatusDatagram (eightTracks), true },
        { "four-track datagram", encodeStatusDatagram (fourTracks), false },
        { "short datagram", cut, false },
        { "SysEx status report", sysexStatus, true },
        { "no answer", {}, false },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        deviceInfo.set ("known");
        RecordingListener listener;
        ScopedListener registration (listener);

        // The looper answers each status query before the sender looks at its misses, as a
        // session's receive loop delivers the answer.
        RecordedSenderIo sender;
        sender.answer = [&] (const Bytes& d)
        {
            if (d == statusQuery && ! c.reply.empty())
                handleSessionDatagram (c.reply.data(), (int) c.reply.size());
        };
        auto config = loopbackConfig (0);
        config.sessionMissLimit = realMissLimit();

        // Far more passes than six misses would allow.
        EXPECT_EQ (sender.runPasses (config, 20), c.reply.empty() ? realMissLimit() : 20) << c.name;

        // The four-track and short datagrams still keep the sender going for all 20 passes, yet no
        // status reaches the listeners. Their misses are reset even though they are not delivered.
        EXPECT_EQ (countCalls (listener, "status") > 0, c.delivered) << c.name;
        if (c.name == std::string ("eight-track datagram"))
        {
            EXPECT_EQ (listener.lastStatus().state[6], 5);
            EXPECT_EQ (listener.lastStatus().selectedTrack, 4);
            EXPECT_EQ (currentStatus.get().state[6], 5);
        }
        if (! c.delivered)
        {
            // After resetLinkState, a reply that is not used leaves the stored track count at 0.
            EXPECT_EQ (currentStatus.get().trackCount, 0) << c.name;
        }
    }
}
