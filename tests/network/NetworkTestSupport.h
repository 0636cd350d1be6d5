#pragma once

#include "LooperSocket.h"
#include "NetworkLink.h"
#include "ScriptedLooper.h"
#include "SenderThread.h"
#include "StopSignal.h"
#include "TestSupport.h"

#include <chrono>
#include <future>
#include <utility>

using namespace std::chrono_literals;

// Timings for loopback tests, with the looper at 127.0.0.1:port. The sleeps are short. The
// waits that end something when a looper answers late (for an identity reply, the silence
// that ends a session, the status queries that end a sender) are long or off, so that a
// looper thread starved under load changes no outcome; tests of those endings set their own.
inline NetworkConfig loopbackConfig (uint16_t port)
{
    NetworkConfig c;
    c.discoveryPort = port;
    c.upgradePort = 0;
    c.idleCheckInterval = 5ms;
    c.passStartDelay = 5ms;
    c.replyTimeout = 10000ms;
    c.sessionTimeout = 10000ms;
    c.sessionMissLimit = 1000000;
    c.senderStartDelay = 5ms;
    c.senderStepSleep = 10ms;
    c.senderIdleSleep = 20ms;
    c.transferTimeout = 500ms;
    c.discoveryAddresses = [] { return std::vector<sockaddr_in> { socketAddress ("127.0.0.1", 0) }; };
    return c;
}

// The real number of unanswered status queries that end a session's sender.
inline int realMissLimit() { return NetworkConfig {}.sessionMissLimit; }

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

// A sender pass's outside world, recorded in order: each datagram it sends and each sleep.
// `answer`, when set, sees every datagram as the looper would and may answer it at once,
// as the session's receive loop would deliver the answer. With `stopAtSleep` set to n, the
// n-th sleep (counted from 1) is the one a stop request cuts short.
class RecordedSenderIo
{
public:
    struct Event
    {
        Bytes datagram;                        // empty for a sleep
        std::chrono::milliseconds slept { 0 };
    };

    SenderIo io()
    {
        return {
            [this] (const unsigned char* data, size_t size)
            {
                events.push_back ({ Bytes (data, data + size), {} });
                if (answer)
                    answer (events.back().datagram);
            },
            [this] (std::chrono::milliseconds d)
            {
                events.push_back ({ {}, d });
                return ++sleeps != stopAtSleep;
            },
            [this] { ++upgrades; upgradeLength = 0; return true; }
        };
    }

    // Runs passes until one ends the session, at most `limit`; how many ran.
    int runPasses (const NetworkConfig& config, int limit)
    {
        const auto senderIo = io();
        for (int pass = 1; pass <= limit; ++pass)
            if (senderPass (config, senderIo) != SenderPassEnd::goOn)
                return pass;
        return limit;
    }

    std::vector<Bytes> datagrams() const
    {
        std::vector<Bytes> out;
        for (const auto& e : events)
            if (! e.datagram.empty())
                out.push_back (e.datagram);
        return out;
    }

    std::vector<Event> events;
    std::function<void (const Bytes&)> answer;
    int upgrades = 0;
    int sleeps = 0;
    int stopAtSleep = 0;
};
