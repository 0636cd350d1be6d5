/*
 * Checks four things about TabsComponent: it builds its four pages as tabs of one container, each
 * page is registered as a link listener in build order, the pages are laid out again on resize,
 * and shutting down leaves no page registered. The shutdown case runs while another thread is
 * still calling the listeners. The fixture's listeners registry is the shared point that both the
 * pages and the test's link thread go through.
 */
#include "PageTestSupport.h"
#include "TabsComponent.h"

#include <atomic>
#include <thread>

namespace
{
    using TabsComponentTest = PageTest;

    TEST_F (TabsComponentTest, ShowsTheFourPagesInTabsOfOneColour)
    {
        TabsComponent tabs (quietLink());

        EXPECT_EQ (tabs.getWidth(), 1000);
        EXPECT_EQ (tabs.getHeight(), 650);
        EXPECT_EQ (tabs.getTitle(), "Tarvex Configure");
        EXPECT_EQ (tabs.getDescription(), "A Utility To Configure Tarvex Software or Hardware");
        EXPECT_EQ (tabs.tabs.getTitle(), "Categories");
        EXPECT_EQ (tabs.tabs.getOrientation(), juce::TabbedButtonBar::TabsAtTop);

        const juce::StringArray names { "Main", "RK2 Effects", "Audio Files", "RaspberryPi and Plugins" };
        EXPECT_EQ (tabs.tabs.getTabNames(), names);

        const juce::Component* pages[] = { &tabs.mainComponent, &tabs.rk2EffectsTab, &tabs.audioFileTab, &tabs.pluginTab };
        // Every tab must share this colour, a tenth darker than the window background of the
        // current look and feel.
        const auto colour = tabs.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.1f);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (tabs.tabs.getTabContentComponent (i), pages[i]);
            EXPECT_EQ (tabs.tabs.getTabBackgroundColour (i), colour);
        }

        EXPECT_EQ (tabs.tabs.getCurrentTabIndex(), 0);
        EXPECT_EQ (tabs.tabs.getBounds(), juce::Rectangle<int> (0, 0, 1000, 650));
        // isShowing also requires the component to be on the desktop, so visibility alone is
        // accepted here.
        EXPECT_TRUE (tabs.mainComponent.isShowing() || tabs.mainComponent.isVisible());
    }

    TEST_F (TabsComponentTest, PagesListenInTheOrderTheyAreBuilt)
    {
        TabsComponent tabs (quietLink());
        EXPECT_EQ (registeredListeners(), (std::vector<IPTarvexListener*> {
                       &tabs.mainComponent, &tabs.rk2EffectsTab, &tabs.audioFileTab, &tabs.pluginTab }));
    }

    TEST_F (TabsComponentTest, ResizingFillsTheWholeContainer)
    {
        TabsComponent tabs (quietLink());
        tabs.setSize (1300, 800);
        EXPECT_EQ (tabs.tabs.getBounds(), juce::Rectangle<int> (0, 0, 1300, 800));
        // The resize lays out the main page again, which puts its read button at 20,20 with a size
        // of 110 by 40.
        EXPECT_EQ (tabs.mainComponent.readButton.getBounds(), juce::Rectangle<int> (20, 20, 110, 40));
    }

    TEST_F (TabsComponentTest, ShutdownWhileTheLinkDeliversLeavesNoPageReachable)
    {
        auto tabs = std::make_unique<TabsComponent> (quietLink());

        std::atomic<int> walks { 0 };
        // The thread walks every registered listener 1000 times and calls each receive method,
        // while the main thread shuts the tabs down.
        std::thread link ([&]
        {
            IPLooperStatus status;
            int rows[2][8] {};
            for (int i = 0; i < 1000; ++i)
            {
                listeners.forEach ([&] (IPTarvexListener& l)
                {
                    l.recvVersion ("RK2");
                    l.recvStatus (status);
                    l.recvRK2Effects (rows);
                    l.recvSessionList ({ 1, 2 });
                    l.recvSessionFiles ({ 65537 });
                    l.recvTrackFilename (3, "x");
                });
                ++walks;
            }
        });

        // Waiting for one complete walk makes the shutdown overlap listener calls instead of
        // coming before them.
        while (walks == 0)
            std::this_thread::yield();
        tabs->stopLink();
        tabs.reset();
        // This is checked before the join, while the thread may still be walking, so the pages
        // must leave the registry during shutdown itself.
        EXPECT_EQ (listeners.size(), 0u);
        link.join();
        settle();
    }
}
