/*
 * Checks how openDevices scans a fake MIDI world. Inputs are enabled and registered once per exact
 * name. Outputs fill at most RKMIDI::maxOutputs slots in listing order, skipping one synth by
 * exact name. The tests also cover sendToAll's routing and what destruction closes and
 * unregisters. RKMIDI sits behind a unique_ptr, so a test can destroy it while the shared world
 * stays readable.
 */
#include "FakeMidiDevices.h"
#include "RKMIDI.h"

namespace
{
    using Names = std::vector<std::string>;

    // Turns a name-to-count map into its names in the map's sorted order, expecting every count to
    // be 1 so no name was recorded twice.
    Names keysOf (const std::map<juce::String, int>& names)
    {
        Names out;
        for (const auto& entry : names)
        {
            EXPECT_EQ (entry.second, 1);
            out.push_back (entry.first.toStdString());
        }
        return out;
    }
}

class MidiScanTest : public LinkStateTest
{
protected:
    std::shared_ptr<FakeMidiWorld> world = std::make_shared<FakeMidiWorld>();
    std::unique_ptr<RKMIDI> rk = std::make_unique<RKMIDI> (std::make_unique<FakeMidiDevices> (world));
};

TEST_F (MidiScanTest, ConstructionOpensNothing)
{
    world->addInput ("Keys", "in-keys");
    world->addOutput ("Looper", "out-looper");

    EXPECT_TRUE (world->enableCalls().empty());
    EXPECT_TRUE (world->openCalls().empty());
    EXPECT_EQ (rk->numOutputs, 0);
}

TEST_F (MidiScanTest, EachInputNameIsEnabledAndRegisteredOnce)
{
    world->addInput ("Looper", "in-1");
    world->addInput ("Looper", "in-2");               // same name: skipped
    world->addInput ("Broken", "in-3", false);        // cannot be opened
    world->addInput ("Shared", "in-4");
    world->enableBeforehand ("in-4");                 // already enabled: not enabled again
    world->addInput ("looper", "in-5");               // names differ in letter case

    rk->openDevices();

    // in-3 is tried but fails to open; in-4 was already enabled, so it is only registered; in-2 is
    // skipped for its name.
    EXPECT_EQ (world->enableCalls(), (Names { "in-1", "in-3", "in-5" }));
    // in-3's failed enable leaves it unregistered, yet its name still shows in inputNames below.
    EXPECT_EQ (world->registeredInputs(), (Names { "in-1", "in-4", "in-5" }));
    // The map orders "Looper" before "looper", since upper-case letters compare first.
    EXPECT_EQ (keysOf (rk->inputNames), (Names { "Broken", "Looper", "Shared", "looper" }));
}

TEST_F (MidiScanTest, TenOutputSlotsOnePerNameWithoutTheWavetableSynth)
{
    world->addOutput ("Microsoft GS Wavetable Synth", "o-synth");   // never opened, no slot
    world->addOutput ("Out 1", "o1");
    world->addOutput ("Out 1", "o1-again");                         // same name
    world->addOutput ("Out 2", "o2", false);                        // fails, keeps its slot
    world->addOutput ("Microsoft GS Wavetable synth", "o-synth-2"); // differs in case
    for (int i = 3; i <= 10; ++i)
        world->addOutput ("Out " + juce::String (i), "o" + juce::String (i));

    rk->openDevices();

    // Ten open attempts fill ten slots: o1, the failing o2, o-synth-2 (a different case from the
    // skipped name), then o3 to o9. "Out 10" finds no slot left.
    EXPECT_EQ (world->openCalls(), (Names { "o1", "o2", "o-synth-2", "o3", "o4", "o5", "o6", "o7", "o8", "o9" }));
    EXPECT_EQ (rk->numOutputs, 10);
    EXPECT_EQ (rk->outputNames.size(), 10u);
    EXPECT_EQ (rk->outputNames.count ("Microsoft GS Wavetable Synth"), 0u);
    EXPECT_EQ (rk->outputNames.count ("Out 10"), 0u);

    // Only slot 1, the failed open of o2, stays empty.
    for (int slot = 0; slot < RKMIDI::maxOutputs; ++slot)
        EXPECT_EQ (rk->outputs[slot] == nullptr, slot == 1) << "slot " << slot;
}

TEST_F (MidiScanTest, SendToAllReachesEveryOpenedOutputInSlotOrder)
{
    world->addOutput ("A", "a");
    world->addOutput ("B", "b", false);
    world->addOutput ("C", "c");

    rk->sendToAll (hexBytes ("F0 00 02 33 16 F7").data(), 6);
    // No scan has run yet, so no slot holds an output.
    EXPECT_TRUE (world->sent().empty());  // before the scan: nowhere to go

    rk->openDevices();
    const auto status = hexBytes ("F0 00 02 33 02 F7");
    rk->sendToAll (status.data(), (int) status.size());
    // A null buffer and a zero length both send nothing.
    rk->sendToAll (nullptr, 6);
    rk->sendToAll (status.data(), 0);

    // b failed to open, so only a and c receive the message, in slot order.
    EXPECT_EQ (world->sent(), (Names { "a: F0 00 02 33 02 F7", "c: F0 00 02 33 02 F7" }));
}

TEST_F (MidiScanTest, DestructionClosesOutputsInSlotOrderAndDropsTheCallbacks)
{
    world->addInput ("In", "in");
    world->addOutput ("A", "a");
    world->addOutput ("B", "b", false);
    world->addOutput ("C", "c");
    rk->openDevices();
    ASSERT_EQ (world->registeredInputs(), (Names { "in" }));

    // Destroying RKMIDI destroys its ports, whose destructors log the closes.
    rk.reset();

    EXPECT_EQ (world->closedOutputs(), (Names { "a", "c" }));
    EXPECT_TRUE (world->registeredInputs().empty());
    // No callback is registered any more, so the injected message is delivered nowhere.
    world->inject ("in", "F0 00 02 33 17 41 00 F7");  // reaches no one
    EXPECT_EQ (looperId.get(), "");
}
