#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// One opened MIDI output.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

// The MIDI devices as the link sees them: listing, enabling inputs with a callback,
// opening outputs. The JUCE implementation is the real one; tests use a fake.
class MidiDevices
{
public:
    virtual ~MidiDevices() = default;

    virtual juce::Array<juce::MidiDeviceInfo> availableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> availableOutputs() = 0;

    virtual bool isInputEnabled (const juce::String& identifier) = 0;
    virtual void enableInput (const juce::String& identifier) = 0;
    virtual void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;
    virtual void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;

    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;
};

// Through a juce::AudioDeviceManager that is never initialised for audio.
std::unique_ptr<MidiDevices> makeJuceMidiDevices();
