#include "NetworkTestSupport.h"

#include "NetworkNamespace.h"

#include <atomic>

namespace
{
    // Sets useNetwork, as the MIDI side does while it hears nothing, until `condition`
    // holds (or the bound passes). The thread clears it at the start of every pass.
    bool wantNetworkUntil (const std::function<bool()>& condition)
    {
        return ScriptedLooper::waitUntil ([&] { useNetwork = true; return condition(); });
    }

    // stop() on its own thread, so that a thread that does not end fails the test instead
    // of hanging it.
    bool stopsWithin (DiscoveryThread& thread, std::chrono::milliseconds bound)
    {
        auto done = std::async (std::launch::async, [&] { thread.stop(); });
        return done.wait_for (bound) == std::future_status::ready;
    }
}

using Discovery = LinkStateTest;

TEST_F (Discovery, FindsTheLooperHoldsTheSessionAndDeliversItsStatus)
{
    StatusDatagramFields fields;
    fields.state[0] = 4;
    fields.position[0] = 96000;
    fields.selected[2] = 1;
    LooperScript script;
    script.identityReply = textBytes ("<id>RK2 2.1</id>");
    script.statusReply = encodeStatusDatagram (fields);
    ScriptedLooper looper (script);
    ASSERT_TRUE (looper.valid());

    RecordingListener listener;
    ScopedListener registration (listener);
    DiscoveryThread thread (loopbackConfig (looper.port()));
    thread.start();

    ASSERT_TRUE (wantNetworkUntil ([&] { return looper.identityQueries() > 0; }));
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return countCalls (listener, "status") >= 10; }));
    EXPECT_TRUE (useNetwork);  // set for the whole pass

    ASSERT_TRUE (stopsWithin (thread, 10s));
    const auto calls = listener.calls();
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.front(), "version RK2 2.1");
    EXPECT_EQ (looperId.get(), "RK2 2.1");
    EXPECT_EQ (listener.lastStatus().state[0], 4);
    EXPECT_EQ (listener.lastStatus().position[0], 96000);
    EXPECT_EQ (listener.lastStatus().selectedTrack, 2);
    EXPECT_EQ (looper.identityQueries(), 1);
}

TEST_F (Discovery, StopEndsEveryWaitAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void (NetworkConfig&, LooperScript&)> setUp;
        std::function<bool (const ScriptedLooper&)> reached;
    };

    const auto never = [] (const ScriptedLooper&) { return true; };
    const Case cases[] = {
        { "idle", [] (NetworkConfig& c, LooperScript&) { c.idleCheckInterval = 60s; }, never },
        { "before a pass", [] (NetworkConfig& c, LooperScript&) { c.passStartDelay = 60s; }, never },
        { "waiting for an answer",
          [] (NetworkConfig& c, LooperScript& s) { c.replyTimeout = 60s; s.identityReply.clear(); },
          [] (const ScriptedLooper& l) { return l.identityQueries() > 0; } },
        { "sender's first sleep",
          [] (NetworkConfig& c, LooperScript&) { c.senderStartDelay = 60s; c.sessionTimeout = 60s; },
          [] (const ScriptedLooper& l) { return l.identityQueries() > 0; } },
        { "session and sender idle",
          [] (NetworkConfig& c, LooperScript&) { c.senderIdleSleep = 60s; c.sessionTimeout = 60s; },
          [] (const ScriptedLooper& l) { return l.statusQueries() > 0; } },
        { "firmware transfer",
          [] (NetworkConfig& c, LooperScript& s) { c.transferTimeout = 60s; c.sessionTimeout = 60s; s.readUpgrades = false; storeUpgradeImage (Bytes (3000, 7)); },
          [] (const ScriptedLooper& l) { return l.announcements() > 0; } },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        deviceInfo.set ("known");
        LooperScript script;
        auto config = loopbackConfig (0);
        c.setUp (config, script);
        ScriptedLooper looper (script);
        ASSERT_TRUE (looper.valid());
        config.discoveryPort = looper.port();

        RecordingListener listener;
        ScopedListener registration (listener);
        DiscoveryThread thread (config);
        thread.start();
        ASSERT_TRUE (wantNetworkUntil ([&] { return c.reached (looper); })) << c.name;

        EXPECT_TRUE (stopsWithin (thread, 10s)) << c.name;

        // Whatever the thread sent before it stopped is in the looper's socket ahead of this.
        LooperSocket fence;
        fence.sendTo (textBytes ("fence"), socketAddress ("127.0.0.1", looper.port()));
        ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { const auto r = looper.received(); return ! r.empty() && r.back().text() == "fence"; })) << c.name;

        // Nothing reaches a listener or the looper afterwards.
        const auto calls = listener.calls().size();
        const auto received = looper.received().size();
        thread.stop();
        EXPECT_EQ (listener.calls().size(), calls) << c.name;
        EXPECT_EQ (looper.received().size(), received) << c.name;
        EXPECT_EQ (upgradeLength, 0) << c.name;
    }
}

TEST_F (Discovery, StartsOnceAndCanStartAgainAfterAStop)
{
    ScriptedLooper looper;
    DiscoveryThread thread (loopbackConfig (looper.port()));
    thread.stop();  // before start: nothing to do
    thread.start();
    thread.start();
    ASSERT_TRUE (wantNetworkUntil ([&] { return looper.statusQueries() > 0; }));
    ASSERT_TRUE (stopsWithin (thread, 10s));
    EXPECT_EQ (looper.identityQueries(), 1);

    thread.start();
    ASSERT_TRUE (wantNetworkUntil ([&] { return looper.identityQueries() == 2; }));
    // The destructor stops it.
}

TEST_F (Discovery, OnePassHoldsOneSessionPerAddressInListOrder)
{
    // Each looper ends its session with an empty datagram after it answers a status query,
    // so that no outcome waits on silence. The first never answers with a status: its
    // sender ends by misses, which leaves statusMisses at 6.
    LooperScript silent;
    silent.identityReply = textBytes ("<id>First</id>");
    silent.statusReply.clear();
    silent.endSessionAfterStatus = true;
    ScriptedLooper first (silent, "127.0.0.1");
    ASSERT_TRUE (first.valid());

    StatusDatagramFields fields;
    fields.state[0] = 4;
    LooperScript answering;
    answering.identityReply = textBytes ("<id>Second</id>");
    answering.statusReply = encodeStatusDatagram (fields);
    answering.endSessionAfterStatus = true;
    ScriptedLooper second (answering, "127.0.0.2", first.port());
    ASSERT_TRUE (second.valid());

    RecordingListener listener;
    ScopedListener registration (listener);
    auto config = loopbackConfig (first.port());
    config.sessionMissLimit = realMissLimit();
    config.discoveryAddresses = [] { return std::vector<sockaddr_in> { socketAddress ("127.0.0.1", 0), socketAddress ("127.0.0.2", 0) }; };
    DiscoveryThread thread (config);
    thread.start();

    ASSERT_TRUE (wantNetworkUntil ([&] { return first.identityQueries() > 0; }));
    // After the pass the thread clears useNetwork and waits.
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return second.statusQueries() > 0 && ! useNetwork; }));
    ASSERT_TRUE (stopsWithin (thread, 10s));

    EXPECT_EQ (first.identityQueries(), 1);
    EXPECT_EQ (first.statusQueries(), realMissLimit());
    EXPECT_EQ (second.identityQueries(), 1);

    // The first session's identity, then the second's, and the second looper's status,
    // which its session read.
    std::vector<std::string> heard;
    for (const auto& call : listener.calls())
        if (call.rfind ("version", 0) == 0 || call == "status")
            heard.push_back (call);
    EXPECT_EQ (heard, (std::vector<std::string> { "version First", "version Second", "status" }));
    EXPECT_EQ (listener.lastStatus().state[0], 4);
}

TEST_F (Discovery, APassWithoutAddressesSendsNothingAndClearsUseNetwork)
{
    std::atomic<int> passes { 0 };
    auto config = loopbackConfig (1);
    config.discoveryAddresses = [&] { ++passes; return std::vector<sockaddr_in> {}; };
    DiscoveryThread thread (config);
    thread.start();

    ASSERT_TRUE (wantNetworkUntil ([&] { return passes > 0; }));
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return ! useNetwork; }));
    ASSERT_TRUE (stopsWithin (thread, 10s));
}

TEST (InterfaceBroadcastAddresses, OnlyLoopbackInALoopbackOnlyNamespace)
{
    std::string why;
    if (! isPrivateNetwork (why))
        GTEST_SKIP() << why;

    // Loopback reports its own address as its other end; entries are not filtered by flags.
    for (const auto& a : interfaceBroadcastAddresses())
    {
        EXPECT_EQ (ntohl (a.sin_addr.s_addr) >> 24, 127u);
        EXPECT_EQ (a.sin_port, 0);
    }
}
