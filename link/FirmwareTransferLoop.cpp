#include "FirmwareTransferLoop.h"

bool driveTransfer (FirmwareTransfer& transfer, TransferPort& port, std::chrono::milliseconds wait,
                    const std::function<void (int)>& progress)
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
            const auto got = port.receive (buffer, (int) sizeof buffer, size, deadline);
            if (got == TransferPort::Wait::stopped)
                return false;
            if (got == TransferPort::Wait::nothing)
                continue;
            step = transfer.datagram (buffer, size);
        }

        if (! step.packet.empty())
        {
            port.send (step.packet);
            deadline = port.now() + wait;
        }

        if (step.progress >= 0 && progress)
            progress (step.progress);
    }

    return true;
}
