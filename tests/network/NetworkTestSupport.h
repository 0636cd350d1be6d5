#pragma once

#include "LooperSocket.h"
#include "NetworkLink.h"
#include "ScriptedLooper.h"
#include "StopSignal.h"
#include "TestSupport.h"

#include <chrono>
#include <future>
#include <utility>

using namespace std::chrono_literals;

// Short timings for loopback tests, with the looper at 127.0.0.1:port. Each wait is still
// long enough that a slow (sanitized) run never hits it by accident where a test counts on
// the looper being heard.
inline NetworkConfig loopbackConfig (uint16_t port)
{
    NetworkConfig c;
    c.discoveryPort = port;
    c.upgradePort = 0;
    c.idleCheckInterval = 5ms;
    c.passStartDelay = 5ms;
    c.replyTimeout = 2000ms;
    c.sessionTimeout = 400ms;
    c.senderStartDelay = 5ms;
    c.senderStepSleep = 10ms;  // as in use: six passes leave the looper ample time to answer
    c.senderIdleSleep = 20ms;
    c.transferTimeout = 150ms;
    c.discoveryAddresses = [] { return std::vector<sockaddr_in> { socketAddress ("127.0.0.1", 0) }; };
    return c;
}

// Runs `fn` on a thread of its own. The stop signal is requested before the thread is
// waited for, so a failing test never hangs in its destructor.
class Background
{
public:
    template <typename Fn>
    Background (StopSignal& s, Fn fn) : stop (s), future (std::async (std::launch::async, std::move (fn))) {}

    ~Background()
    {
        stop.request();
        future.wait();
    }

    bool finishedWithin (std::chrono::milliseconds bound) { return future.wait_for (bound) == std::future_status::ready; }

private:
    StopSignal& stop;
    std::future<void> future;
};

// Counts the lines of a RecordingListener that start with `prefix`.
inline int countCalls (const RecordingListener& l, const std::string& prefix)
{
    int n = 0;
    for (const auto& c : l.calls())
        n += c.rfind (prefix, 0) == 0 ? 1 : 0;
    return n;
}

inline std::vector<std::string> callsStartingWith (const RecordingListener& l, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& c : l.calls())
        if (c.rfind (prefix, 0) == 0)
            out.push_back (c);
    return out;
}

// An image of `size` bytes whose every 512-byte block differs from its neighbours.
inline Bytes testImage (int size)
{
    Bytes b ((size_t) size);
    for (int i = 0; i < size; ++i)
        b[(size_t) i] = (unsigned char) ((i * 7 + i / 512 * 13 + 1) & 0xFF);
    return b;
}
