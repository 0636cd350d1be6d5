#include "PluginTab.h"

#include "LinkState.h"
#include "LooperText.h"
#include "PostToPage.h"

PluginTab::PluginTab()
{
    versionLabel.setText ("No RK connected", juce::dontSendNotification);
    addAndMakeVisible (versionLabel);
    versionText.set ({});

    listeners.add (this);
}

PluginTab::~PluginTab()
{
    // Waits for a call under way; none reaches the page afterwards.
    listeners.remove (this);
}

void PluginTab::resized()
{
    versionLabel.setBounds (20, 20, 250, 40);
}

void PluginTab::recvVersion (std::string text)
{
    versionText.set (textFromLooper (text));

    // Shows the text current when the update runs, so the last identification wins.
    postToPage (safeThis, [] (PluginTab& page)
    {
        page.versionLabel.setText (page.versionText.get(), juce::dontSendNotification);
    });
}
