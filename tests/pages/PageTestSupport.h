#pragma once

#include "MainComponent.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// No MIDI device at all: the scan opens nothing and every send goes nowhere.
class NoMidiDevices : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> availableInputs() override { return {}; }
    juce::Array<juce::MidiDeviceInfo> availableOutputs() override { return {}; }
    bool isInputEnabled (const juce::String&) override { return false; }
    void enableInput (const juce::String&) override {}
    void addInputCallback (const juce::String&, juce::MidiInputCallback*) override {}
    void removeInputCallback (const juce::String&, juce::MidiInputCallback*) override {}
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String&) override { return nullptr; }
};

// A main page that reaches nothing outside the process: no MIDI device, no discovery
// thread, and a transport tick that only runs when the test calls it.
inline MainComponent::LinkOptions quietLink()
{
    MainComponent::LinkOptions options;
    options.makeMidiDevices = [] { return std::make_unique<NoMidiDevices>(); };
    options.startDiscovery = false;
    options.runTransportTimer = false;
    return options;
}

// Runs fn on a thread of its own and waits for it, as the link's receiving threads do.
inline void onLinkThread (const std::function<void()>& fn)
{
    std::thread thread (fn);
    thread.join();
}

// Every row of the button table reported to `page`, as the looper's blocks of eight: a save
// then writes some 45 KB.
inline void reportEveryRow (MainComponent& page)
{
    int rows[8][8];
    for (int first = 0; first < MainComponent::numButtonRows; first += 8)
    {
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                rows[r][k] = (first + r + k) % 146;
        onLinkThread ([&] { page.recvButtonConfig (first, 8, rows); });
    }
}

// Runs the message loop until pred() holds or timeoutMs pass; returns pred().
inline bool runMessageLoopUntil (const std::function<bool()>& pred, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return pred();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// JUCE's message manager on the test's thread, and bounded ways to run its loop.
class PageTest : public LinkStateTest
{
protected:
    // Runs the message loop until everything posted so far has run, and what that posted
    // in turn, `rounds` deep: change notifications and echoes post again. Bounded.
    void settle (int rounds = 12)
    {
        for (int i = 0; i < rounds; ++i)
        {
            auto done = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([done] { *done = true; });
            ASSERT_TRUE (runUntil ([&] { return done->load(); })) << "message loop stuck";
        }
    }

    bool runUntil (const std::function<bool()>& pred, int timeoutMs = 10000)
    {
        return runMessageLoopUntil (pred, timeoutMs);
    }

private:
    // The pages need no display. JUCE connects to ":0" when DISPLAY is empty, and an X
    // server's socket on the file system is reachable from any network namespace (the
    // smoke test's, for one): a name no server can have keeps the tests off all of them.
    struct NoDisplay
    {
        NoDisplay() { setenv ("DISPLAY", "no-display", 1); }
    } noDisplay;

protected:
    juce::ScopedJuceInitialiser_GUI juceInit;
};

// The ids of a combo box's items, in item order.
inline std::vector<int> itemIds (const juce::ComboBox& box)
{
    std::vector<int> ids;
    for (int i = 0; i < box.getNumItems(); ++i)
        ids.push_back (box.getItemId (i));
    return ids;
}

inline std::vector<std::string> itemTexts (const juce::ComboBox& box)
{
    std::vector<std::string> texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.push_back (box.getItemText (i).toStdString());
    return texts;
}

// Every listener in walking order.
inline std::vector<IPTarvexListener*> registeredListeners()
{
    std::vector<IPTarvexListener*> out;
    listeners.forEach ([&] (IPTarvexListener& l) { out.push_back (&l); });
    return out;
}

// What a page told the user, as "title: text" lines, in place of the message boxes.
class ToldUser
{
public:
    explicit ToldUser (MainComponent& page)
    {
        page.showMessage = [this] (const juce::String& title, const juce::String& text)
        {
            std::lock_guard<std::mutex> lock (mutex);
            lines.push_back ((title + ": " + text).toStdString());
        };
    }

    // The lines told since the last call.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (lines, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// A folder name of its own under the temporary folder: ctest runs the cases as parallel
// processes. Not created.
inline juce::File uniqueTempFolder (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + juce::Uuid().toString());
}

inline std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

// JUCE's replaceWithData deletes the file when given no bytes: an empty file is made.
inline void writeBytes (const juce::File& file, const std::string& bytes)
{
    if (bytes.empty())
        ASSERT_TRUE (file.deleteFile() && file.create());
    else
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

inline bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

// Runs fn on a thread of its own and waits for it. Opening a FIFO for reading waits for a
// writer: should fn do so, a writer comes after a bounded wait and hands it the text "{}",
// so that the test fails on what fn then did instead of hanging. Nothing is judged by time.
inline void runReleasingFifo (const juce::File& fifo, const std::function<void()>& fn)
{
    std::atomic<bool> returned { false };
    std::thread thread ([&]
    {
        fn();
        returned = true;
    });

    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! returned && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Without a reader, opening fails and nothing is written.
    const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
    {
        [[maybe_unused]] const auto written = ::write (writer, "{}", 2);
        ::close (writer);
    }
    thread.join();
}
