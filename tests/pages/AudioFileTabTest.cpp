/*
 * Checks the audio-file tab: its fixed layout, the session and file lists it builds from
 * deliveries on the link, the SysEx requests it queues on clicks and choices, and the per-track
 * file labels. Deliveries call every registered listener from the link thread, as the link would.
 * Each check follows settle(), after which the page shows what was delivered. drainQueue() returns
 * what the page queued to send, and hexText compares it as text.
 */
#include "AudioFileTab.h"
#include "PageTestSupport.h"

namespace
{
    using AudioFileTabTest = PageTest;

    // The lambda holds sessions by reference, so onLinkThread must have finished the call before
    // this returns.
    void deliverSessions (std::vector<int> sessions)
    {
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvSessionList (sessions); }); });
    }

    // Same as deliverSessions, for a session's file list; each value packs track * 65536 + index.
    void deliverFiles (std::vector<int> files)
    {
        onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvSessionFiles (files); }); });
    }

    TEST_F (AudioFileTabTest, LaysOutItsControlsAtFixedPlaces)
    {
        AudioFileTab page;
        // One size larger and one smaller than the controls' extent give the same bounds: the
        // layout does not follow the page's size.
        for (auto size : { juce::Point<int> (1000, 600), juce::Point<int> (300, 200) })
        {
            page.setSize (size.x, size.y);
            EXPECT_EQ (page.readSessionButton.getBounds(), juce::Rectangle<int> (20, 20, 125, 40));
            EXPECT_EQ (page.sessionCombo.getBounds(), juce::Rectangle<int> (20, 70, 125, 40));
            EXPECT_EQ (page.fileCombo.getBounds(), juce::Rectangle<int> (170, 70, 125, 40));
            for (int i = 0; i < 8; ++i)
            {
                // Rows step 50 pixels down from y 70, so button i sits at 70 + 50 * i (the eighth
                // at 420), with its label 150 pixels to the right.
                EXPECT_EQ (page.loadButtons[(size_t) i]->getBounds(), juce::Rectangle<int> (320, 70 + 50 * i, 125, 40));
                EXPECT_EQ (page.loadButtons[(size_t) i]->getButtonText(), "Load File To Track " + juce::String (i + 1));
                EXPECT_EQ (page.trackFileLabels[(size_t) i]->getBounds(), juce::Rectangle<int> (470, 70 + 50 * i, 125, 40));
                EXPECT_EQ (page.trackFileLabels[(size_t) i]->getText(), "");
            }
        }
        EXPECT_EQ (page.readSessionButton.getButtonText(), "Read Session List");
        EXPECT_EQ (page.readSessionButton.findColour (juce::TextButton::buttonColourId), juce::Colours::darkslateblue);
        // One read button, two combos, eight load buttons and eight labels make 19.
        EXPECT_EQ (page.getNumChildComponents(), 19);
        // The page registers itself as a link listener when it is constructed.
        EXPECT_TRUE (listeners.contains (&page));
    }

    TEST_F (AudioFileTabTest, SessionsAreSortedAndZeroHasNoItem)
    {
        AudioFileTab page;

        deliverSessions ({ 5, 2, 9 });
        settle();
        EXPECT_EQ (itemIds (page.sessionCombo), (std::vector<int> { 2, 5, 9 }));
        EXPECT_EQ (itemTexts (page.sessionCombo), (std::vector<std::string> { "2", "5", "9" }));

        // Session 0 is dropped wherever it comes in the list, while 16383, the largest value a
        // 14-bit pair holds, keeps its item.
        deliverSessions ({ 3, 0, 16383 });
        settle();
        EXPECT_EQ (itemIds (page.sessionCombo), (std::vector<int> { 3, 16383 }));

        // An empty list clears the combo, and clearing it queues no request.
        deliverSessions ({});
        settle();
        EXPECT_EQ (page.sessionCombo.getNumItems(), 0);
        EXPECT_TRUE (drainQueue().empty());
    }

    TEST_F (AudioFileTabTest, FilesAreListedByTrackThenIndex)
    {
        AudioFileTab page;

        // Ids are the packed values sorted ascending, hence by track and then index; the 0 entry
        // is dropped. The text unpacks the id: 2 * 65536 + 5 reads "Tr 2 - 5".
        deliverFiles ({ 2 * 65536 + 5, 0, 1 * 65536 + 7, 2 * 65536 + 1, 16383 * 65536 + 16383 });
        settle();
        EXPECT_EQ (itemIds (page.fileCombo), (std::vector<int> { 65536 + 7, 2 * 65536 + 1, 2 * 65536 + 5, 16383 * 65536 + 16383 }));
        const std::vector<std::string> texts { "Tr 1 - 7", "Tr 2 - 1", "Tr 2 - 5", "Tr 16383 - 16383" };
        EXPECT_EQ (itemTexts (page.fileCombo), texts);
        // fileEntryTexts mirrors the combo's texts, in the same order.
        EXPECT_EQ (page.fileEntryTexts, texts);

        // A value below 65536 is track 0 and keeps its item, since only the whole value 0 is
        // dropped; the new list replaces the old one.
        deliverFiles ({ 4 });
        settle();
        EXPECT_EQ (itemTexts (page.fileCombo), (std::vector<std::string> { "Tr 0 - 4" }));
        EXPECT_EQ (page.fileEntryTexts, (std::vector<std::string> { "Tr 0 - 4" }));
    }

    TEST_F (AudioFileTabTest, ChoosingASessionAsksForItsFiles)
    {
        AudioFileTab page;
        deliverSessions ({ 2, 300 });
        settle();

        page.sessionCombo.setSelectedId (300);
        settle();
        // Session 300 goes out as two 7-bit bytes: 300 = 2 * 128 + 44, giving 02 2C.
        EXPECT_EQ (hexText (drainQueue().at (0)), "F0 00 02 33 21 02 2C F7");

        // A new list clears the choice: the handler runs with nothing selected and queues nothing.
        deliverSessions ({ 2, 300 });
        settle();
        EXPECT_EQ (page.sessionCombo.getSelectedId(), 0);
        EXPECT_TRUE (drainQueue().empty());
    }

    TEST_F (AudioFileTabTest, ReadingTheSessionListQueuesOneRequestPerClick)
    {
        AudioFileTab page;
        page.readSessionButton.triggerClick();
        page.readSessionButton.triggerClick();
        settle();

        // Repeated clicks are not merged: two clicks queue two identical requests.
        const auto sent = drainQueue();
        ASSERT_EQ (sent.size(), 2u);
        EXPECT_EQ (hexText (sent[0]), "F0 00 02 33 1F F7");
        EXPECT_EQ (sent[1], sent[0]);
    }

    TEST_F (AudioFileTabTest, LoadingNeedsASessionAndAFileAndNamesTheButtonsTrack)
    {
        AudioFileTab page;
        deliverSessions ({ 7 });
        deliverFiles ({ 5 * 65536 + 130 });
        settle();

        // Load button 2 is clicked with neither combo chosen.
        page.loadButtons[2]->triggerClick();
        settle();
        EXPECT_TRUE (drainQueue().empty());  // nothing chosen

        page.sessionCombo.setSelectedId (7);
        settle();
        // Drops the file-list request that choosing the session queued.
        drainQueue();
        page.loadButtons[2]->triggerClick();
        settle();
        EXPECT_TRUE (drainQueue().empty());  // no file chosen

        page.fileCombo.setSelectedId (5 * 65536 + 130);
        page.loadButtons[2]->triggerClick();
        settle();
        // The index goes out as a pair, 130 = 1 * 128 + 2 giving 01 02, and the destination is the
        // button's position plus one.
        const auto sent = drainQueue();
        ASSERT_EQ (sent.size(), 1u);
        // Session 7, file track 5, index 130, destination track 3.
        EXPECT_EQ (hexText (sent[0]), "F0 00 02 33 23 00 07 05 01 02 03 F7");
    }

    TEST_F (AudioFileTabTest, TrackFileNamesGoToTheirTracksLabel)
    {
        AudioFileTab page;
        page.setSize (1000, 600);
        const auto deliver = [] (int track, std::string name)
        {
            onLinkThread ([&] { listeners.forEach ([&] (IPTarvexListener& l) { l.recvTrackFilename (track, name); }); });
        };

        // Tracks are numbered 1 to 8, so track 8 fills label 7, the last, at y 420.
        deliver (8, "loop.wav");
        deliver (1, "first.wav");
        settle();
        EXPECT_EQ (page.trackFileLabels[7]->getText(), "loop.wav");
        EXPECT_EQ (page.trackFileLabels[7]->getY(), 420);
        EXPECT_EQ (page.trackFileLabels[0]->getText(), "first.wav");

        // A later name replaces an earlier one; tracks 0, 9 and -1 lie outside 1..8 and change no
        // label.
        deliver (8, "other.wav");
        deliver (0, "none");
        deliver (9, "none");
        deliver (-1, "none");
        settle();
        EXPECT_EQ (page.trackFileLabels[7]->getText(), "other.wav");
        for (int i = 1; i < 7; ++i)
            EXPECT_EQ (page.trackFileLabels[(size_t) i]->getText(), "");
    }

    TEST_F (AudioFileTabTest, UpdatesPostedBeforeTheEndDoNothing)
    {
        // Held in a unique_ptr so that it can be destroyed while its updates are still pending.
        auto page = std::make_unique<AudioFileTab>();
        deliverSessions ({ 1, 2 });
        deliverFiles ({ 65537 });
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.recvTrackFilename (2, "x"); }); });

        // Destroying the page unregisters it. The test passes only if the settle that follows
        // completes with those updates still pending.
        page.reset();
        EXPECT_EQ (listeners.size(), 0u);
        settle();
    }
}
