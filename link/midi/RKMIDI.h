#pragma once

#include "MidiDevices.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the transport tick needs from the page that hosts it.
class TransportHost
{
public:
    virtual ~TransportHost() = default;

    virtual void setVersionLabelText (const std::string& text) = 0;  // the upgrade progress texts
    virtual bool hasVersionText() = 0;                               // a looper has identified itself
    virtual bool needConfig() = 0;
    virtual void clearNeedConfig() = 0;
};

// The MIDI side of the device link: the opened inputs and outputs, the count of silent
// ticks and the position of a MIDI firmware upload. Everything but reception runs on the
// message thread.
class RKMIDI : private juce::MidiInputCallback
{
public:
    static constexpr int maxOutputs = 10;

    explicit RKMIDI (std::unique_ptr<MidiDevices> devices = nullptr);  // null: the JUCE devices
    ~RKMIDI() override;

    // The MIDI scan: enables each input once per name, opens up to ten outputs.
    void openDevices();

    // Stops delivery from every input; after it returns no MIDI message reaches the parser.
    // Waits for a delivery already under way, so it must not be called from a listener call.
    void closeInputs();

    void sendToAll (const unsigned char* data, int length);

    // The 50 ms transport tick.
    void transportTick (TransportHost& host);

    // A new firmware image was stored: its MIDI upload starts at its first byte.
    void restartUpload();

    std::atomic<int> midiSilence { 0 };
    std::map<juce::String, int> inputNames;
    std::map<juce::String, int> outputNames;
    std::unique_ptr<MidiOutputPort> outputs[maxOutputs];
    int numOutputs = 0;
    int upgradePos = 0;
    bool upgradeDone = false;

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Parts of the tick.
    void runProgressBlock (TransportHost& host);
    void reportUploadEnd (TransportHost& host);
    void streamFirmware (int length);
    void endUpload();
    void sendMessage (const std::vector<unsigned char>& message);

    // Reception is open until closeInputs; closeInputs waits until no delivery is inside
    // the parser. Declared before deviceManager so that it outlives the inputs.
    std::mutex receptionMutex;
    std::condition_variable receptionIdle;
    int deliveriesInProgress = 0;
    bool receiving = true;
    juce::StringArray registeredInputs;

    std::unique_ptr<MidiDevices> deviceManager;
};
