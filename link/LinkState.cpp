/*
 * Defines the link's shared state with its start values, keeps the firmware image as capped,
 * immutable snapshots, and puts everything back for tests. storeUpgradeImage writes the image
 * before it publishes its length, so a reader that sees upgradeLength above 0 finds the matching
 * bytes already stored.
 */
#include "LinkState.h"

#include <algorithm>

// Construction order matters for the order of destruction at exit.
ListenerRegistry listeners;
Guarded<std::string> looperId;
Guarded<std::string> deviceInfo;
SysexQueue sysexQueue;

std::atomic<bool> useNetwork { false };
FirmwareImage upgradeImage;
std::atomic<int> upgradeLength { 0 };
std::atomic<bool> upgradeViaMidi { false };
std::atomic<int> statusMisses { 0 };
std::atomic<int> messagePollCountdown { 5 };
std::atomic<bool> messagesExhausted { false };
Guarded<IPLooperStatus> currentStatus;
Guarded<EffectTable> currentEffects;
Guarded<RKConfig> currentConfig;
std::atomic<int> progressTick { 0 };
std::atomic<int> statusPollDivider { 0 };
std::atomic<bool> configRequested { false };

void FirmwareImage::store (std::vector<unsigned char> newBytes)
{
    // The cap keeps the stored image within maxBytes: 1,200,000 bytes keep the first 1,000,000.
    if (newBytes.size() > (size_t) maxBytes)
        newBytes.resize ((size_t) maxBytes);
    // A new immutable vector replaces the old one, so a snapshot taken earlier keeps pointing at
    // its own bytes.
    bytes.set (std::make_shared<const std::vector<unsigned char>> (std::move (newBytes)));
}

FirmwareImage::Bytes FirmwareImage::snapshot() const
{
    return bytes.get();
}

void storeUpgradeImage (std::vector<unsigned char> bytes)
{
    if (bytes.empty())
        return;

    // The length is taken before the move empties `bytes`, with the same cap that store applies,
    // so it equals the size stored.
    const int length = (int) std::min (bytes.size(), (size_t) FirmwareImage::maxBytes);
    upgradeImage.store (std::move (bytes));
    // Release ordering makes the length visible only after the image is in place.
    upgradeLength.store (length, std::memory_order_release);
}

void resetLinkState()
{
    looperId.set ({});
    deviceInfo.set ({});
    sysexQueue.clear();
    useNetwork = false;
    upgradeLength = 0;
    upgradeImage.store ({});
    upgradeViaMidi = false;
    statusMisses = 0;
    // messagePollCountdown goes back to 5, its start value above.
    messagePollCountdown = 5;
    messagesExhausted = false;
    currentStatus.set ({});
    currentEffects.set ({});
    currentConfig.set ({});
    progressTick = 0;
    statusPollDivider = 0;
    configRequested = false;
}
