#include "NetworkSession.h"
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
    std::vector<int> passesOf (const std::vector<Datagram>& log, const Bytes& what)
    {
        std::vector<int> passes;
        int pass = 0;
        for (const auto& d : log)
        {
            if (d.bytes == statusQuery)
                ++pass;
            else if (d.bytes == what)
                passes.push_back (pass);
        }
        return passes;
    }

    // The session never ends by misses, however late the looper's answers come.
    void neverMissing()
    {
        statusMisses = -1000000;
    }

    // For tests that count many passes.
    void quickPasses (NetworkConfig& config)
    {
        neverMissing();
        config.senderStepSleep = 1ms;
        config.senderIdleSleep = 2ms;
    }

    // Holds sessions with a ScriptedLooper on loopback, one after the other.
    struct LoopbackSession
    {
        explicit LoopbackSession (ScriptedLooper& l) : looper (l), config (loopbackConfig (l.port())) {}

        // Runs one session until it ends by itself.
        void runToEnd()
        {
            auto socket = connectedTo (looper.port());
            const auto responder = socketAddress ("127.0.0.1", looper.port());
            runSession (socket.fd(), responder, sizeof responder, config, stop);
        }

        // Starts one session in the background; it runs until stopped or until it ends.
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
        const auto config = loopbackConfig (looper.port());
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
    const auto config = loopbackConfig (looper.port());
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
    quickPasses (session.config);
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

    auto buttonsSent = [&]
    {
        std::vector<int> buttons;
        for (const auto& m : looper.sysexReceived())
            if (m.size() == 24 && m[4] == 0x10)
                buttons.push_back (readPair (&m[5]));
        return buttons;
    };
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return buttonsSent().size() >= (size_t) count; }));

    std::vector<int> expected;
    for (int b = 0; b < count; ++b)
        expected.push_back (b);
    EXPECT_EQ (buttonsSent(), expected);
}

TEST_F (Sender, AsksForTheDeviceInformationUntilItIsKnown)
{
    LooperScript script;
    script.deviceInfoReply = hexBytes ("F0 00 02 33 1A 52 4B 32 F7");
    ScriptedLooper looper (script);
    LoopbackSession session (looper);
    neverMissing();
    const auto running = session.start();

    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return deviceInfo.get() == "RK2"; }));
    const int queriesWhenKnown = looper.statusQueries();
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper.statusQueries() >= queriesWhenKnown + 10; }));
    session.stop.request();
    ASSERT_TRUE (running->finishedWithin (10s));

    const auto log = looper.received();
    const auto passes = passesOf (log, deviceInfoRequest);
    ASSERT_FALSE (passes.empty());
    EXPECT_EQ (passes.front(), 1);
    // Only the passes under way when the answer came may still have asked.
    int totalPasses = 0;
    for (const auto& d : log)
        totalPasses += d.bytes == statusQuery ? 1 : 0;
    EXPECT_LE (passes.back(), totalPasses - 5);
}

TEST_F (Sender, AsksForMessageTextsFromTheSixthPassThenEveryPass)
{
    deviceInfo.set ("known");
    LooperScript script;  // never answers the message request, so the texts never run out
    ScriptedLooper looper (script);
    LoopbackSession session (looper);
    quickPasses (session.config);
    const auto running = session.start();

    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return passesOf (looper.received(), messageRequest).size() >= 5; }));
    const auto passes = passesOf (looper.received(), messageRequest);
    EXPECT_EQ (std::vector<int> (passes.begin(), passes.begin() + 5), (std::vector<int> { 6, 7, 8, 9, 10 }));
}

TEST_F (Sender, AfterAReplyWithoutTextAsksOnlyEvery101stPass)
{
    deviceInfo.set ("known");
    messagesExhausted = true;
    messagePollCountdown = 0;
    LooperScript script;
    ScriptedLooper looper (script);
    LoopbackSession session (looper);
    quickPasses (session.config);
    const auto running = session.start();

    // A hundred passes and more: a generous bound, for slow sanitizer builds under load.
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return passesOf (looper.received(), messageRequest).size() >= 2; },
                                            std::chrono::seconds (90)));
    const auto passes = passesOf (looper.received(), messageRequest);
    EXPECT_EQ (std::vector<int> (passes.begin(), passes.begin() + 2), (std::vector<int> { 1, 102 }));
}

TEST_F (Sender, TheMessageCountdownCarriesOverToTheNextSession)
{
    deviceInfo.set ("known");
    LooperScript silent;
    silent.statusReply.clear();
    ScriptedLooper looper (silent);
    LoopbackSession session (looper);

    // Six unanswered passes: the countdown runs from 5 to 0, and the sixth query ends the
    // thread before it asks.
    session.runToEnd();
    EXPECT_TRUE (passesOf (looper.received(), messageRequest).empty());
    EXPECT_EQ (messagePollCountdown, 0);

    // The next session asks in its first pass.
    const auto before = looper.received().size();
    quickPasses (session.config);
    const auto running = session.start();
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper.statusQueries() >= 9; }));
    session.stop.request();
    ASSERT_TRUE (running->finishedWithin (10s));

    const auto all = looper.received();
    const auto passes = passesOf (std::vector<Datagram> (all.begin() + (long) before, all.end()), messageRequest);
    ASSERT_FALSE (passes.empty());
    EXPECT_EQ (passes.front(), 1);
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
