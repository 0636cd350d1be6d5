#include "TickFixture.h"

using TransportTickTest = TickTest;

TEST_F (TransportTickTest, SilentMidiHandsOverToTheNetworkOnTheEleventhTick)
{
    for (int t = 1; t <= 10; ++t)
    {
        EXPECT_EQ (tick(), (Sent { identityRequest, deviceInfoRequest })) << "tick " << t;
        EXPECT_FALSE (useNetwork) << "tick " << t;
    }
    EXPECT_EQ (rk.midiSilence, 10);

    // The tick that hands over still sends its requests.
    EXPECT_EQ (tick(), (Sent { identityRequest, deviceInfoRequest }));
    EXPECT_TRUE (useNetwork);

    // Suspended: nothing is sent and nothing advances.
    const int progress = progressTick;
    const int silence = rk.midiSilence;
    EXPECT_EQ (ticks (25), Sent {});
    EXPECT_EQ (progressTick, progress);
    EXPECT_EQ (rk.midiSilence, silence);
}

TEST_F (TransportTickTest, SysexFromMidiRestartsTheCount)
{
    ticks (8);
    looperAnswers();
    EXPECT_EQ (rk.midiSilence, 0);

    ticks (10);
    EXPECT_FALSE (useNetwork);
    tick();
    EXPECT_TRUE (useNetwork);
}

TEST_F (TransportTickTest, EachNetworkPassThatFindsNothingGivesMidiOnePollingTick)
{
    ticks (11);
    ASSERT_TRUE (useNetwork);

    for (int pass = 0; pass < 3; ++pass)
    {
        useNetwork = false;  // the discovery pass ended without a looper
        EXPECT_EQ (tick(), (Sent { identityRequest, deviceInfoRequest })) << "pass " << pass;
        EXPECT_TRUE (useNetwork) << "pass " << pass;
        EXPECT_EQ (tick(), Sent {}) << "pass " << pass;
    }

    // With a looper known over MIDI, that one tick carries one queued message instead.
    identify();
    sysexQueue.push (hexBytes ("F0 00 02 33 07 03 F7"));
    sysexQueue.push (hexBytes ("F0 00 02 33 05 01 F7"));
    useNetwork = false;
    EXPECT_EQ (tick(), (Sent { "F0 00 02 33 07 03 F7" }));
    EXPECT_TRUE (useNetwork);
    EXPECT_EQ (sysexQueue.size(), 1u);
}

TEST_F (TransportTickTest, IdleLooperIsAskedForItsStatusOnEveryFifthTick)
{
    identify();

    for (int round = 0; round < 10; ++round)
    {
        EXPECT_EQ (ticks (4), Sent {}) << "round " << round;
        EXPECT_EQ (tick(), (Sent { statusRequest })) << "round " << round;
        EXPECT_FALSE (useNetwork) << "round " << round;
    }

    // Ten unanswered status requests: the next tick hands over.
    EXPECT_EQ (rk.midiSilence, 10);
    tick();
    EXPECT_TRUE (useNetwork);
}

TEST_F (TransportTickTest, AnsweredStatusRequestsKeepTheLinkOnMidi)
{
    identify();
    for (int t = 0; t < 200; ++t)
    {
        if (! tick().empty())
            looperAnswers();
    }
    EXPECT_FALSE (useNetwork);
}

TEST_F (TransportTickTest, QueueDrainsOneMessagePerTickWithoutStatusRequests)
{
    identify();
    readConfig();
    const auto expected = [] {
        Sent out;
        for (auto& m : drainQueue())
            out.push_back (hexText (m));
        return out;
    }();
    ASSERT_EQ (expected.size(), 52u);
    readConfig();

    for (int t = 0; t < 52; ++t)
    {
        EXPECT_EQ (tick(), (Sent { expected[(size_t) t] })) << "tick " << t + 1;
        looperAnswers();
    }
    EXPECT_TRUE (sysexQueue.empty());

    // Then the idle polling starts afresh.
    EXPECT_EQ (ticks (4), Sent {});
    EXPECT_EQ (tick(), (Sent { statusRequest }));
}

TEST_F (TransportTickTest, QueuedMessagesWaitUntilBothTextsAreKnown)
{
    const auto queued = hexBytes ("F0 00 02 33 1F F7");
    sysexQueue.push (queued);

    // Unidentified: the queue waits, even with the device information known.
    deviceInfo.set ("RK2 hardware");
    EXPECT_EQ (tick(), (Sent { identityRequest }));

    // Identified without device information: only that request, on every tick, and no
    // status request; the count runs until the network takes over.
    deviceInfo.set ({});
    looperId.set ("RK2 v1");
    rk.midiSilence = 0;
    for (int t = 1; t <= 10; ++t)
        EXPECT_EQ (tick(), (Sent { deviceInfoRequest })) << "tick " << t;
    EXPECT_FALSE (useNetwork);
    EXPECT_EQ (tick(), (Sent { deviceInfoRequest }));
    EXPECT_TRUE (useNetwork);
    EXPECT_EQ (sysexQueue.size(), 1u);
}

TEST_F (TransportTickTest, FirstContactReadsTheConfigurationOnceOnATenthTick)
{
    identify();
    host.versionText = true;

    for (int t = 1; t <= 9; ++t)
    {
        tick();
        looperAnswers();
    }
    EXPECT_TRUE (host.configNeeded);
    EXPECT_TRUE (sysexQueue.empty());

    // The tenth tick queues the read and already sends its first request.
    EXPECT_EQ (tick(), (Sent { "F0 00 02 33 0E 00 00 08 F7" }));
    EXPECT_FALSE (host.configNeeded);
    EXPECT_EQ (sysexQueue.size(), 51u);

    // Later tenth ticks only drain what that read queued.
    for (int t = 0; t < 30; ++t)
    {
        tick();
        looperAnswers();
    }
    EXPECT_EQ (sysexQueue.size(), 21u);
}

TEST_F (TransportTickTest, ConfigurationWaitsForAVersionText)
{
    identify();
    for (int t = 0; t < 30; ++t)
    {
        tick();
        looperAnswers();
    }
    EXPECT_TRUE (host.configNeeded);
    EXPECT_TRUE (sysexQueue.empty());

    host.versionText = true;
    ticks (10);
    EXPECT_FALSE (host.configNeeded);
}

TEST_F (TransportTickTest, SuspendedTickShowsNothing)
{
    rk.upgradeDone = true;
    looperId.set ("RK2 v1");
    useNetwork = true;
    progressTick = 9;
    statusPollDivider = 2;

    EXPECT_EQ (ticks (20), Sent {});
    EXPECT_TRUE (host.texts.empty());
    EXPECT_EQ (progressTick, 9);
    EXPECT_EQ (statusPollDivider, 2);
    EXPECT_TRUE (rk.upgradeDone);
    EXPECT_EQ (looperId.get(), "RK2 v1");
}
