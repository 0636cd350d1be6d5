#pragma once

#include "AudioFileTab.h"
#include "MainComponent.h"
#include "PluginTab.h"
#include "RK2EffectsTab.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The window's content: the four pages, held by value, behind a tab bar that shows them
// without owning them. The pages are built in this order, and so register as listeners
// in this order.
class TabsComponent : public juce::Component
{
public:
    TabsComponent();
    explicit TabsComponent (MainComponent::LinkOptions linkOptions);

    // Stops the device link before the pages go: see MainComponent::stopLink.
    void stopLink();

    void paint (juce::Graphics& g) override;
    void resized() override;

    MainComponent mainComponent;
    RK2EffectsTab rk2EffectsTab;
    AudioFileTab audioFileTab;
    PluginTab pluginTab;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabsComponent)
};
