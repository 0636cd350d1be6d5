// The real MIDI devices, through JUCE. The device manager is never initialised for audio,
// so it opens no audio device; it only enables the MIDI inputs and routes their messages.

#include "MidiDevices.h"

#if JUCE_LINUX && JUCE_ALSA
 #include <alsa/asoundlib.h>
#endif

#include <mutex>

namespace
{
#if JUCE_LINUX && JUCE_ALSA
    // Without a sequencer ALSA prints its failure to stderr; finding no MIDI is normal here.
    void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}

    // call_once installs the silent handler a single time even when several device objects are
    // made on different threads; it then stays for the whole process.
    void quietenAlsa()
    {
        static std::once_flag once;
        std::call_once (once, [] { snd_lib_error_set_handler (&ignoreAlsaError); });
    }
#else
    // Without ALSA there is nothing to quieten.
    void quietenAlsa() {}
#endif

    // Owns the opened output; destroying the port destroys the juce::MidiOutput with it.
    class JuceOutputPort : public MidiOutputPort
    {
    public:
        explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

        void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> output;
    };

    class JuceMidiDevices : public MidiDevices
    {
    public:
        // Runs in the constructor, so it precedes every device listing and open made through this
        // object.
        JuceMidiDevices() { quietenAlsa(); }

        // Asked of JUCE directly on each call, not through the manager, so each call returns a
        // fresh list.
        juce::Array<juce::MidiDeviceInfo> availableInputs() override { return juce::MidiInput::getAvailableDevices(); }
        juce::Array<juce::MidiDeviceInfo> availableOutputs() override { return juce::MidiOutput::getAvailableDevices(); }

        bool isInputEnabled (const juce::String& identifier) override
        {
            return manager.isMidiInputDeviceEnabled (identifier);
        }

        void enableInput (const juce::String& identifier) override
        {
            // Once enabled, the manager passes the input's messages to the callbacks added for
            // that identifier.
            manager.setMidiInputDeviceEnabled (identifier, true);
        }

        void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
        {
            manager.addMidiInputDeviceCallback (identifier, callback);
        }

        void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
        {
            manager.removeMidiInputDeviceCallback (identifier, callback);
        }

        std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
        {
            // A device that cannot be opened gives a null port, never a wrapper around a null
            // output.
            auto output = juce::MidiOutput::openDevice (identifier);
            if (output == nullptr)
                return nullptr;
            return std::make_unique<JuceOutputPort> (std::move (output));
        }

    private:
        juce::AudioDeviceManager manager;
    };
}

// Each call makes an independent device object with its own device manager.
std::unique_ptr<MidiDevices> makeJuceMidiDevices()
{
    return std::make_unique<JuceMidiDevices>();
}
