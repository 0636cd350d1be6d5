#include "FirmwareTransferLoop.h"

#include "Endpoint.h"

bool driveTransfer (FirmwareTransfer& transfer, TransferPort& port, const sockaddr_in& target,
                    std::chrono::milliseconds wait, const std::function<void (int)>& progress)
{
    unsigned char buffer[FirmwareTransfer::maxPacketSize];
    auto deadline = port.now() + wait;

    while (! transfer.finished())
    {
        FirmwareTransfer::Step step;

        // The deadline is looked at before every receive, so that datagrams arriving without
        // pause cannot put it off.
        if (port.now() >= deadline)
        {
            step = transfer.timeout();
        }
        else
        {
            int size = 0;
            sockaddr_in from {};
            const auto got = port.receive (buffer, (int) sizeof buffer, size, from, deadline);
            if (got == TransferPort::Wait::stopped)
                return false;
            if (got == TransferPort::Wait::nothing)
                continue;
            // Queued before the connect by someone else: no word of the looper's.
            if (! sameEndpoint (from, target))
                continue;
            step = transfer.datagram (buffer, size);
        }

        // A packet the system refused still waits out its deadline, like one lost on the way.
        if (! step.packet.empty())
        {
            if (port.send (step.packet))
                transfer.packetTaken();
            deadline = port.now() + wait;
        }

        if (step.progress >= 0 && progress)
            progress (step.progress);
    }

    return true;
}

UpgradeOutcome runUpgrade (FirmwareTransfer& transfer, TransferPort& port, const sockaddr_in& responder,
                           uint16_t upgradePort, std::chrono::milliseconds wait,
                           const std::function<void (int)>& progress)
{
    // A lost announcement shows only as silence: the blocks then go to the responder.
    port.sendTo (transfer.announcement(), responder);

    unsigned char buffer[FirmwareTransfer::maxPacketSize];
    int size = 0;
    sockaddr_in from {};
    const auto got = port.receive (buffer, (int) sizeof buffer, size, from, port.now() + wait);
    if (got == TransferPort::Wait::stopped)
        return UpgradeOutcome::stopped;

    const unsigned char* answer = got == TransferPort::Wait::datagram ? buffer : nullptr;
    transfer.announcementAnswer (answer, size);
    if (transfer.finished())
        return UpgradeOutcome::ended;

    const auto target = FirmwareTransfer::chooseTarget (answer, size, from, responder, upgradePort);
    if (! port.connect (target))
        return UpgradeOutcome::failed;

    return driveTransfer (transfer, port, target, wait, progress) ? UpgradeOutcome::ended : UpgradeOutcome::stopped;
}
