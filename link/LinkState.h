#pragma once

#include "Guarded.h"
#include "Listener.h"
#include "Records.h"
#include "SysexQueue.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The firmware image waiting to be uploaded. Readers take a snapshot, so storing a new
// image never changes bytes that a transport is sending.
class FirmwareImage
{
public:
    static constexpr int maxBytes = 1000000;

    using Bytes = std::shared_ptr<const std::vector<unsigned char>>;

    // Keeps at most maxBytes of `bytes`.
    void store (std::vector<unsigned char> bytes);
    Bytes snapshot() const;

private:
    Guarded<Bytes> bytes { std::make_shared<const std::vector<unsigned char>>() };
};

// The device link's process-wide state, shared by its threads and the pages.
extern ListenerRegistry listeners;
extern Guarded<std::string> looperId;    // empty while no looper is identified
extern Guarded<std::string> deviceInfo;  // once set, never emptied
extern SysexQueue sysexQueue;

extern std::atomic<bool> useNetwork;     // the network transport is wanted or in use
extern FirmwareImage upgradeImage;
extern std::atomic<int> upgradeLength;   // above 0 while an upload is pending or running
extern std::atomic<bool> upgradeViaMidi;
extern std::atomic<int> statusMisses;
extern std::atomic<int> messagePollCountdown;
extern std::atomic<bool> messagesExhausted;
extern Guarded<IPLooperStatus> currentStatus;
extern Guarded<EffectTable> currentEffects;
extern Guarded<RKConfig> currentConfig;
extern std::atomic<int> progressTick;
extern std::atomic<int> statusPollDivider;
extern std::atomic<bool> configRequested;

// Stores a firmware image and only then makes it pending: upgradeLength turns positive
// after the whole image is in place. An empty image changes nothing.
void storeUpgradeImage (std::vector<unsigned char> bytes);

// Puts every state item above back to its start value and empties the queue. The
// listeners are left alone. For tests, between cases.
void resetLinkState();
