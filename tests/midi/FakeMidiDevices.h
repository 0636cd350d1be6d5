#pragma once

#include "MidiDevices.h"
#include "RKMIDI.h"
#include "TestSupport.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A MIDI world for the tests: named devices, some of which fail to open, outputs that
// record what they were sent, and inputs into which a test injects messages. Shared with
// the FakeMidiDevices that RKMIDI owns, so a test can still look at it afterwards.
class FakeMidiWorld
{
public:
    void addInput (const juce::String& name, const juce::String& identifier, bool opens = true)
    {
        std::lock_guard<std::mutex> lock (mutex);
        inputs.add ({ name, identifier });
        if (! opens)
            failingInputs.insert (identifier);
    }

    void addOutput (const juce::String& name, const juce::String& identifier, bool opens = true)
    {
        std::lock_guard<std::mutex> lock (mutex);
        outputs.add ({ name, identifier });
        if (! opens)
            failingOutputs.insert (identifier);
    }

    // Hands a message to every callback registered for the input, as the device layer's
    // input thread would. No lock is held during the calls, so a delivery may overlap a
    // removal of its callback.
    void inject (const juce::String& identifier, const juce::MidiMessage& message)
    {
        std::vector<juce::MidiInputCallback*> targets;
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (enabled.count (identifier) == 0)
                return;
            for (const auto& entry : callbacks)
                if (entry.first == identifier)
                    targets.push_back (entry.second);
        }
        for (auto* callback : targets)
            callback->handleIncomingMidiMessage (nullptr, message);
    }

    void inject (const juce::String& identifier, const std::string& hex)
    {
        const auto bytes = hexBytes (hex);
        inject (identifier, juce::MidiMessage (bytes.data(), (int) bytes.size()));
    }

    std::vector<std::string> enableCalls() const { std::lock_guard<std::mutex> lock (mutex); return enableLog; }
    std::vector<std::string> openCalls() const { std::lock_guard<std::mutex> lock (mutex); return openLog; }
    std::vector<std::string> closedOutputs() const { std::lock_guard<std::mutex> lock (mutex); return closeLog; }

    // Identifiers that have a callback registered, one entry per registration.
    std::vector<std::string> registeredInputs() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::vector<std::string> out;
        for (const auto& entry : callbacks)
            out.push_back (entry.first.toStdString());
        return out;
    }

    // Every message sent, in order, as "identifier: hex".
    std::vector<std::string> sent() const { std::lock_guard<std::mutex> lock (mutex); return sendLog; }

    // The messages sent since the last call, as hex, for a world with one output.
    std::vector<std::string> takeSent()
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::vector<std::string> out;
        for (const auto& line : sendLog)
            out.push_back (line.substr (line.find (": ") + 2));
        sendLog.clear();
        return out;
    }

    // An input that some other part of the program has enabled already.
    void enableBeforehand (const juce::String& identifier)
    {
        std::lock_guard<std::mutex> lock (mutex);
        enabled.insert (identifier);
    }

private:
    friend class FakeMidiDevices;
    friend class FakeOutputPort;

    mutable std::mutex mutex;
    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
    std::set<juce::String> failingInputs, failingOutputs, enabled;
    std::vector<std::pair<juce::String, juce::MidiInputCallback*>> callbacks;
    std::vector<std::string> enableLog, openLog, closeLog, sendLog;
};

class FakeOutputPort : public MidiOutputPort
{
public:
    FakeOutputPort (std::shared_ptr<FakeMidiWorld> w, juce::String id) : world (std::move (w)), identifier (std::move (id)) {}

    ~FakeOutputPort() override
    {
        std::lock_guard<std::mutex> lock (world->mutex);
        world->closeLog.push_back (identifier.toStdString());
    }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto* raw = message.getRawData();
        const SysexMessage bytes (raw, raw + message.getRawDataSize());
        std::lock_guard<std::mutex> lock (world->mutex);
        world->sendLog.push_back (identifier.toStdString() + ": " + hexText (bytes));
    }

private:
    std::shared_ptr<FakeMidiWorld> world;
    juce::String identifier;
};

class FakeMidiDevices : public MidiDevices
{
public:
    explicit FakeMidiDevices (std::shared_ptr<FakeMidiWorld> w) : world (std::move (w)) {}

    juce::Array<juce::MidiDeviceInfo> availableInputs() override { std::lock_guard<std::mutex> lock (world->mutex); return world->inputs; }
    juce::Array<juce::MidiDeviceInfo> availableOutputs() override { std::lock_guard<std::mutex> lock (world->mutex); return world->outputs; }

    bool isInputEnabled (const juce::String& identifier) override
    {
        std::lock_guard<std::mutex> lock (world->mutex);
        return world->enabled.count (identifier) != 0;
    }

    void enableInput (const juce::String& identifier) override
    {
        std::lock_guard<std::mutex> lock (world->mutex);
        world->enableLog.push_back (identifier.toStdString());
        if (world->failingInputs.count (identifier) == 0)
            world->enabled.insert (identifier);
    }

    void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        std::lock_guard<std::mutex> lock (world->mutex);
        world->callbacks.emplace_back (identifier, callback);
    }

    void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        std::lock_guard<std::mutex> lock (world->mutex);
        auto& c = world->callbacks;
        c.erase (std::remove (c.begin(), c.end(), std::make_pair (identifier, callback)), c.end());
    }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        {
            std::lock_guard<std::mutex> lock (world->mutex);
            world->openLog.push_back (identifier.toStdString());
            if (world->failingOutputs.count (identifier) != 0)
                return nullptr;
        }
        return std::make_unique<FakeOutputPort> (world, identifier);
    }

private:
    std::shared_ptr<FakeMidiWorld> world;
};

// A transport host without a page: records the label texts.
class FakeHost : public TransportHost
{
public:
    void setVersionLabelText (const std::string& text) override { texts.push_back (text); }
    bool hasVersionText() override { return versionText; }
    bool needConfig() override { return configNeeded; }
    void clearNeedConfig() override { configNeeded = false; }

    std::vector<std::string> texts;
    bool versionText = false;
    bool configNeeded = true;
};
