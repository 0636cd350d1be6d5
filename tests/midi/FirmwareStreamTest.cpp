#include "TickFixture.h"

namespace
{
    // A MIDI upload of `image` is pending, as the firmware choice leaves it.
    void storeMidiImage (RKMIDI& rk, const std::string& hex)
    {
        upgradeViaMidi = true;
        storeUpgradeImage (hexBytes (hex));
        rk.restartUpload();
    }

    // n bytes: F0, n - 2 data bytes, F7.
    std::string messageOfSize (int n, int fill)
    {
        SysexMessage m ((size_t) n, (unsigned char) fill);
        m.front() = 0xF0;
        m.back() = 0xF7;
        return hexText (m);
    }
}

using FirmwareStreamTest = TickTest;

TEST_F (FirmwareStreamTest, ImageGoesOutOneMessagePerTickAndItsEndIsShownOnTheTenthTick)
{
    identify();
    sysexQueue.push (hexBytes ("F0 00 02 33 1F F7"));
    storeMidiImage (rk, "F0 01 F7 F0 02 03 F7");

    EXPECT_EQ (tick(), (Sent { "F0 01 F7" }));
    EXPECT_EQ (tick(), (Sent { "F0 02 03 F7" }));
    EXPECT_EQ (rk.midiSilence, 0);

    // No bytes remain: the upload ends, sending nothing.
    EXPECT_EQ (tick(), Sent {});
    EXPECT_EQ (upgradeLength, 0);
    EXPECT_EQ (rk.upgradePos, 0);
    EXPECT_TRUE (rk.upgradeDone);
    EXPECT_EQ (sysexQueue.size(), 1u);  // nothing else went out during the upload

    // Ticks 4 to 9 carry on as before; the tenth shows the end and forgets the looper,
    // which restarts the identity requests at once.
    ticks (6);
    EXPECT_TRUE (host.texts.empty());
    EXPECT_EQ (looperId.get(), "RK2 v1");
    EXPECT_EQ (tick(), (Sent { identityRequest }));
    EXPECT_EQ (host.texts, (std::vector<std::string> { "Upgrade done." }));
    EXPECT_EQ (looperId.get(), "");
    EXPECT_FALSE (rk.upgradeDone);

    EXPECT_EQ (tick(), (Sent { identityRequest }));
}

TEST_F (FirmwareStreamTest, MalformedImageEndsTheUploadWhereItBreaks)
{
    struct Case
    {
        const char* image;
        int length;  // 0: the image's own length
        Sent sent;
    };

    const Case cases[] = {
        { "F0 01 F7 F0 F7", 0, { "F0 01 F7" } },         // two bytes left: not sent
        { "F0 01 F7 F0 02 03", 0, { "F0 01 F7" } },      // last message without F7
        { "01 F0 01 F7", 0, {} },                         // does not begin with F0
        { "F0 01 F7 00 F0 02 F7", 0, { "F0 01 F7" } },   // a gap between messages
        { "F0 01 F7 F0 02 F7", 5, { "F0 01 F7" } },      // only the first `length` bytes count
        { "F0 01 F7 F0 02", 1000, { "F0 01 F7" } },      // a length beyond the image reads nothing past it
        { "F0 F7 F7 01", 0, { "F0 F7" } },                // the message ends at the first F7
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.image);
        resetLinkState();
        identify();
        rk.upgradeDone = false;
        progressTick = 1;  // keeps the end report out of these ticks

        storeMidiImage (rk, c.image);
        if (c.length != 0)
            upgradeLength = c.length;

        const auto sent = ticks (5);
        EXPECT_EQ (sent, c.sent);
        EXPECT_EQ (upgradeLength, 0);
        EXPECT_EQ (rk.upgradePos, 0);
        EXPECT_TRUE (rk.upgradeDone);
    }

    host.texts.clear();
    ticks (5);
    EXPECT_EQ (host.texts, (std::vector<std::string> { "Upgrade done." }));
}

TEST_F (FirmwareStreamTest, ProgressIsShownOnEveryTenthTick)
{
    // 2000 bytes in 19 messages: the last one goes out on tick 19, so the end tick is a
    // tenth tick and shows the full image before the upload ends.
    std::string image;
    for (int i = 0; i < 18; ++i)
        image += messageOfSize (100, i) + " ";
    image += messageOfSize (200, 0x55);
    storeMidiImage (rk, image);
    ASSERT_EQ (upgradeLength, 2000);

    ticks (10);
    EXPECT_EQ (host.texts, (std::vector<std::string> { "Upgrade 45% complete," }));
    ticks (10);
    EXPECT_EQ (host.texts.back(), "Upgrade 100% complete,");
    EXPECT_TRUE (rk.upgradeDone);
    ticks (10);
    EXPECT_EQ (host.texts.back(), "Upgrade done.");
    EXPECT_EQ (host.texts.size(), 3u);
}

TEST_F (FirmwareStreamTest, ProgressTextFollowsThePosition)
{
    struct Case
    {
        int position;
        const char* text;
        bool looperForgotten;
    };

    // A position past the image's end (only a leftover from an earlier upload can be
    // there) reads as the end when it gives exactly 101.
    const Case cases[] = {
        { 0, "Upgrade 0% complete,", false },
        { 999, "Upgrade 49% complete,", false },
        { 1999, "Upgrade 99% complete,", false },
        { 2000, "Upgrade 100% complete,", false },
        { 2020, "Upgrade done.", true },
        { 2040, "Upgrade 102% complete,", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        resetLinkState();
        looperId.set ("RK2 v1");
        host.texts.clear();

        // A network image waits: the MIDI position is shown, nothing streams.
        storeUpgradeImage (SysexMessage (2000, 0));
        rk.upgradePos = c.position;
        progressTick = 9;
        tick();

        EXPECT_EQ (host.texts, (std::vector<std::string> { c.text }));
        EXPECT_EQ (looperId.get().empty(), c.looperForgotten);
        EXPECT_EQ (upgradeLength, 2000);
    }
}

TEST_F (FirmwareStreamTest, WaitingNetworkImageLeavesTheMidiPollingAlone)
{
    storeUpgradeImage (hexBytes ("F0 01 F7"));
    rk.restartUpload();

    for (int t = 1; t <= 9; ++t)
        EXPECT_EQ (tick(), (Sent { identityRequest, deviceInfoRequest }));
    EXPECT_EQ (tick(), (Sent { identityRequest, deviceInfoRequest }));
    EXPECT_EQ (host.texts, (std::vector<std::string> { "Upgrade 0% complete," }));
    EXPECT_EQ (upgradeLength, 3);
}

TEST_F (FirmwareStreamTest, UploadStartedDuringSilencePausesForTheNetworkPass)
{
    ticks (10);
    ASSERT_EQ (rk.midiSilence, 10);
    storeMidiImage (rk, "F0 01 F7 F0 02 03 F7");

    EXPECT_EQ (tick(), (Sent { "F0 01 F7" }));
    EXPECT_TRUE (useNetwork);
    EXPECT_EQ (ticks (5), Sent {});

    // The pass found nothing: the stream resumes where it stopped.
    useNetwork = false;
    EXPECT_EQ (tick(), (Sent { "F0 02 03 F7" }));
    EXPECT_FALSE (useNetwork);
}

TEST_F (FirmwareStreamTest, NewImageStartsAtItsFirstByteAfterAnInterruptedUpload)
{
    ticks (10);
    storeMidiImage (rk, "F0 01 F7 F0 02 03 F7");
    EXPECT_EQ (tick(), (Sent { "F0 01 F7" }));
    ASSERT_TRUE (useNetwork);

    // A network looper took the image: its transfer ends the pending upload.
    upgradeLength = 0;
    useNetwork = false;
    looperAnswers();

    // The next image starts from its beginning, not from where the last one stopped.
    storeMidiImage (rk, "F0 11 12 F7 F0 13 F7");
    EXPECT_EQ (tick(), (Sent { "F0 11 12 F7" }));
    EXPECT_EQ (tick(), (Sent { "F0 13 F7" }));
    EXPECT_EQ (tick(), Sent {});
    EXPECT_TRUE (rk.upgradeDone);
}

TEST_F (FirmwareStreamTest, NewImageAfterAFullyStreamedOneShowsItsOwnProgress)
{
    // An image streamed to its very end, then taken over by the network before the end
    // tick: the position stands at that image's length, past the end of a shorter one.
    identify();
    std::string first;
    for (int i = 0; i < 20; ++i)
        first += messageOfSize (101, i) + " ";
    storeMidiImage (rk, first);
    EXPECT_EQ (ticks (20).size(), 20u);
    ASSERT_EQ (rk.upgradePos, 2020);
    upgradeLength = 0;

    std::string second;
    for (int i = 0; i < 20; ++i)
        second += messageOfSize (100, i) + " ";
    storeMidiImage (rk, second);
    progressTick = 1;
    host.texts.clear();

    const auto sent = ticks (9);
    ASSERT_EQ (sent.size(), 9u);
    EXPECT_EQ (sent.front(), messageOfSize (100, 0));
    EXPECT_EQ (host.texts, (std::vector<std::string> { "Upgrade 40% complete," }));
    EXPECT_EQ (looperId.get(), "RK2 v1");
    EXPECT_FALSE (rk.upgradeDone);
}
