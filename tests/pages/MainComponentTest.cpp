/*
 * Tests MainComponent as a whole page: the texts and bounds of its controls, the separator lines
 * it paints, how status, version and upgrade-progress reports reach its labels, when it queues the
 * 52-message configuration read, and how it leaves the shared listener list. Reports arrive the
 * way the link sends them, by walking listeners from a link thread through onLinkThread, and the
 * labels change only after settle(), as the status test shows. drainQueue returns and empties what
 * the page queued to send, so each test counts exactly the messages its own steps caused.
 */
#include "PageTestSupport.h"
#include "RK2EffectsTab.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    using MainComponentTest = PageTest;

    // The texts of track `track`'s column from top to bottom, as the screen shows them.
    std::vector<std::string> columnOnScreen (MainComponent& page, int track)
    {
        // trackLabels holds rows of labels, one per track, so taking index track from every row
        // gives that track's column.
        std::vector<juce::Label*> column;
        for (auto& row : page.trackLabels)
            column.push_back (row[(size_t) track].get());
        // Sorted by y, the texts come in screen order whatever the order of the rows in
        // trackLabels.
        std::sort (column.begin(), column.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });

        std::vector<std::string> texts;
        for (auto* label : column)
            texts.push_back (label->getText().toStdString());
        return texts;
    }

    // Lavender, give or take the rounding of premultiplied alpha.
    bool isLavender (juce::Colour c)
    {
        const auto l = juce::Colours::lavender;
        // Each channel may be off by 2 and alpha must be at least 250, as blending on a cleared
        // ARGB image can round.
        return std::abs (c.getRed() - l.getRed()) <= 2 && std::abs (c.getGreen() - l.getGreen()) <= 2
            && std::abs (c.getBlue() - l.getBlue()) <= 2 && c.getAlpha() >= 250;
    }

    void deliverStatus (IPLooperStatus status)
    {
        // Calls recvStatus on every registered listener from the link thread, as the link would.
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvStatus (status); }); });
    }

    void deliverVersion (const std::string& text)
    {
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvVersion (text); }); });
    }

    TEST_F (MainComponentTest, BeforeAnyReportTheGridAndVersionShowTheirStartTexts)
    {
        MainComponent page (quietLink());
        page.setSize (1000, 650);

        EXPECT_EQ (page.versionLabel.getText(), "No RK connected");
        for (int track = 0; track < 8; ++track)
        {
            // Seven rows per column: the title, the state and five values, all at their start
            // texts.
            const std::vector<std::string> expected { "Track " + std::to_string (track + 1), "empty", "0", "0", "0", "100", "0" };
            EXPECT_EQ (columnOnScreen (page, track), expected) << track;
            for (auto& row : page.trackLabels)
            {
                EXPECT_EQ (row[(size_t) track]->getJustificationType(), juce::Justification::topRight);
                // Track columns are 100 pixels apart from x 20, so track 3 sits at 320.
                EXPECT_EQ (row[(size_t) track]->getX(), 20 + 100 * track);
            }
        }
        // Constructing the page registers it, and it alone, as a listener.
        EXPECT_EQ (registeredListeners(), std::vector<IPTarvexListener*> { &page });
    }

    TEST_F (MainComponentTest, ControlsSitAtTheirBoundsWhateverThePageSize)
    {
        MainComponent page (quietLink());
        struct Case { juce::Component* c; juce::Rectangle<int> bounds; };
        const Case cases[] = {
            { &page.readButton, { 20, 20, 110, 40 } },          { &page.upgradeButton, { 140, 20, 110, 40 } },
            { &page.saveButton, { 260, 20, 110, 40 } },         { &page.loadButton, { 380, 20, 110, 40 } },
            { &page.versionLabel, { 20, 70, 250, 30 } },        { &page.midiButtonLabel, { 20, 270, 100, 40 } },
            { &page.messageTypeCombo, { 120, 270, 100, 40 } },  { &page.messageNumberCombo, { 220, 270, 100, 40 } },
            { &page.functionLabels[3], { 375, 310, 125, 30 } }, { &page.functionCombos[7], { 875, 340, 125, 40 } },
            { &page.brightnessLabel, { 20, 460, 125, 30 } },    { &page.midiChannelLabel, { 270, 460, 125, 30 } },
            { &page.midiInClockCombo, { 395, 490, 125, 40 } },  { &page.noiseGateCombo, { 645, 490, 125, 40 } },
            { &page.controllerFuncLabel, { 20, 380, 125, 30 } }, { &page.controllerMaxCombo, { 290, 410, 125, 40 } },
            { page.trackLabels[4][2].get(), { 220, 210, 100, 30 } },
        };

        // The same bounds at the usual size, at one smaller than the controls' extent and at one
        // larger: the layout is fixed, not scaled.
        for (auto size : { juce::Point<int> (1000, 650), juce::Point<int> (400, 300), juce::Point<int> (1600, 1000) })
        {
            page.setSize (size.x, size.y);
            for (const auto& c : cases)
                EXPECT_EQ (c.c->getBounds(), c.bounds) << c.c->getName() << " at " << size.x;
        }

        for (auto* b : { &page.readButton, &page.upgradeButton, &page.saveButton, &page.loadButton })
            EXPECT_EQ (b->findColour (juce::TextButton::buttonColourId), juce::Colours::darkslateblue);
    }

    TEST_F (MainComponentTest, ControlsCarryTheirNamesAndItems)
    {
        MainComponent page (quietLink());

        EXPECT_EQ (page.messageTypeCombo.getName(), "MIDIMessageType");
        EXPECT_EQ (page.messageNumberCombo.getName(), "MIDIMessageType");
        EXPECT_EQ (itemTexts (page.messageTypeCombo), (std::vector<std::string> { "Pgm Change", "CC", "Note" }));
        EXPECT_EQ (page.messageNumberCombo.getNumItems(), 128);
        EXPECT_EQ (page.messageNumberCombo.getItemText (127), "127");
        // Item ids run one above their index, so item 127 shows "127" with id 128.
        EXPECT_EQ (page.messageNumberCombo.getItemId (127), 128);

        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ (page.functionLabels[i].getComponentID(), "FunctionLabel" + juce::String (i));
            EXPECT_EQ (page.functionLabels[i].getText(), "Function " + juce::String (i + 1));
            EXPECT_EQ (page.functionCombos[i].getNumItems(), 147);
            EXPECT_EQ (page.functionCombos[i].getItemId (0), 30001);
        }

        EXPECT_EQ (page.controllerFuncCombo.getNumItems(), 29);
        EXPECT_EQ (page.controllerFuncCombo.getItemId (0), 1000);
        EXPECT_EQ (page.controllerFuncCombo.getItemText (3), "Track 1 Volume");
        EXPECT_EQ (page.controllerFuncCombo.getItemText (28), "Track 8 Pan");
        EXPECT_EQ (page.controllerFuncCombo.getItemId (28), 28);
        EXPECT_EQ (page.controllerMinCombo.getNumItems(), 128);

        EXPECT_EQ (page.brightnessLabel.getName(), "Brightness Label");
        EXPECT_EQ (page.brightnessLabel.getText(), "RK2 Display Brightness");
        EXPECT_EQ (page.noiseGateCombo.getName(), "Noise Gate Cmb");
        EXPECT_EQ (itemTexts (page.noiseGateCombo), (std::vector<std::string> { "Off", "9", "10", "11", "12" }));
        EXPECT_EQ (itemTexts (page.midiOutClockCombo), (std::vector<std::string> { "Off", "On" }));
        EXPECT_EQ (page.midiChannelCombo.getItemText (15), "16");
    }

    TEST_F (MainComponentTest, SeparatorLinesSpanThePageWidth)
    {
        MainComponent page (quietLink());
        for (int width : { 1000, 1400 })
        {
            page.setSize (width, 650);
            // Cleared to transparent, so any coloured pixel comes from paint.
            juce::Image image (juce::Image::ARGB, width, 650, true);
            juce::Graphics g (image);
            page.paint (g);

            // Three separator rows, checked at the left edge, the middle and the last column, at
            // both widths.
            for (int y : { 266, 454, 534 })
                for (int x : { 0, width / 2, width - 1 })
                    EXPECT_TRUE (isLavender (image.getPixelAt (x, y))) << x << "," << y;

            // A pixel between the lines stays transparent: paint draws lines, not a background.
            EXPECT_TRUE (image.getPixelAt (width / 2, 300).isTransparent());
        }
    }

    TEST_F (MainComponentTest, AStatusReportRewritesAllEightColumns)
    {
        MainComponent page (quietLink());
        page.setSize (1000, 650);

        IPLooperStatus s;
        s.trackCount = 4;
        // Codes 6, 255 and -1 lie outside 0 to 5 and are stored as 0, so they show as "empty".
        s.state[0] = 1; s.state[1] = 6; s.state[2] = 255; s.state[3] = -1;
        s.position[0] = 72000; s.length[0] = -100;
        s.position[1] = 12000; s.length[1] = 36000;
        s.feedback[0] = 100; s.level[0] = -3; s.pan[0] = 64;
        deliverStatus (s);
        EXPECT_EQ (columnOnScreen (page, 0)[1], "empty");  // nothing shown off the message thread
        settle();

        // Positions and lengths show with one decimal, and a small negative length as "-0.0".
        EXPECT_EQ (columnOnScreen (page, 0), (std::vector<std::string> { "Track 1", "recording", "1.5", "-0.0", "-3", "100", "64" }));
        EXPECT_EQ (columnOnScreen (page, 1), (std::vector<std::string> { "Track 2", "empty", "0.2", "0.8", "0", "0", "0" }));
        // Tracks past trackCount show zeros, with "0.0" for position and length.
        for (int track = 4; track < 8; ++track)
            EXPECT_EQ (columnOnScreen (page, track),
                       (std::vector<std::string> { "Track " + std::to_string (track + 1), "empty", "0.0", "0.0", "0", "0", "0" }));

        // Codes outside 0 to 5 are kept as 0.
        EXPECT_EQ (page.lastStatus.state[0], 1);
        for (int track = 1; track < 4; ++track)
            EXPECT_EQ (page.lastStatus.state[track], 0) << track;
        EXPECT_EQ (page.lastStatus.position[0], 72000);
        EXPECT_EQ (page.lastStatus.trackCount, 4);
        // A status report makes the page send nothing.
        EXPECT_TRUE (drainQueue().empty());
    }

    TEST_F (MainComponentTest, TheFirstIdentificationReadsTheConfigurationOnce)
    {
        MainComponent page (quietLink());

        deliverVersion ("RK2 1.0");
        // The first identification queues the whole configuration read and sets configRequested.
        EXPECT_EQ (drainQueue().size(), 52u);
        EXPECT_TRUE (configRequested);
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "RK2 1.0");

        deliverVersion ("RK2 1.1");
        // A later identification only updates the label, queuing nothing.
        EXPECT_TRUE (drainQueue().empty());
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "RK2 1.1");
    }

    TEST_F (MainComponentTest, TwoTransportsIdentifyingAtOnceReadTheConfigurationOnce)
    {
        MainComponent page (quietLink());
        // Both transports identify at the same moment; exactly 52 messages must still come out,
        // one read, not two.
        std::thread midi ([&] { page.recvVersion ("over MIDI"); });
        std::thread network ([&] { page.recvVersion ("over the network"); });
        midi.join();
        network.join();

        EXPECT_EQ (drainQueue().size(), 52u);
        settle();
    }

    TEST_F (MainComponentTest, TheTickReadsTheConfigurationOnceTheLooperIsKnown)
    {
        MainComponent page (quietLink());

        // Without an identification the tick never asks.
        for (int i = 0; i < 10; ++i)
            page.timerCallback();
        EXPECT_TRUE (drainQueue().empty());

        resetLinkState();
        MainComponent identified (quietLink());
        identified.recvVersion ("RK2");
        // Drops the read the identification itself queued, so the 52 counted below come from the
        // tick.
        drainQueue();
        settle();

        // The first progress block after the identification (every tenth tick) asks once.
        for (int i = 0; i < 9; ++i)
            identified.timerCallback();
        EXPECT_TRUE (drainQueue().empty());
        identified.timerCallback();
        EXPECT_EQ (drainQueue().size(), 52u);
    }

    TEST_F (MainComponentTest, TheTickWritesTheMidiUploadsEndIntoTheVersionLabel)
    {
        MainComponent page (quietLink());
        upgradeViaMidi = true;
        // An image of one three-byte message, streamed over MIDI by the ticks.
        storeUpgradeImage (hexBytes ("F0 01 F7"));

        // One message, the end of the image, and the end report at the tenth tick.
        for (int i = 0; i < 10; ++i)
            page.timerCallback();
        EXPECT_EQ (page.versionLabel.getText(), "Upgrade done.");
        EXPECT_EQ (upgradeLength, 0);
    }

    TEST_F (MainComponentTest, UpgradeProgressAndItsEndShowUntilTheNextIdentification)
    {
        MainComponent page (quietLink());

        // Progress reports come from the link thread and show as a percentage.
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.upgradeProgress (37); }); });
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "Upgrade 37% complete");

        // A transfer that ended without delivering the whole image.
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.upgradeProgress (upgradeFailed); }); });
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "Upgrade failed.");

        // One whose every block went out but whose last ACK never came is no failure.
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.upgradeProgress (99); }); });
        // 99 followed by upgradeUnconfirmed shows the unconfirmed text, not the failure text.
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.upgradeProgress (upgradeUnconfirmed); }); });
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "Upgrade sent; the looper did not confirm it.");

        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.upgradeProgress (0); }); });
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "Upgrade 0% complete");

        // An identification replaces whatever upgrade text was shown.
        deliverVersion ("RK2");
        settle();
        EXPECT_EQ (page.versionLabel.getText(), "RK2");
    }

    TEST_F (MainComponentTest, EveryReadFromRKClickQueuesTheWholeRead)
    {
        MainComponent page (quietLink());
        page.readButton.triggerClick();
        page.readButton.triggerClick();
        settle();

        const auto sent = drainQueue();
        // Two clicks queue two full reads of 52 messages each, the second starting like the first,
        // and the button stays enabled, so a click is never blocked by a read still pending.
        ASSERT_EQ (sent.size(), 104u);
        EXPECT_EQ (hexText (sent[0]), "F0 00 02 33 0E 00 00 08 F7");
        EXPECT_EQ (hexText (sent[51]), "F0 00 02 33 11 F7");
        EXPECT_EQ (sent[52], sent[0]);
        EXPECT_TRUE (page.readButton.isEnabled());
    }

    TEST_F (MainComponentTest, EffectsAreZeroUntilReportedAndFollowTheRK2PagesEcho)
    {
        MainComponent main (quietLink());
        RK2EffectsTab rk2;
        // Listeners are registered in the order the pages were built.
        EXPECT_EQ (registeredListeners(), (std::vector<IPTarvexListener*> { &main, &rk2 }));
        for (auto& row : main.effects.get().rows)
            for (int v : row)
                EXPECT_EQ (v, 0);

        // A report with a slot as 7F 7F: the copy first holds 16383, then the echo's -1.
        EffectTable report;
        for (int k = 0; k < 16; ++k)
            report.rows[k / 8][k % 8] = k + 1;
        report.rows[0][2] = 16383;
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvRK2Effects (report.rows); }); });
        // The copy is updated on the link thread at once, before the echo.
        EXPECT_EQ (main.effects.get().rows[0][2], 16383);
        settle();
        EXPECT_EQ (main.effects.get().rows[0][2], -1);
        // The echo is the one message the report caused.
        EXPECT_EQ (drainQueue().size(), 1u);

        // Combo 12 is row 1, column 4; id 61 stores the value 60 there, one below the id.
        rk2.effectCombos[12].setSelectedId (61);
        settle();
        EXPECT_EQ (main.effects.get().rows[1][4], 60);
        const auto mine = rk2.effects.get();
        const auto copy = main.effects.get();
        // After the echo both pages hold the same 16 values.
        EXPECT_TRUE (std::equal (&mine.rows[0][0], &mine.rows[0][0] + 16, &copy.rows[0][0]));
    }

    TEST_F (MainComponentTest, ListenerCallsRacingTheDestructionNeverReachADeadPage)
    {
        auto page = std::make_unique<MainComponent> (quietLink());

        // A bounded burst of walks, the page destroyed while it runs.
        std::atomic<int> walks { 0 };
        // Walks the list 2000 times, calling the three report methods on each listener, as a busy
        // link would.
        std::thread link ([&]
        {
            IPLooperStatus s;
            s.state[0] = 2;
            for (int i = 0; i < 2000; ++i)
            {
                listeners.forEach ([&] (IPTarvexListener& l) { l.recvStatus (s); l.recvVersion ("RK2"); l.upgradeProgress (5); });
                ++walks;
            }
        });

        // Waits for the first walk, so the destruction overlaps walks still running.
        while (walks == 0)
            std::this_thread::yield();
        page.reset();
        // The destructor has taken the page off the list before returning.
        EXPECT_EQ (listeners.size(), 0u);
        link.join();
        // Runs anything a walk posted after the page was gone; none of it may reach the destroyed
        // page.
        settle();  // whatever was posted finds no page
    }

    TEST_F (MainComponentTest, StoppingTheLinkIsFinalAndRepeatable)
    {
        MainComponent page (quietLink());
        // A second stopLink must do nothing harmful; the timer stays stopped.
        page.stopLink();
        page.stopLink();
        EXPECT_FALSE (page.isTimerRunning());
        EXPECT_TRUE (listeners.contains (&page));  // leaving is the destructor's job
    }
}
