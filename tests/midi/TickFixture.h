#pragma once

#include "FakeMidiDevices.h"
#include "RKMIDI.h"
#include "SysexProtocol.h"

#include <string>
#include <vector>

// An RKMIDI scanned over a fake world with one output, a host without a page, and a tick
// that returns what it sent.
class TickTest : public LinkStateTest
{
protected:
    static constexpr const char* identityRequest = "F0 00 02 33 16 F7";
    static constexpr const char* deviceInfoRequest = "F0 00 02 33 19 F7";
    static constexpr const char* statusRequest = "F0 00 02 33 02 F7";

    void SetUp() override
    {
        LinkStateTest::SetUp();
        world->addOutput ("Looper", "looper-out");
        world->addInput ("Looper", "looper-in");
        rk.openDevices();
    }

    std::vector<std::string> tick()
    {
        rk.transportTick (host);
        return world->takeSent();
    }

    // Runs n ticks and returns everything they sent.
    std::vector<std::string> ticks (int n)
    {
        std::vector<std::string> all;
        for (int i = 0; i < n; ++i)
            for (auto& m : tick())
                all.push_back (m);
        return all;
    }

    void identify()
    {
        looperId.set ("RK2 v1");
        deviceInfo.set ("RK2 hardware");
    }

    // Any SysEx from the looper counts as an answer; command 04 is one the parser ignores.
    void looperAnswers() { world->inject ("looper-in", "F0 00 02 33 04 F7"); }

    std::shared_ptr<FakeMidiWorld> world = std::make_shared<FakeMidiWorld>();
    RKMIDI rk { std::make_unique<FakeMidiDevices> (world) };
    FakeHost host;
};

using Sent = std::vector<std::string>;
