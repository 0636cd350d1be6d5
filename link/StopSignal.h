#pragma once

#include <atomic>
#include <chrono>

// Ends every wait of the network threads at once. A stop, once requested, stays requested:
// every later sleep and receive returns at once.
class StopSignal
{
public:
    enum class Wait { ready, timedOut, stopped };

    StopSignal();
    ~StopSignal();

    void request();
    bool requested() const;

    // Sleeps for `duration` unless a stop comes first. False when stopped.
    bool sleepFor (std::chrono::milliseconds duration) const;

    // Waits until `fd` has something to read (a datagram or a pending error), the time is
    // up, or a stop is requested.
    Wait waitReadable (int fd, std::chrono::milliseconds timeout) const;

    StopSignal (const StopSignal&) = delete;
    StopSignal& operator= (const StopSignal&) = delete;

private:
    std::atomic<bool> stopped { false };
    int eventFd = -1;  // readable once stopped; -1 if it could not be made
};
