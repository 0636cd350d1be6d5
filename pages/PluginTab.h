#pragma once

#include "Guarded.h"
#include "Listener.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The page "RaspberryPi and Plugins": the looper's identification text on a line of its own.
class PluginTab : public juce::Component,
                  public IPTarvexListener
{
public:
    PluginTab();
    ~PluginTab() override;

    void resized() override;

    void recvVersion (std::string text) override;

    Guarded<juce::String> versionText;  // written on the link's threads
    juce::Label versionLabel;

private:
    const SafePointer<PluginTab> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTab)
};
