/*
 * Builds the window's content: four pages in a top tab bar that fills the component, and stopLink
 * passes to the main page.
 */
#include "TabsComponent.h"

// Uses default-constructed link options.
TabsComponent::TabsComponent()
    : TabsComponent (MainComponent::LinkOptions {})
{
}

TabsComponent::TabsComponent (MainComponent::LinkOptions linkOptions)
    : mainComponent (std::move (linkOptions))
{
    setTitle ("Tarvex Configure");
    setDescription ("A Utility To Configure Tarvex Software or Hardware");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    tabs.setTitle ("Categories");

    // Pages get a shade 0.1 darker than the background that paint fills, so they stand apart from
    // it.
    const auto tabColour = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.1f);
    tabs.addTab ("Main", tabColour, &mainComponent, false);
    tabs.addTab ("RK2 Effects", tabColour, &rk2EffectsTab, false);
    tabs.addTab ("Audio Files", tabColour, &audioFileTab, false);
    tabs.addTab ("RaspberryPi and Plugins", tabColour, &pluginTab, false);
    addAndMakeVisible (tabs);

    // MainWindow centres itself at the content's size, so this sets the window's starting size.
    setSize (1000, 650);
}

void TabsComponent::stopLink()
{
    mainComponent.stopLink();
}

void TabsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void TabsComponent::resized()
{
    tabs.setBounds (0, 0, getWidth(), getHeight());
}
