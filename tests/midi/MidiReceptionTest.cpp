/*
 * Feeds messages into a fake MIDI world and checks what reaches the SysEx parser and its
 * listeners. It covers which inputs count, which messages reset the silence count, and how
 * closeInputs stops deliveries. The fixture scans three fake inputs before each test and raises
 * midiSilence, so a reset to 0 is visible. The blocking listener holds one delivery inside the
 * parser, which lets a test check that closeInputs waits for a delivery already under way.
 */
#include "FakeMidiDevices.h"
#include "RKMIDI.h"

#include <atomic>
#include <condition_variable>
#include <thread>

class MidiReceptionTest : public LinkStateTest
{
protected:
    void SetUp() override
    {
        LinkStateTest::SetUp();
        world->addInput ("Looper", "in-1");
        world->addInput ("Looper", "in-2");  // a second input of that name is not used
        world->addInput ("Pedal", "in-3");
        rk.openDevices();
        // A nonzero start lets each test see whether a message reset the count to 0.
        rk.midiSilence = 5;
    }

    // The world is declared before rk, because rk's initializer uses it; the shared pointer keeps
    // the world readable after rk takes its own reference.
    std::shared_ptr<FakeMidiWorld> world = std::make_shared<FakeMidiWorld>();
    RKMIDI rk { std::make_unique<FakeMidiDevices> (world) };
    RecordingListener listener;
    ScopedListener registration { listener };
};

TEST_F (MidiReceptionTest, SysexFromAnyUsedInputReachesTheParser)
{
    world->inject ("in-1", "F0 00 02 33 17 41 42 00 F7");
    EXPECT_EQ (looperId.get(), "AB");
    EXPECT_EQ (rk.midiSilence, 0);

    rk.midiSilence = 5;
    world->inject ("in-3", "F0 00 02 33 1A 52 4B F7");
    EXPECT_EQ (deviceInfo.get(), "RK");
    EXPECT_EQ (rk.midiSilence, 0);

    EXPECT_EQ (listener.calls(), (std::vector<std::string> { "version AB", "deviceInfo RK" }));

    rk.midiSilence = 5;
    // in-2 carries a name already taken by in-1, so the scan registered no callback for it; the
    // message goes nowhere, leaving the identity and the count untouched.
    world->inject ("in-2", "F0 00 02 33 17 43 00 F7");
    EXPECT_EQ (looperId.get(), "AB");
    EXPECT_EQ (rk.midiSilence, 5);
}

TEST_F (MidiReceptionTest, OnlySysexCountsAsAnAnswer)
{
    // Channel and real-time messages, none of them SysEx.
    const juce::MidiMessage others[] = {
        juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
        juce::MidiMessage::controllerEvent (1, 7, 64),
        juce::MidiMessage::programChange (1, 3),
        juce::MidiMessage::midiClock(),
        juce::MidiMessage::midiStart(),
    };

    for (const auto& m : others)
        world->inject ("in-1", m);

    EXPECT_EQ (rk.midiSilence, 5);
    EXPECT_TRUE (listener.calls().empty());
}

TEST_F (MidiReceptionTest, ShortOrForeignSysexResetsTheCountAndIsParsedSafely)
{
    const char* messages[] = {
        "F0",
        "F0 F7",
        "F0 00 02 33",
        "F0 00 02 33 17",
        "F0 7E 7F 06 01 F7",       // a universal SysEx from some other device
        "F0 00 02 33 02 08 00 F7", // a status report cut short
    };

    // Each of these starts with F0, so each counts as an answer and resets the count, even when
    // the parser gets nothing from it.
    for (const auto* m : messages)
    {
        SCOPED_TRACE (m);
        rk.midiSilence = 5;
        world->inject ("in-1", m);
        EXPECT_EQ (rk.midiSilence, 0);
    }
    EXPECT_TRUE (listener.calls().empty());
}

TEST_F (MidiReceptionTest, NothingReachesTheParserAfterCloseInputs)
{
    rk.closeInputs();
    // closeInputs must remove every callback it registered.
    EXPECT_TRUE (world->registeredInputs().empty());

    // Even a layer that delivers late must not get through.
    world->inject ("in-1", "F0 00 02 33 17 41 00 F7");
    EXPECT_EQ (looperId.get(), "");
    EXPECT_EQ (rk.midiSilence, 5);
    EXPECT_TRUE (listener.calls().empty());

    rk.closeInputs();  // a second call does nothing
}

namespace
{
    // Holds the first version call until released.
    class BlockingListener : public IPTarvexListener
    {
    public:
        // The first call blocks until release(); once released, later calls pass the wait at once.
        void recvVersion (std::string) override
        {
            std::unique_lock<std::mutex> lock (mutex);
            ++calls;
            entered = true;
            changed.notify_all();
            // The wait drops the mutex while blocked, so waitUntilEntered() and release() can
            // still lock it.
            changed.wait (lock, [this] { return released; });
        }

        void waitUntilEntered()
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return entered; });
        }

        void release()
        {
            std::lock_guard<std::mutex> lock (mutex);
            released = true;
            changed.notify_all();
        }

        int callCount()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return calls;
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
        int calls = 0;
    };
}

TEST_F (MidiReceptionTest, CloseInputsWaitsForADeliveryUnderWay)
{
    BlockingListener blocking;
    ScopedListener blockingRegistration { blocking };

    // Stands in for the device layer's input thread and stays inside recvVersion until released.
    std::thread input ([this] { world->inject ("in-1", "F0 00 02 33 17 41 00 F7"); });
    blocking.waitUntilEntered();

    std::atomic<bool> closed { false };
    std::thread closer ([&] { rk.closeInputs(); closed = true; });

    // The delivery is still inside the parser, so closing cannot have finished.
    for (int i = 0; i < 100000 && ! closed; ++i)
        std::this_thread::yield();
    // The bounded yield loop gives a closeInputs that does not wait the chance to finish and set
    // the flag.
    EXPECT_FALSE (closed);

    // Releasing lets the delivery return, after which closeInputs may finish.
    blocking.release();
    input.join();
    closer.join();
    EXPECT_TRUE (closed);

    world->inject ("in-1", "F0 00 02 33 17 42 00 F7");
    // The second message reaches no callback, so the listener saw one call and the identity keeps
    // the first message's value.
    EXPECT_EQ (blocking.callCount(), 1);
    EXPECT_EQ (looperId.get(), "A");
}
