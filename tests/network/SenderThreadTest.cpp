#include "NetworkSession.h"
#include "ReplyParser.h"
#include "SenderThread.h"
#include "SysexProtocol.h"
#include "UdpSocket.h"

#include "NetworkTestSupport.h"

#include <sys/socket.h>

#include <thread>

namespace
{
    const Bytes statusQuery = textBytes ("<query>status compact</query>");
    const Bytes messageRequest = hexBytes ("F0 00 02 33 03 F7");
    const Bytes deviceInfoRequest = hexBytes ("F0 00 02 33 19 F7");

    UdpSocket connectedTo (uint16_t port)
    {
        auto s = UdpSocket::open();
        const auto to = socketAddress ("127.0.0.1", port);
        if (::connect (s.fd(), reinterpret_cast<const sockaddr*> (&to), sizeof to) != 0)
            s.close();
        return s;
    }

    // The pass (counted from 1) of every datagram equal to `what`: the number of status
    // queries sent before it. Each pass sends its query before its queued messages.
    std::vector<int> passesOf (const std::vector<Bytes>& log, const Bytes& what)
    {
        std::vector<int> passes;
        int pass = 0;
        for (const auto& d : log)
        {
            if (d == statusQuery)
                ++pass;
            else if (d == what)
                passes.push_back (pass);
        }
        return passes;
    }

    std::vector<int> buttonsIn (const std::vector<Bytes>& messages)
    {
        std::vector<int> buttons;
        for (const auto& m : messages)
            if (m.size() == 24 && m[4] == 0x10)
                buttons.push_back (readPair (&m[5]));
        return buttons;
    }

    void queueButtonRows (int count)
    {
        const int codes[8] {};
        for (int button = 0; button < count; ++button)
            sysexQueue.push (buildSetButtonConfig (button, codes));
    }

    std::vector<int> firstN (int count)
    {
        std::vector<int> v;
        for (int i = 0; i < count; ++i)
            v.push_back (i);
        return v;
    }

    // Holds a session with a ScriptedLooper on loopback, in the background, until stopped.
    struct LoopbackSession
    {
        explicit LoopbackSession (ScriptedLooper& l) : looper (l), config (loopbackConfig (l.port())) {}

        std::unique_ptr<Background> start()
        {
            socket = connectedTo (looper.port());
            responder = socketAddress ("127.0.0.1", looper.port());
            return std::make_unique<Background> (stop, [this] { runSession (socket.fd(), responder, sizeof responder, config, stop); });
        }

        ScriptedLooper& looper;
        NetworkConfig config;
        StopSignal stop;
        UdpSocket socket;
        sockaddr_in responder {};
    };
}

using Sender = LinkStateTest;

TEST_F (Sender, EndsWithTheQueryThatMakesSixMisses)
{
    struct Case { int missesBefore; int queries; };
    const Case cases[] = { { 0, 6 }, { 3, 3 }, { 5, 1 }, { 6, 1 }, { 40, 1 } };

    for (const auto& c : cases)
    {
        resetLinkState();
        deviceInfo.set ("known");
        statusMisses = c.missesBefore;

        LooperSocket looper;
        auto socket = connectedTo (looper.port());
        ASSERT_TRUE (socket.valid());
        const auto responder = looper.address();
        auto config = loopbackConfig (looper.port());
        config.sessionMissLimit = realMissLimit();
        StopSignal stop;

        // Nobody answers: the thread ends by itself.
        senderThread (socket.fd(), &responder, sizeof responder, config, stop);

        int queries = 0;
        for (const auto& d : looper.drain())
            queries += d.bytes == statusQuery ? 1 : 0;
        EXPECT_EQ (queries, c.queries) << c.missesBefore;
        EXPECT_EQ (statusMisses, c.missesBefore + c.queries) << c.missesBefore;
    }
}

TEST_F (Sender, SendsTheQueryWithItsZeroByteAndQueuedMessagesAsTheyAre)
{
    deviceInfo.set ("known");
    messagePollCountdown = 1000;
    const auto setter = buildSetMidiChannel (3);
    sysexQueue.push (setter);

    LooperSocket looper;
    auto socket = connectedTo (looper.port());
    const auto responder = looper.address();
    auto config = loopbackConfig (looper.port());
    config.sessionMissLimit = realMissLimit();
    StopSignal stop;
    senderThread (socket.fd(), &responder, sizeof responder, config, stop);

    const auto log = looper.drain();
    ASSERT_GE (log.size(), 2u);
    EXPECT_EQ (log[0].bytes.size(), 30u);
    EXPECT_EQ (log[0].bytes, statusQuery);
    EXPECT_EQ (log[1].bytes, setter);
    EXPECT_TRUE (sysexQueue.empty());
}

TEST_F (Sender, MessagesQueuedByAnotherThreadReachTheLooperInOrder)
{
    ScriptedLooper looper;
    ASSERT_TRUE (looper.valid());
    LoopbackSession session (looper);
    session.config.senderStepSleep = 1ms;
    session.config.senderIdleSleep = 2ms;
    const auto running = session.start();

    const int count = 300;
    std::thread producer ([&]
    {
        const int codes[8] {};
        for (int button = 0; button < count; ++button)
        {
            sysexQueue.push (buildSetButtonConfig (button, codes));
            if (button % 20 == 0)
                std::this_thread::sleep_for (2ms);
        }
    });
    producer.join();

    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return buttonsIn (looper.sysexReceived()).size() >= (size_t) count; }));
    EXPECT_EQ (buttonsIn (looper.sysexReceived()), firstN (count));
}

TEST_F (Sender, SendsQueuedMessagesInBurstsWithTheStepSleepBetween)
{
    struct Case { int queued; std::vector<int> bursts; };
    const Case cases[] = { { 40, { 16, 16, 8 } }, { 16, { 16 } }, { 17, { 16, 1 } }, { 1, { 1 } } };

    for (const auto& c : cases)
    {
        resetLinkState();
        deviceInfo.set ("known");
        messagePollCountdown = 1000;
        queueButtonRows (c.queued);

        auto config = loopbackConfig (0);
        config.senderStepSleep = 10ms;
        RecordedSenderIo recorded;
        ASSERT_EQ (recorded.runPasses (config, 1), 1);

        // The query, the step sleep, the bursts with a step sleep between two, then the
        // pass's closing sleep.
        const auto& e = recorded.events;
        ASSERT_GE (e.size(), 3u) << c.queued;
        EXPECT_EQ (e[0].datagram, statusQuery) << c.queued;
        EXPECT_EQ (e[1].slept, 10ms) << c.queued;
        std::vector<int> bursts;
        for (size_t i = 2; i + 1 < e.size(); ++i)
        {
            if (e[i].datagram.empty())
            {
                EXPECT_EQ (e[i].slept, 10ms) << c.queued;
                continue;
            }
            if (e[i - 1].datagram.empty())
                bursts.push_back (0);
            ++bursts.back();
        }
        EXPECT_EQ (bursts, c.bursts) << c.queued;
        EXPECT_EQ (e.back().slept, 10ms) << c.queued;
        EXPECT_EQ (buttonsIn (recorded.datagrams()), firstN (c.queued)) << c.queued;
    }
}

TEST_F (Sender, EveryMessageOfAWholeButtonTableReachesALooperWithTheDefaultReceiveBuffer)
{
    deviceInfo.set ("known");
    messagePollCountdown = 1000000;

    // A looper that takes a moment over each message before it reads the next, on a socket
    // with the system's default receive buffer, which holds far fewer than 384 datagrams.
    LooperSocket looper ("127.0.0.1", 0, LooperSocket::Buffer::systemDefault);
    ASSERT_TRUE (looper.valid());
    auto socket = connectedTo (looper.port());
    const auto responder = looper.address();
    auto config = loopbackConfig (looper.port());
    config.senderStepSleep = NetworkConfig {}.senderStepSleep;
    config.senderIdleSleep = NetworkConfig {}.senderIdleSleep;

    const int rows = 384;
    queueButtonRows (rows);
    StopSignal stop;
    Background sender (stop, [&] { senderThread (socket.fd(), &responder, sizeof responder, config, stop); });

    // The first pass sends every row after its status query; read until the next pass's.
    std::vector<Bytes> messages;
    int queries = 0;
    while (queries < 2)
    {
        const auto d = looper.receive (10s);
        if (! d)
            break;
        messages.push_back (d->bytes);
        queries += d->bytes == statusQuery ? 1 : 0;
        std::this_thread::sleep_for (200us);
    }
    EXPECT_EQ (buttonsIn (messages), firstN (rows));
}

TEST_F (Sender, AsksForTheDeviceInformationUntilItIsKnown)
{
    // The looper answers the third request.
    int asked = 0;
    RecordedSenderIo recorded;
    recorded.answer = [&] (const Bytes& d)
    {
        if (d == deviceInfoRequest && ++asked == 3)
        {
            const auto reply = hexBytes ("F0 00 02 33 1A 52 4B 32 F7");
            parseSysex (reply.data(), (int) reply.size());
        }
    };
    recorded.runPasses (loopbackConfig (0), 8);

    EXPECT_EQ (deviceInfo.get(), "RK2");
    EXPECT_EQ (passesOf (recorded.datagrams(), deviceInfoRequest), (std::vector<int> { 1, 2, 3 }));
}

TEST_F (Sender, AsksForMessageTextsFromTheSixthPassThenEveryPass)
{
    deviceInfo.set ("known");
    RecordedSenderIo recorded;  // never answers, so the texts never run out
    recorded.runPasses (loopbackConfig (0), 10);
    EXPECT_EQ (passesOf (recorded.datagrams(), messageRequest), (std::vector<int> { 6, 7, 8, 9, 10 }));
}

TEST_F (Sender, AfterAReplyWithoutTextAsksOnlyEvery101stPass)
{
    deviceInfo.set ("known");
    messagesExhausted = true;
    messagePollCountdown = 0;
    RecordedSenderIo recorded;
    recorded.runPasses (loopbackConfig (0), 205);
    EXPECT_EQ (passesOf (recorded.datagrams(), messageRequest), (std::vector<int> { 1, 102, 203 }));
}

TEST_F (Sender, TheMessageCountdownCarriesOverToTheNextSession)
{
    deviceInfo.set ("known");
    auto config = loopbackConfig (0);
    config.sessionMissLimit = realMissLimit();

    // Six unanswered passes: the countdown runs from 5 to 0, and the sixth query ends the
    // session before it asks.
    RecordedSenderIo first;
    EXPECT_EQ (first.runPasses (config, 100), 6);
    EXPECT_TRUE (passesOf (first.datagrams(), messageRequest).empty());
    EXPECT_EQ (messagePollCountdown, 0);

    // The next session, with a looper that answers, asks in its first pass.
    RecordedSenderIo next;
    const auto status = encodeStatusDatagram ({});
    next.answer = [&] (const Bytes& d)
    {
        if (d == statusQuery)
            handleSessionDatagram (status.data(), (int) status.size());
    };
    EXPECT_EQ (next.runPasses (config, 3), 3);
    EXPECT_EQ (passesOf (next.datagrams(), messageRequest), (std::vector<int> { 1, 2, 3 }));
}

TEST_F (Sender, RunsAPendingUploadBeforeItsStatusQuery)
{
    deviceInfo.set ("known");
    upgradeViaMidi = true;  // chosen for MIDI, yet a network session sends it
    const auto image = testImage (1300);
    storeUpgradeImage (image);

    RecordingListener listener;
    ScopedListener registration (listener);
    ScriptedLooper looper;
    LoopbackSession session (looper);
    session.config.upgradePort = looper.upgradePort();
    const auto running = session.start();

    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper.statusQueries() >= 2; }));
    session.stop.request();
    ASSERT_TRUE (running->finishedWithin (10s));

    const auto log = looper.received();
    ASSERT_FALSE (log.empty());
    EXPECT_EQ (log.front().text(), "<command>upgrade 1300</command>");
    EXPECT_EQ (looper.announcements(), 1);
    EXPECT_EQ (looper.upgradeBytes(), image);
    EXPECT_EQ (upgradeLength, 0);
    EXPECT_EQ (callsStartingWith (listener, "progress"), (std::vector<std::string> { "progress 39", "progress 78", "progress 100" }));
}

TEST_F (Sender, AnAbandonedUploadIsReportedAndPollingGoesOn)
{
    struct Case { const char* name; LooperScript::DataReply reply; int dataPackets; };
    const Case cases[] = {
        { "an ACK of the wrong block to every block", LooperScript::DataReply::wrongAck, 9 },
        { "an ERROR packet", LooperScript::DataReply::error, 1 },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        deviceInfo.set ("known");
        storeUpgradeImage (testImage (3000));

        RecordingListener listener;
        ScopedListener registration (listener);
        LooperScript script;
        script.dataReply = c.reply;
        ScriptedLooper looper (script);
        ASSERT_TRUE (looper.valid());
        LoopbackSession session (looper);
        session.config.upgradePort = looper.upgradePort();
        session.config.transferTimeout = 100ms;
        const auto running = session.start();

        // The upload runs before the first status query; the queries that follow show that
        // the sender went on.
        ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper.dataPackets() >= c.dataPackets && looper.statusQueries() >= 3; })) << c.name;
        session.stop.request();
        ASSERT_TRUE (running->finishedWithin (10s));

        EXPECT_EQ (looper.announcements(), 1) << c.name;
        EXPECT_EQ (looper.dataPackets(), c.dataPackets) << c.name;
        EXPECT_EQ (upgradeLength, 0) << c.name;
        EXPECT_EQ (callsStartingWith (listener, "progress"), std::vector<std::string> { "progress -1" }) << c.name;
        EXPECT_FALSE (looper.upgradeComplete()) << c.name;
    }
}
