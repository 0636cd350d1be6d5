#pragma once

#include "DeviceSettings.h"
#include "Guarded.h"
#include "Listener.h"
#include "LooperFunctions.h"
#include "NetworkLink.h"
#include "RKMIDI.h"
#include "Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The page "Main" and the host of the device link: its constructor brings the link up
// (discovery thread, registration, MIDI scan, the 50 ms transport tick). It shows the
// looper's identification and a status grid of eight tracks, and holds the MIDI button
// editor, the controller mapping and the device settings.
class MainComponent : public juce::Component,
                      public IPTarvexListener,
                      public juce::Timer,
                      private TransportHost
{
public:
    // How the page reaches the outside world. The defaults are the application's; tests
    // pass fake MIDI devices, keep the discovery thread off or point it at their own
    // network, and step the transport tick themselves.
    struct LinkOptions
    {
        std::function<std::unique_ptr<MidiDevices>()> makeMidiDevices;  // empty: the JUCE devices
        bool startDiscovery = true;
        NetworkConfig network;
        bool runTransportTimer = true;
    };

    static constexpr int numButtonRows = 384;
    static constexpr int numControllers = 128;
    static constexpr int numGridRows = 7;
    static constexpr int numTracks = 8;

    MainComponent();
    explicit MainComponent (LinkOptions options);
    ~MainComponent() override;

    // Stops the link's threads and MIDI reception for good: after it returns, no thread of
    // the link calls any listener. The application calls it before destroying the pages.
    void stopLink();

    void paint (juce::Graphics& g) override;
    void resized() override;

    void recvVersion (std::string text) override;
    void recvButtonPress (int type, int number) override;
    void recvConfig (RKConfig& config) override;
    void recvDeviceInfo (std::string text) override;
    void recvButtonConfig (int firstButton, int count, int (*rows)[8]) override;
    void recvRK2Effects (int (*values)[8]) override;
    void recvStatus (IPLooperStatus& status) override;
    void timerCallback() override;
    void upgradeProgress (int percent) override;
    void recvControllerTable (unsigned char* table) override;

    // The button editor and controller mapping.
    void showButtonRow (int row);
    void sendButtonConfig();
    void sendControllerConfig();
    // Stores eight codes in a row and queues one SetButtonConfig when any of them changed;
    // returns whether it did. Shared by the editor and the configuration-file loader.
    bool applyButtonRow (int row, const int (&codes)[8]);
    int selectedButtonRow() const;  // -1 while no button is selected

    // The device settings: one sender per setting combo.
    void sendBrightness();
    void sendDisplayMode();
    void sendMidiInClock();
    void sendMidiOutClock();
    void sendMidiChannel();
    void sendNoiseGate();

    // The configuration file and the firmware image.
    void saveConfig();
    void loadConfig();
    void upgradeLooper();
    // What the firmware chooser's callback does with the chosen file: takes it as the image
    // unless an upload is pending or running, or the file is no image it can take; the user
    // is told why a file was refused. Returns whether it took it.
    void loadUpgradeImage (const juce::FileChooser& chooser);
    bool loadUpgradeImageFrom (const juce::File& file);
    // What the configuration-file chooser's callbacks do with the chosen file. A save name
    // without an extension gets ".json", and the user is asked first when that names an
    // existing file; the user is told of any file that could not be saved or loaded.
    void saveConfigTo (const juce::File& file);
    void loadConfigFrom (const juce::File& file);

    //==============================================================================
    LooperFunctions functions;
    std::unique_ptr<DiscoveryThread> discoveryThreadHandle;  // empty when discovery is off

    // buttonTable, rowValid, rowKnown and the controller arrays are written by replies on
    // the link's threads: every access holds tableMutex.
    std::mutex tableMutex;
    int32_t buttonTable[numButtonRows][8] {};
    bool rowValid[numButtonRows] {};  // reported by the looper
    bool rowKnown[numButtonRows] {};  // reported, edited or loaded: only these are saved

    Guarded<EffectTable> effects;  // 0 until the first report
    RKMIDI rkmidi;
    bool needConfigFlag = true;     // message thread only
    Guarded<juce::String> versionText;
    int8_t ctrlFunction[numControllers] {};
    int8_t ctrlMin[numControllers] {};
    int8_t ctrlMax[numControllers] {};
    std::unique_ptr<juce::FileChooser> fileChooser;

    // How a chooser is shown. Empty: launchAsync, the platform's dialog. Tests put a recorder
    // here, which sees what the chooser was made with and never opens a dialog.
    struct ChooserRequest
    {
        juce::String title;
        juce::File folder;
        juce::String pattern;
        int flags = 0;
    };
    using ChooserDone = std::function<void (const juce::FileChooser&)>;
    std::function<void (juce::FileChooser&, const ChooserRequest&, ChooserDone)> launchChooser;

    // Where the file dialogs start: the user's Documents folder, or the home folder where
    // there is none.
    static juce::File chooserStartFolder();

    // How the user is told of a refusal or a failure. Empty: JUCE's asynchronous message
    // box. Tests put a recorder here, so no window opens.
    std::function<void (const juce::String& title, const juce::String& text)> showMessage;
    void tellUser (const juce::String& title, const juce::String& text);

    // How the user is asked to confirm. Empty: JUCE's asynchronous OK/Cancel box. Tests put a
    // recorder here, which may answer later (true for yes), when the page may be gone.
    std::function<void (const juce::String& title, const juce::String& question, std::function<void (bool)> answer)> askUser;
    void ifUserAgrees (const juce::String& title, const juce::String& question, std::function<void()> onYes);

    juce::TextButton readButton { "Read from RK" };
    juce::TextButton upgradeButton { "Upgrade" };
    juce::TextButton saveButton { "Save Config" };
    juce::TextButton loadButton { "Load Config" };
    juce::Label versionLabel;
    juce::Label midiButtonLabel;
    juce::ComboBox messageTypeCombo { "MIDIMessageType" };
    juce::ComboBox messageNumberCombo { "MIDIMessageType" };
    juce::Label functionLabels[8];
    juce::ComboBox functionCombos[8];
    juce::Label brightnessLabel { "Brightness Label" };
    juce::Label displayModeLabel { "Display Mode Label" };
    juce::Label midiInClockLabel { "MIDI In Clock Mode Label" };
    juce::Label midiOutClockLabel { "MIDI Out Clock Mode Label" };
    juce::Label midiChannelLabel { "MIDI Channel Label" };
    juce::Label noiseGateLabel { "Noise Gate Label" };
    juce::ComboBox brightnessCombo { "Brightness Cmb" };
    juce::ComboBox displayModeCombo { "Display Mode Cmb" };
    juce::ComboBox midiInClockCombo { "MIDI In Clock Mode Cmb" };
    juce::ComboBox midiOutClockCombo { "MIDI Out Clock Mode Cmb" };
    juce::ComboBox midiChannelCombo { "MIDI Channel Cmb" };
    juce::ComboBox noiseGateCombo { "Noise Gate Cmb" };
    juce::Label controllerFuncLabel;
    juce::Label controllerMinLabel;
    juce::Label controllerMaxLabel;
    juce::ComboBox controllerFuncCombo;
    juce::ComboBox controllerMinCombo;
    juce::ComboBox controllerMaxCombo;
    std::vector<std::unique_ptr<juce::Label>> trackLabels[numGridRows];  // [row][track]
    IPLooperStatus lastStatus;

private:
    void addControls();
    void startLink (const LinkOptions& options);
    void showStatus (const IPLooperStatus& status);
    int functionIdFor (int code) const;
    std::array<int, 8> functionIds() const;
    std::array<int, 3> controllerIds() const;

    // What the editor's combos showed when the page last selected their items or took an
    // edit from them: a change handler that finds them so made no edit.
    std::array<int, 8> shownFunctionIds {};
    std::array<int, 3> shownControllerIds {};

    // For each setting combo, in the order of DeviceSettings::Setting: the item that a
    // configuration report selected and the value it showed, while the change handler
    // that this selection causes has yet to run. That run compares with the value shown,
    // not with the record, which a later report may have changed meanwhile.
    struct ShownSetting
    {
        bool due = false;
        int id = 0;
        int32_t value = 0;
    };
    std::array<ShownSetting, 6> shownSettings {};
    void sendSetting (DeviceSettings::Setting setting, const juce::ComboBox& box);
    void launchConfigChooser (int flags, void (MainComponent::*useFile) (const juce::File&));
    void writeConfigTo (const juce::File& file);
    void launch (const ChooserRequest& request, ChooserDone done);

    // TransportHost: what the transport tick reads and writes on this page.
    void setVersionLabelText (const std::string& text) override;
    bool hasVersionText() override;
    bool needConfig() override;
    void clearNeedConfig() override;

    const SafePointer<MainComponent> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
