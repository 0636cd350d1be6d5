#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Where the network side of the link talks and how long it waits. The defaults are the
// real ones; tests use loopback, ephemeral ports, shorter timings and an address list of
// their own.
struct NetworkConfig
{
    uint16_t discoveryPort = 5667;
    uint16_t upgradePort = 4069;

    std::chrono::milliseconds idleCheckInterval { 500 };  // how often an idle discovery thread tests useNetwork
    std::chrono::milliseconds passStartDelay { 2000 };    // before a discovery pass builds its list
    std::chrono::milliseconds replyTimeout { 500 };       // for the answer to the identity query
    std::chrono::milliseconds sessionTimeout { 2000 };    // silence that ends a session
    std::chrono::milliseconds senderStartDelay { 200 };
    std::chrono::milliseconds senderStepSleep { 10 };
    std::chrono::milliseconds senderIdleSleep { 100 };
    std::chrono::milliseconds transferTimeout { 500 };    // firmware transfer: a block goes again after this

    int sessionMissLimit = 6;  // status queries in a row without a reply that end a session's sender
    int senderBurst = 16;      // queued messages sent back to back before the step sleep

    // The discovery list. Empty means interfaceBroadcastAddresses().
    std::function<std::vector<sockaddr_in>()> discoveryAddresses;
};

// The broadcast address (for a point-to-point interface, the peer's address) of every
// IPv4 interface entry that has one, in the order the system lists them. Ports are 0.
std::vector<sockaddr_in> interfaceBroadcastAddresses();

// The discovery thread: idle while useNetwork is clear; otherwise searches every address
// of the discovery list for a looper and holds one session at a time.
class DiscoveryThread
{
public:
    explicit DiscoveryThread (NetworkConfig config = {});
    ~DiscoveryThread();  // stops

    void start();  // once; does nothing if already started

    // Wakes every sleep and receive of the discovery thread and of a session's sender
    // thread, waits for both to end, and returns. No listener call and no access to the link
    // state happens afterwards. Safe to call more than once, and without start().
    void stop();

    DiscoveryThread (const DiscoveryThread&) = delete;
    DiscoveryThread& operator= (const DiscoveryThread&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
