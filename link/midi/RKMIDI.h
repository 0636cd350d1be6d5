#pragma once

#include "MidiDevices.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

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

    std::unique_ptr<MidiDevices> deviceManager;
};
