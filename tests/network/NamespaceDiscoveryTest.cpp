#include "NamespaceTestSupport.h"

#include <arpa/inet.h>

namespace
{
    std::string dotted (const sockaddr_in& a)
    {
        char text[INET_ADDRSTRLEN] {};
        inet_ntop (AF_INET, &a.sin_addr, text, sizeof text);
        return text;
    }
}

using NamespaceDiscovery = LinkStateTest;

TEST_F (NamespaceDiscovery, FindsALooperByBroadcastAndHoldsTheSession)
{
    REQUIRE_PRIVATE_NETWORK();
    VethLink link (213);
    ASSERT_TRUE (link.peer.valid());
    ASSERT_TRUE (link.veth.valid()) << link.veth.error();

    // The interface list holds the veth's broadcast address; whatever else it holds is
    // loopback.
    bool listed = false;
    for (const auto& a : interfaceBroadcastAddresses())
    {
        listed = listed || dotted (a) == link.broadcast;
        EXPECT_TRUE (dotted (a) == link.broadcast || dotted (a).rfind ("127.", 0) == 0) << dotted (a);
    }
    EXPECT_TRUE (listed);

    StatusDatagramFields fields;
    fields.state[1] = 4;
    fields.length[1] = 480000;
    fields.selected[1] = 1;
    LooperScript script;
    script.identityReply = textBytes ("<id>RK2 on veth</id>");
    script.statusReply = encodeStatusDatagram (fields);
    script.deviceInfoReply = hexBytes ("F0 00 02 33 1A 52 4B 32 F7");

    // Bound to any address at the real ports, as a looper is, so that it hears the broadcast.
    auto looper = link.peer.run ([&] { return std::make_unique<ScriptedLooper> (script, "0.0.0.0", 5667, 4069); });
    ASSERT_TRUE (looper->valid());

    RecordingListener listener;
    ScopedListener registration (listener);

    // The real ports and the real interface list; only the idle waits are shortened.
    NetworkConfig config;
    config.idleCheckInterval = 20ms;
    config.passStartDelay = 20ms;
    DiscoveryThread thread (config);
    thread.start();

    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { useNetwork = true; return countCalls (listener, "status") >= 3; }));
    EXPECT_EQ (callsStartingWith (listener, "version"), std::vector<std::string> { "version RK2 on veth" });
    EXPECT_EQ (listener.lastStatus().state[1], 4);
    EXPECT_EQ (listener.lastStatus().length[1], 480000);
    EXPECT_EQ (listener.lastStatus().selectedTrack, 1);
    EXPECT_EQ (deviceInfo.get(), "RK2");

    const auto received = looper->received();
    ASSERT_FALSE (received.empty());
    EXPECT_EQ (received.front().fromAddress(), link.hereAddress);

    // A firmware image chosen during the session goes over the same link.
    const auto image = testImage (5000);
    storeUpgradeImage (image);
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper->upgradeComplete() && upgradeLength == 0; }));
    EXPECT_EQ (looper->upgradeBytes(), image);
    EXPECT_EQ (callsStartingWith (listener, "progress").back(), "progress 100");

    thread.stop();
    looper.reset();
}
