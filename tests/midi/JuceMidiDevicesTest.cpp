/*
 * Runs RKMIDI over the real device layer, built with no device argument, on a machine with no MIDI
 * devices. The scan must open nothing, ten ticks must keep the link on MIDI, and the eleventh must
 * hand it to the network.
 */
#include "RKMIDI.h"
#include "TestSupport.h"

namespace
{
    class SilentHost : public TransportHost
    {
    public:
        void setVersionLabelText (const std::string&) override {}
        bool hasVersionText() override { return false; }
        bool needConfig() override { return true; }
        void clearNeedConfig() override {}
    };
}

using JuceMidiDevicesTest = LinkStateTest;

// These machines have no sound devices: the real layer lists nothing.
TEST_F (JuceMidiDevicesTest, WithoutDevicesTheScanOpensNothingAndTheEleventhTickHandsOver)
{
    RKMIDI rk;
    rk.openDevices();

    EXPECT_TRUE (rk.inputNames.empty());
    EXPECT_TRUE (rk.outputNames.empty());
    EXPECT_EQ (rk.numOutputs, 0);

    SilentHost host;
    // SilentHost discards label text, so only the network flag is observed across the ticks.
    for (int t = 1; t <= 10; ++t)
    {
        rk.transportTick (host);
        EXPECT_FALSE (useNetwork) << "tick " << t;
    }
    rk.transportTick (host);
    EXPECT_TRUE (useNetwork);

    rk.closeInputs();
}
