// The MIDI transport tick: the upload's progress text, the one configuration read after
// first contact, the hand-over to the network when MIDI stays silent, the firmware
// stream, and otherwise the polling and the queue, one message per tick.

#include "RKMIDI.h"

#include "LinkState.h"
#include "SysexProtocol.h"

#include <algorithm>
#include <cstdint>

namespace
{
    // Ticks without a SysEx answer before the network takes over.
    constexpr int silentTicksBeforeNetwork = 9;

    // The progress text is refreshed on every tenth tick, the status asked on every fifth.
    constexpr int ticksPerProgressText = 10;
    constexpr int ticksPerStatusRequest = 5;
}

void RKMIDI::transportTick (TransportHost& host)
{
    // The network owns the link; nothing advances meanwhile.
    if (useNetwork)
        return;

    runProgressBlock (host);

    // This tick still sends: MIDI gets one polling tick per network pass.
    if (midiSilence > silentTicksBeforeNetwork)
        useNetwork = true;

    ++midiSilence;

    const int imageLength = upgradeLength;
    if (upgradeViaMidi && imageLength >= 1)
    {
        streamFirmware (imageLength);
        return;
    }

    // Read once, so that a reply arriving meanwhile cannot split this tick's decisions.
    const bool identified = ! looperId.get().empty();

    if (! identified)
        sendMessage (buildRequest (SysexCommand::RequestId));

    if (deviceInfo.get().empty())
    {
        sendMessage (buildRequest (SysexCommand::RequestDeviceInfo));
        return;
    }

    if (! identified)
        return;

    SysexMessage queued;
    if (sysexQueue.tryPop (queued))
    {
        sendMessage (queued);
        return;
    }

    const int divider = statusPollDivider;
    if (divider < ticksPerStatusRequest - 1)
    {
        statusPollDivider = divider + 1;

        // A quiet tick between two status requests is not a request left unanswered.
        --midiSilence;
        return;
    }

    statusPollDivider = 0;
    sendMessage (buildRequest (SysexCommand::Status));
}

void RKMIDI::runProgressBlock (TransportHost& host)
{
    const int tick = progressTick;
    if (tick < ticksPerProgressText - 1)
    {
        progressTick = tick + 1;
        return;
    }

    progressTick = 0;

    if (upgradeDone)
    {
        upgradeDone = false;
        reportUploadEnd (host);
    }
    else
    {
        const int length = upgradeLength;
        if (length >= 1)
        {
            const int percent = (int) ((int64_t) upgradePos * 100 / length);

            // Above 100 needs a position past the image's end, left over from an earlier,
            // longer image; restartUpload keeps new images from starting there. Exactly 101
            // still reads as the end.
            if (percent == 101)
                reportUploadEnd (host);
            else
                host.setVersionLabelText ("Upgrade " + std::to_string (percent) + "% complete,");
        }
    }

    if (host.hasVersionText() && host.needConfig())
    {
        host.clearNeedConfig();
        readConfig();
    }
}

void RKMIDI::reportUploadEnd (TransportHost& host)
{
    // The looper restarts after an upgrade: identify it afresh.
    looperId.set ({});
    host.setVersionLabelText ("Upgrade done.");
}

void RKMIDI::streamFirmware (int length)
{
    midiSilence = 0;

    const auto image = upgradeImage.snapshot();
    const int available = image != nullptr ? (int) std::min (image->size(), (size_t) FirmwareImage::maxBytes) : 0;
    const int end = std::min (length, available);
    const int start = upgradePos;

    // A message needs at least F0, one byte and F7.
    if (start < 0 || end - start < 3 || (*image)[(size_t) start] != sysexStart)
    {
        endUpload();
        return;
    }

    const auto first = image->begin() + start;
    const auto last = image->begin() + end;
    const auto close = std::find (first + 1, last, sysexEnd);
    if (close == last)
    {
        endUpload();
        return;
    }

    const int next = (int) (close - image->begin()) + 1;
    sendToAll (image->data() + start, next - start);
    upgradePos = next;
}

void RKMIDI::endUpload()
{
    // A complete image and a malformed one end alike; the end is shown at the next tenth tick.
    upgradeLength = 0;
    upgradePos = 0;
    upgradeDone = true;
}

void RKMIDI::sendMessage (const std::vector<unsigned char>& message)
{
    sendToAll (message.data(), (int) message.size());
}
