#include "NetworkNamespace.h"
#include "PageTestSupport.h"
#include "ScriptedLooper.h"
#include "TabsComponent.h"

#include <chrono>

namespace
{
    using namespace std::chrono_literals;

    using NamespaceLooperTest = PageTest;

    // The pages, with the real discovery thread and the real transport tick, find a looper
    // on the far side of a veth pair once MIDI has stayed silent, and show it.
    TEST_F (NamespaceLooperTest, FindsTheLooperOverTheNetworkAndShowsIt)
    {
        std::string why;
        if (! isPrivateNetwork (why))
            GTEST_SKIP() << why;

        PeerNamespace peer;
        ASSERT_TRUE (peer.valid());
        VethPair veth (peer, "tvxsys", "10.215.0.1", "tvxlooper", "10.215.0.2");
        ASSERT_TRUE (veth.valid()) << veth.error();

        StatusDatagramFields fields;
        fields.state[2] = 4;
        fields.position[2] = 72000;
        LooperScript script;
        script.identityReply = textBytes ("<id>RK2 over the network</id>");
        script.statusReply = encodeStatusDatagram (fields);
        script.deviceInfoReply = hexBytes ("F0 00 02 33 1A 52 4B 32 F7");

        // At the real ports on any address, as a looper listens, so that it hears the broadcast.
        auto looper = peer.run ([&] { return std::make_unique<ScriptedLooper> (script, "0.0.0.0", 5667, 4069); });
        ASSERT_TRUE (looper->valid());

        // No MIDI device, so the tick hands the link to the network after ten silent ticks;
        // the real ports and interface list, with short idle waits.
        auto options = quietLink();
        options.startDiscovery = true;
        options.runTransportTimer = true;
        options.network.idleCheckInterval = 20ms;
        options.network.passStartDelay = 20ms;
        TabsComponent tabs (options);
        auto& main = tabs.mainComponent;

        ASSERT_TRUE (runUntil ([&]
        {
            return main.versionLabel.getText() == "RK2 over the network"
                && tabs.pluginTab.versionLabel.getText() == "RK2 over the network"
                && main.trackLabels[1][2]->getText() == "playing";
        }, 30000)) << main.versionLabel.getText() << " / " << main.trackLabels[1][2]->getText();
        EXPECT_EQ (main.trackLabels[2][2]->getText(), "1.5");

        // The first identification read the configuration, and the session carried it over.
        ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return looper->sysexReceived().size() >= 52; }));
        EXPECT_EQ (hexText (looper->sysexReceived().front()), "F0 00 02 33 0E 00 00 08 F7");

        tabs.stopLink();
        looper.reset();
    }
}
