#include "FirmwareTransfer.h"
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

    std::vector<int> numbersFrom (int first, int count)
    {
        std::vector<int> v;
        for (int i = first; i < first + count; ++i)
            v.push_back (i);
        return v;
    }

    std::vector<int> firstN (int count) { return numbersFrom (0, count); }

    std::vector<Bytes> takeQueued()
    {
        std::vector<Bytes> out;
        SysexMessage m;
        while (sysexQueue.tryPop (m))
            out.push_back (m);
        return out;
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

TEST_F (Sender, MessagesQueuedByAnotherThreadWhilePassesRunGoOutInOrder)
{
    deviceInfo.set ("known");
    messagePollCountdown = 1000000;
    auto config = loopbackConfig (0);
    config.senderBurst = 7;

    // The passes run on this thread while another pushes; the passes' messages are recorded,
    // each status query is answered at once and the sleeps only yield, so how the two
    // threads interleave changes nothing but the number of passes.
    std::vector<Bytes> sent;
    const SenderIo io {
        [&] (const unsigned char* data, size_t size)
        {
            if (size > 0 && data[0] == 0xF0)
                sent.emplace_back (data, data + size);
            else
                statusMisses = 0;
        },
        [] (std::chrono::milliseconds) { std::this_thread::yield(); return true; },
        [] { return true; }
    };

    const int count = 300;
    std::atomic<bool> produced { false };
    std::thread producer ([&]
    {
        const int codes[8] {};
        for (int button = 0; button < count; ++button)
        {
            sysexQueue.push (buildSetButtonConfig (button, codes));
            if (button % 20 == 0)
                std::this_thread::sleep_for (2ms);  // lets passes run in between; how many does not matter
        }
        produced = true;
    });

    while (! produced)
        ASSERT_EQ (senderPass (config, io), SenderPassEnd::goOn);
    producer.join();
    ASSERT_EQ (senderPass (config, io), SenderPassEnd::goOn);  // what came after the last pass looked

    EXPECT_EQ (buttonsIn (sent), firstN (count));
    EXPECT_TRUE (sysexQueue.empty());
}

TEST_F (Sender, SendsQueuedMessagesInBurstsWithTheStepSleepBetween)
{
    struct Case { int queued; std::vector<int> bursts; };
    const Case cases[] = {
        { 40, { 16, 16, 8 } }, { 16, { 16 } }, { 17, { 16, 1 } }, { 1, { 1 } },
        { 384, std::vector<int> (24, 16) },  // a whole button table
    };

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

TEST_F (Sender, AStopBetweenTwoBurstsLeavesTheRestQueuedInOrder)
{
    // 40 rows in bursts of 16. In a whole pass the query's step sleep comes first.
    struct Case { const char* name; bool wholePass; int stopAtSleep; int sent; };
    const Case cases[] = {
        { "after the first burst", false, 1, 16 },
        { "after the second burst", false, 2, 32 },
        { "after the first burst of a pass", true, 2, 16 },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        deviceInfo.set ("known");
        messagePollCountdown = 1000;
        queueButtonRows (40);

        RecordedSenderIo recorded;
        recorded.stopAtSleep = c.stopAtSleep;
        const auto config = loopbackConfig (0);
        if (c.wholePass)
            EXPECT_EQ (senderPass (config, recorded.io()), SenderPassEnd::stopped) << c.name;
        else
            EXPECT_EQ (sendQueuedMessages (config, recorded.io()), -1) << c.name;

        // Nothing goes out after the sleep that was stopped.
        ASSERT_FALSE (recorded.events.empty()) << c.name;
        EXPECT_TRUE (recorded.events.back().datagram.empty()) << c.name;
        EXPECT_EQ (recorded.sleeps, c.stopAtSleep) << c.name;
        EXPECT_EQ (buttonsIn (recorded.datagrams()), firstN (c.sent)) << c.name;
        EXPECT_EQ (buttonsIn (takeQueued()), numbersFrom (c.sent, 40 - c.sent)) << c.name;
    }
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
    // Every block goes out on an answer, none at a deadline: the outcome does not depend
    // on how fast either side runs.
    LooperScript script;
    script.repeatReadRequest = true;
    ScriptedLooper looper (script);
    LoopbackSession session (looper);
    session.config.upgradePort = looper.upgradePort();
    session.config.transferTimeout = 60s;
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
    // Each ends the same way however fast either side runs: the first by its deadlines
    // alone, which no answer resets, the other two by answers alone, with deadlines that
    // never pass.
    struct Case
    {
        const char* name;
        LooperScript::DataReply reply;
        bool readRequests;
        std::chrono::milliseconds timeout;
        int dataPackets;
        std::vector<std::string> progress;
    };
    const auto failed = "progress " + std::to_string (upgradeFailed);
    auto restarts = std::vector<std::string> (1 + FirmwareTransfer::maxRestarts, "progress 17");
    restarts.push_back (failed);
    const Case cases[] = {
        { "an ACK of the wrong block to every block", LooperScript::DataReply::wrongAck, false, 100ms, 9, { failed } },
        { "an ERROR packet", LooperScript::DataReply::error, true, 60s, 1, { failed } },
        // Block 1 at the start and after each restart, block 2 after each ACK of block 1.
        { "a new read request after every block 1", LooperScript::DataReply::restartAfterBlockOne, true, 60s,
          2 * (1 + FirmwareTransfer::maxRestarts), restarts },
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
        script.readUpgrades = c.readRequests;
        script.repeatReadRequest = c.readRequests;
        ScriptedLooper looper (script);
        ASSERT_TRUE (looper.valid());
        LoopbackSession session (looper);
        session.config.upgradePort = looper.upgradePort();
        session.config.transferTimeout = c.timeout;
        const auto running = session.start();

        // The upload runs before the first status query; the queries that follow show that
        // the sender went on.
        ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper.dataPackets() >= c.dataPackets && looper.statusQueries() >= 3; })) << c.name;
        session.stop.request();
        ASSERT_TRUE (running->finishedWithin (10s));

        EXPECT_EQ (looper.announcements(), 1) << c.name;
        EXPECT_EQ (looper.dataPackets(), c.dataPackets) << c.name;
        EXPECT_EQ (upgradeLength, 0) << c.name;
        EXPECT_EQ (callsStartingWith (listener, "progress"), c.progress) << c.name;
        EXPECT_FALSE (looper.upgradeComplete()) << c.name;
    }
}
