#include "RKMIDI.h"

#include "ReplyParser.h"
#include "SysexProtocol.h"

#include <algorithm>
#include <vector>

namespace
{
    // A software synthesizer that every Windows machine lists; it never talks SysEx.
    const juce::String excludedOutputName ("Microsoft GS Wavetable Synth");
}

RKMIDI::RKMIDI (std::unique_ptr<MidiDevices> devices)
    : deviceManager (devices != nullptr ? std::move (devices) : makeJuceMidiDevices())
{
}

RKMIDI::~RKMIDI()
{
    closeInputs();

    for (int slot = 0; slot < std::min (numOutputs, maxOutputs); ++slot)
        outputs[slot].reset();

    numOutputs = 0;
}

void RKMIDI::openDevices()
{
    for (const auto& info : deviceManager->availableInputs())
    {
        if (inputNames.count (info.name) != 0)
            continue;

        if (! deviceManager->isInputEnabled (info.identifier))
            deviceManager->enableInput (info.identifier);

        // An input that could not be opened gets no callback, but its name is kept so that
        // it is not tried again.
        if (deviceManager->isInputEnabled (info.identifier))
        {
            deviceManager->addInputCallback (info.identifier, this);
            registeredInputs.addIfNotAlreadyThere (info.identifier);
        }

        inputNames[info.name] = 1;
    }

    for (const auto& info : deviceManager->availableOutputs())
    {
        if (numOutputs >= maxOutputs || outputNames.count (info.name) != 0 || info.name == excludedOutputName)
            continue;

        outputNames[info.name] = 1;

        // A failed opening leaves its slot empty and still uses it up.
        outputs[numOutputs] = deviceManager->openOutput (info.identifier);
        ++numOutputs;
    }
}

void RKMIDI::closeInputs()
{
    {
        std::unique_lock<std::mutex> lock (receptionMutex);
        receiving = false;
        receptionIdle.wait (lock, [this] { return deliveriesInProgress == 0; });
    }

    for (const auto& identifier : registeredInputs)
        deviceManager->removeInputCallback (identifier, this);

    registeredInputs.clear();
}

void RKMIDI::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    const auto* raw = message.getRawData();

    // Notes, controllers, clock and the rest are not ours and do not count as an answer.
    if (size < 1 || raw == nullptr || raw[0] != sysexStart)
        return;

    {
        std::lock_guard<std::mutex> lock (receptionMutex);
        if (! receiving)
            return;
        ++deliveriesInProgress;
    }

    // Lets closeInputs go on once this delivery has left the parser, however it leaves.
    struct DeliveryEnd
    {
        RKMIDI& owner;
        ~DeliveryEnd()
        {
            std::lock_guard<std::mutex> lock (owner.receptionMutex);
            if (--owner.deliveriesInProgress == 0)
                owner.receptionIdle.notify_all();
        }
    } deliveryEnd { *this };

    midiSilence = 0;

    // The parser gets a buffer of exactly the message's size.
    const std::vector<unsigned char> copy (raw, raw + size);
    parseSysex (copy.data(), (int) copy.size());
}

void RKMIDI::sendToAll (const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;

    const juce::MidiMessage message (data, length, 0.0);

    for (int slot = 0; slot < std::min (numOutputs, maxOutputs); ++slot)
        if (outputs[slot] != nullptr)
            outputs[slot]->sendMessageNow (message);
}

void RKMIDI::restartUpload()
{
    upgradePos = 0;
}
