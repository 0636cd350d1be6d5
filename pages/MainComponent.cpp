/*
 * Builds the main page's controls and runs its side of the device link. The constructor adds every
 * control, then starts discovery, registers the page as a listener, opens the MIDI devices and
 * starts the 50 ms tick. The destructor unregisters before it stops the link, then drops the grid
 * labels. Replies from the link arrive on its threads: text goes into guarded values, and label
 * changes are posted with postToPage on the page's SafePointer instead of being made on the
 * calling thread. The transport tick reads and writes the page through the TransportHost methods
 * at the end.
 */
#include "MainComponent.h"

#include "LinkState.h"
#include "LooperText.h"
#include "PostToPage.h"
#include "StatusGrid.h"
#include "SysexProtocol.h"

namespace
{
    // Items "0" to "127" with ids 1 to 128.
    void addNumberItems (juce::ComboBox& box, int first, int last)
    {
        // Ids start at 1 because a ComboBox reserves 0 for no selection, so id - 1 is the offset
        // from first. For the MIDI channel, first = 1 and last = 16 give items "1".."16" with ids
        // 1..16.
        for (int n = first; n <= last; ++n)
            box.addItem (juce::String (n), n - first + 1);
    }

    // The controller functions: the id is the code, except "none" (code 0), which is 1000.
    void addControllerFunctionItems (juce::ComboBox& box)
    {
        // Id 1000 stands for none because 0 cannot be an item id. sendControllerConfig maps it
        // back to code 0, and recvButtonPress maps code 0 to it.
        box.addItem (" ", 1000);
        box.addItem ("Track Volume", 1);
        box.addItem ("Feedback", 2);
        // Track n's volume has id 2 + n: track 1 is 3 and track 8 is 10, just below the feedback
        // block at 11..18.
        for (int n = 1; n <= 8; ++n)
            box.addItem ("Track " + juce::String (n) + " Volume", 2 + n);
        for (int n = 1; n <= 8; ++n)
            box.addItem ("Track " + juce::String (n) + " Feedback", 10 + n);
        box.addItem ("Speed", 19);
        box.addItem ("Pan", 20);
        // Track pans take 21..28, so the ids run without a gap from 1 to 28, apart from the none
        // at 1000.
        for (int n = 1; n <= 8; ++n)
            box.addItem ("Track " + juce::String (n) + " Pan", 20 + n);
    }

    // Numbers the texts from id 1 in order, so an item's id is its position plus one: "Medium" in
    // brightnessCombo is 2.
    void addItems (juce::ComboBox& box, std::initializer_list<const char*> texts)
    {
        int id = 1;
        for (auto* text : texts)
            box.addItem (text, id++);
    }
}

// Default options have no device factory, so rkmidi is given nullptr; discovery and the timer are
// both on.
MainComponent::MainComponent()
    : MainComponent (LinkOptions {})
{
}

MainComponent::MainComponent (LinkOptions options)
    : rkmidi (options.makeMidiDevices ? options.makeMidiDevices() : nullptr)
{
    // The controls are filled before startLink registers the page, so a reply that arrives at once
    // already finds the combos holding their items.
    addControls();
    startLink (options);
}

MainComponent::~MainComponent()
{
    // Nothing of the link may reach the page once its destruction has begun.
    listeners.remove (this);
    // Once the page is off the listener list, stopLink halts the timer, discovery and MIDI input
    // before any member is destroyed.
    stopLink();

    // The grid goes first, from its last row and last track back.
    for (int row = numGridRows; --row >= 0;)
        while (! trackLabels[row].empty())
            trackLabels[row].pop_back();
}

void MainComponent::addControls()
{
    // All four buttons get their colour before any of them is made visible.
    for (auto* button : { &readButton, &upgradeButton, &saveButton, &loadButton })
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::darkslateblue);
    for (auto* button : { &readButton, &upgradeButton, &saveButton, &loadButton })
        addAndMakeVisible (button);

    versionLabel.setText ("No RK connected", juce::dontSendNotification);
    addAndMakeVisible (versionLabel);
    midiButtonLabel.setText ("Midi Button:", juce::dontSendNotification);
    addAndMakeVisible (midiButtonLabel);

    readButton.onClick = [] { readConfig(); };
    saveButton.onClick = [this] { saveConfig(); };
    loadButton.onClick = [this] { loadConfig(); };
    upgradeButton.onClick = [this] { upgradeLooper(); };

    addItems (messageTypeCombo, { "Pgm Change", "CC", "Note" });
    addAndMakeVisible (messageTypeCombo);
    addNumberItems (messageNumberCombo, 0, 127);
    addAndMakeVisible (messageNumberCombo);
    // Type ids 1..3 and number ids 1..128 give the row (type - 1) * 128 + number - 1, which stays
    // inside the 384 rows: CC (id 2) with number 7 (id 8) is row 135. Nothing is shown until both
    // combos have a selection.
    const auto showSelectedRow = [this]
    {
        const int type = messageTypeCombo.getSelectedId();
        const int number = messageNumberCombo.getSelectedId();
        if (type >= 1 && number >= 1)
            showButtonRow ((type - 1) * 128 + number - 1);
    };
    messageTypeCombo.onChange = showSelectedRow;
    messageNumberCombo.onChange = showSelectedRow;

    for (int i = 0; i < 8; ++i)
    {
        functionLabels[i].setComponentID ("FunctionLabel" + juce::String (i));
        functionLabels[i].setText ("Function " + juce::String (i + 1), juce::dontSendNotification);
        addAndMakeVisible (functionLabels[i]);

        // Each item's id is its code + 1, so code 0 gets id 1; functionIdFor and sendButtonConfig
        // convert by adding or subtracting one. The items follow functions.order, not code order.
        for (int code : functions.order)
            functionCombos[i].addItem (functions.byCode.at (code), code + 1);
        addAndMakeVisible (functionCombos[i]);
        // A change in any of the eight combos sends the whole row, so they share one handler.
        functionCombos[i].onChange = [this] { sendButtonConfig(); };
    }

    addControllerFunctionItems (controllerFuncCombo);
    addAndMakeVisible (controllerFuncCombo);
    controllerFuncCombo.onChange = [this] { sendControllerConfig(); };
    // Min and max share the items 0..127, with id = value + 1.
    for (auto* box : { &controllerMinCombo, &controllerMaxCombo })
    {
        addNumberItems (*box, 0, 127);
        addAndMakeVisible (box);
    }
    controllerMinCombo.onChange = [this] { sendControllerConfig(); };
    controllerMaxCombo.onChange = [this] { sendControllerConfig(); };

    controllerFuncLabel.setText ("Controller Func", juce::dontSendNotification);
    controllerMinLabel.setText ("Controller Min", juce::dontSendNotification);
    controllerMaxLabel.setText ("Controller Max", juce::dontSendNotification);
    for (auto* label : { &controllerFuncLabel, &controllerMinLabel, &controllerMaxLabel })
        addAndMakeVisible (label);

    brightnessLabel.setText ("RK2 Display Brightness", juce::dontSendNotification);
    displayModeLabel.setText ("RK2 Display Mode", juce::dontSendNotification);
    midiInClockLabel.setText ("MIDI In Clock Mode", juce::dontSendNotification);
    midiOutClockLabel.setText ("MIDI Out Clock Mode", juce::dontSendNotification);
    midiChannelLabel.setText ("MIDI Channel", juce::dontSendNotification);
    noiseGateLabel.setText ("Noise Gate Level", juce::dontSendNotification);

    addItems (brightnessCombo, { "High", "Medium", "Low" });
    addItems (displayModeCombo, { "Original", "New" });
    addItems (midiInClockCombo, { "Allow", "Ignore" });
    addItems (midiOutClockCombo, { "Off", "On" });
    addNumberItems (midiChannelCombo, 1, 16);
    addItems (noiseGateCombo, { "Off", "9", "10", "11", "12" });
    // Each setting combo has its own sender, and each sends only its own setting.
    brightnessCombo.onChange = [this] { sendBrightness(); };
    displayModeCombo.onChange = [this] { sendDisplayMode(); };
    midiInClockCombo.onChange = [this] { sendMidiInClock(); };
    midiOutClockCombo.onChange = [this] { sendMidiOutClock(); };
    midiChannelCombo.onChange = [this] { sendMidiChannel(); };
    noiseGateCombo.onChange = [this] { sendNoiseGate(); };

    for (auto* label : { &brightnessLabel, &displayModeLabel, &midiChannelLabel,
                         &midiInClockLabel, &midiOutClockLabel, &noiseGateLabel })
        addAndMakeVisible (label);
    for (auto* box : { &brightnessCombo, &displayModeCombo, &midiChannelCombo,
                       &midiInClockCombo, &midiOutClockCombo, &noiseGateCombo })
        addAndMakeVisible (box);

    // The grid is built track by track, so each row's vector gets its labels in track order and
    // trackLabels[row][track] finds them: seven rows of eight make 56 labels.
    for (int track = 0; track < numTracks; ++track)
    {
        for (int row = 0; row < numGridRows; ++row)
        {
            auto& label = *trackLabels[row].emplace_back (std::make_unique<juce::Label>());
            label.setText (StatusGrid::initialText (row, track), juce::dontSendNotification);
            label.setJustificationType (juce::Justification::topRight);
            addAndMakeVisible (label);
        }
    }
}

void MainComponent::startLink (const LinkOptions& options)
{
    if (options.startDiscovery)
    {
        // Without a discovery thread the page still works over MIDI.
        try
        {
            // If the constructor or start throws, the handle is left empty, which stopLink checks
            // before it stops discovery.
            discoveryThreadHandle = std::make_unique<DiscoveryThread> (options.network);
            discoveryThreadHandle->start();
        }
        catch (const std::exception&)
        {
            discoveryThreadHandle.reset();
        }
    }

    // Registration comes before the devices open, so replies to the first MIDI traffic already
    // find the page among the listeners.
    listeners.add (this);
    rkmidi.openDevices();

    // When the timer is on, timerCallback runs transportTick every 50 ms on the message thread.
    if (options.runTransportTimer)
        startTimer (50);
}

void MainComponent::stopLink()
{
    // The timer stops first, so no tick starts while discovery and MIDI input are being shut down.
    stopTimer();

    if (discoveryThreadHandle != nullptr)
        discoveryThreadHandle->stop();

    rkmidi.closeInputs();
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    g.setColour (juce::Colours::lavender);

    // The three separators sit 4 px above the MIDI button row, below the controller combos and
    // below the settings combos: 266, 454 and 534 with the layout in resized.
    for (int y : { midiButtonLabel.getY() - 4, controllerFuncCombo.getBottom() + 4, brightnessCombo.getBottom() + 4 })
        g.drawLine (0.0f, (float) y, width, (float) y, 2.0f);
}

void MainComponent::resized()
{
    // The layout is fixed in pixels. The eight 125 px function columns span x 0..1000, and the
    // status grid runs from x 20 to 820.
    readButton.setBounds (20, 20, 110, 40);
    upgradeButton.setBounds (140, 20, 110, 40);
    saveButton.setBounds (260, 20, 110, 40);
    loadButton.setBounds (380, 20, 110, 40);
    versionLabel.setBounds (20, 70, 250, 30);

    midiButtonLabel.setBounds (20, 270, 100, 40);
    messageTypeCombo.setBounds (120, 270, 100, 40);
    messageNumberCombo.setBounds (220, 270, 100, 40);
    for (int i = 0; i < 8; ++i)
    {
        functionLabels[i].setBounds (125 * i, 310, 125, 30);
        functionCombos[i].setBounds (125 * i, 340, 125, 40);
    }

    brightnessLabel.setBounds (20, 460, 125, 30);
    displayModeLabel.setBounds (145, 460, 125, 30);
    midiChannelLabel.setBounds (270, 460, 125, 30);
    midiInClockLabel.setBounds (395, 460, 125, 30);
    midiOutClockLabel.setBounds (520, 460, 125, 30);
    noiseGateLabel.setBounds (645, 460, 125, 30);
    brightnessCombo.setBounds (20, 490, 125, 40);
    displayModeCombo.setBounds (145, 490, 125, 40);
    midiChannelCombo.setBounds (270, 490, 125, 40);
    midiInClockCombo.setBounds (395, 490, 125, 40);
    midiOutClockCombo.setBounds (520, 490, 125, 40);
    noiseGateCombo.setBounds (645, 490, 125, 40);

    controllerFuncLabel.setBounds (20, 380, 125, 30);
    controllerMinLabel.setBounds (155, 380, 125, 30);
    controllerMaxLabel.setBounds (290, 380, 125, 30);
    controllerFuncCombo.setBounds (20, 410, 125, 40);
    controllerMinCombo.setBounds (155, 410, 125, 40);
    controllerMaxCombo.setBounds (290, 410, 125, 40);

    // Each grid row takes its y from StatusGrid::rowY.
    for (int row = 0; row < numGridRows; ++row)
        for (int track = 0; track < numTracks; ++track)
            trackLabels[row][(size_t) track]->setBounds (20 + 100 * track, StatusGrid::rowY[row], 100, 30);
}

//==============================================================================
void MainComponent::recvVersion (std::string text)
{
    // This runs on a link thread, so the converted text is stored under its guard, and the posted
    // update reads it back when it runs.
    versionText.set (textFromLooper (text));

    // Shows the text current when the update runs.
    postToPage (safeThis, [] (MainComponent& page)
    {
        page.versionLabel.setText (page.versionText.get(), juce::dontSendNotification);
    });

    // The first identification of the process reads the whole configuration, once, even
    // when two transports identify the looper at the same moment.
    if (! configRequested.exchange (true))
        readConfig();
}

// This page does not show the device info.
void MainComponent::recvDeviceInfo (std::string)
{
}

void MainComponent::upgradeProgress (int percent)
{
    // A transfer that ended short reports a negative percent: the label must not go on
    // showing the last progress as if the upgrade were still under way. One whose last
    // block went unacknowledged may well have delivered the image, so it is not called a
    // failure.
    const auto text = percent == upgradeUnconfirmed ? juce::String ("Upgrade sent; the looper did not confirm it.")
                    : percent < 0                   ? juce::String ("Upgrade failed.")
                                                    : "Upgrade " + juce::String (percent) + "% complete";
    // The text is built on the calling thread and copied into the update, so a report of 40 shows
    // "Upgrade 40% complete" even if later reports follow. The unconfirmed value is tested before
    // percent < 0, so it keeps its own text.
    postToPage (safeThis, [text] (MainComponent& page)
    {
        page.versionLabel.setText (text, juce::dontSendNotification);
    });
}

void MainComponent::recvRK2Effects (int (*values)[8])
{
    // The reported values are copied into an EffectTable under its guard; writeConfigTo puts the
    // latest one into every saved file.
    effects.set (EffectTable::copyOf (values));
}

void MainComponent::recvStatus (IPLooperStatus& status)
{
    // The status is captured by value, so the report passed by reference may change after this
    // call without affecting the update.
    postToPage (safeThis, [status] (MainComponent& page) { page.showStatus (status); });
}

void MainComponent::showStatus (const IPLooperStatus& status)
{
    // The page keeps a copy and replaces each track's state with StatusGrid::shownState, and the
    // report texts are built from that copy. Row 0 keeps the initial text set in addControls.
    lastStatus = status;

    for (int track = 0; track < numTracks; ++track)
    {
        lastStatus.state[track] = StatusGrid::shownState (status.state[track]);

        for (int row = 1; row < numGridRows; ++row)
            trackLabels[row][(size_t) track]->setText (StatusGrid::reportText (lastStatus, row, track),
                                                       juce::dontSendNotification);
    }
}

//==============================================================================
void MainComponent::timerCallback()
{
    rkmidi.transportTick (*this);
}

// The transport tick calls this on the message thread. It decodes the text as UTF-8 and sets the
// label without storing versionText.
void MainComponent::setVersionLabelText (const std::string& text)
{
    versionLabel.setText (juce::String::fromUTF8 (text.data(), (int) text.size()), juce::dontSendNotification);
}

bool MainComponent::hasVersionText()
{
    // This is true once recvVersion has stored a non-empty text; an empty identification counts as
    // none.
    return versionText.get().isNotEmpty();
}

bool MainComponent::needConfig()
{
    // The flag starts true, the tick clears it through clearNeedConfig, and nothing shown here
    // sets it back.
    return needConfigFlag;
}

void MainComponent::clearNeedConfig()
{
    needConfigFlag = false;
}
