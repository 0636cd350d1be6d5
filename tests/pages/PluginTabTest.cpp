/*
 * Checks the plugin page's version label: its text and place before any looper is identified, how
 * identification text from a link thread reaches it, and that the page registers and later
 * unregisters itself as a listener. Text sent through onLinkThread shows only once settle runs the
 * message loop.
 */
#include "PageTestSupport.h"
#include "PluginTab.h"

namespace
{
    using PluginTabTest = PageTest;

    TEST_F (PluginTabTest, ShowsNoLooperUntilIdentifiedAndRegistersItself)
    {
        PluginTab page;
        page.setSize (1000, 600);

        EXPECT_EQ (page.versionLabel.getText(), "No RK connected");
        EXPECT_EQ (page.versionLabel.getBounds(), juce::Rectangle<int> (20, 20, 250, 40));
        EXPECT_TRUE (page.versionLabel.isVisible());
        EXPECT_EQ (registeredListeners(), std::vector<IPTarvexListener*> { &page });
    }

    TEST_F (PluginTabTest, TheLastOfTwoQuickIdentificationsStays)
    {
        PluginTab page;
        // Both identifications are posted from the same thread, in order, so after settle the
        // later one is on the label.
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.recvVersion ("RK2 v1"); l.recvVersion ("RK2 v2"); }); });
        EXPECT_EQ (page.versionLabel.getText(), "No RK connected");  // nothing touched off the message thread

        settle();
        EXPECT_EQ (page.versionLabel.getText(), "RK2 v2");
    }

    TEST_F (PluginTabTest, TextsAreReadAsUtf8AndAnythingElseByteByByte)
    {
        PluginTab page;
        struct Case { std::string bytes; juce::String shown; };
        // Valid UTF-8 is decoded; bytes that are not valid UTF-8 show one character each, with the
        // byte's own value, as 0xC3 and 0xFF here; empty input shows an empty label.
        const Case cases[] = {
            { "Looper \xC3\xA4", juce::String::fromUTF8 ("Looper \xC3\xA4") },
            { "bad \xC3 \xFF", juce::String ("bad ") + juce::juce_wchar (0xC3) + " " + juce::juce_wchar (0xFF) },
            { "", "" },
        };

        for (const auto& c : cases)
        {
            onLinkThread ([&] { page.recvVersion (c.bytes); });
            settle();
            EXPECT_EQ (page.versionLabel.getText(), c.shown) << c.bytes;
        }
    }

    TEST_F (PluginTabTest, UpdatesPostedBeforeTheEndDoNothing)
    {
        auto page = std::make_unique<PluginTab>();
        onLinkThread ([] { listeners.forEach ([] (IPTarvexListener& l) { l.recvVersion ("late"); }); });

        // Destroying the page removes its registration before the posted update gets to run.
        page.reset();
        EXPECT_EQ (listeners.size(), 0u);
        settle();  // the posted update finds no page
    }
}
