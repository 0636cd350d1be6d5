#include "NetworkUpgrade.h"

#include "FirmwareTransfer.h"
#include "FirmwareTransferLoop.h"
#include "LinkState.h"
#include "TransferSocketPort.h"
#include "UdpSocket.h"

#include <optional>

namespace
{
    // Sets upgradeLength back to 0 however the transfer ends, after its socket is closed.
    struct UpgradeEnd
    {
        ~UpgradeEnd() { upgradeLength = 0; }
    };

    // The transfer on a socket of its own, closed before the ending is reported.
    UpgradeOutcome runOnSocket (FirmwareTransfer& transfer, const sockaddr_in& responder,
                                const NetworkConfig& config, const StopSignal& stop)
    {
        auto socket = UdpSocket::open();
        if (! socket.valid())
            return UpgradeOutcome::failed;

        TransferSocketPort port (socket.fd(), stop);
        const auto report = [] (int percent)
        {
            listeners.forEach ([percent] (IPTarvexListener& l) { l.upgradeProgress (percent); });
        };
        return runUpgrade (transfer, port, responder, config.upgradePort, config.transferTimeout, report);
    }
}

void upgradeOverNetwork (const sockaddr_in& responder, const NetworkConfig& config, const StopSignal& stop)
{
    UpgradeEnd end;

    // The image cannot change while upgradeLength is above 0, so one look at both will do;
    // the snapshot keeps the bytes alive even if a new image is stored meanwhile.
    FirmwareTransfer transfer (upgradeImage.snapshot(), upgradeLength.load());
    if (transfer.length() < 1)
        return;

    const auto outcome = runOnSocket (transfer, responder, config, stop);

    // Nothing is pending any more once a page hears how it ended, so the user can choose
    // the image again at once. A stop is the application quitting: nobody is told.
    upgradeLength = 0;
    std::optional<int> report;
    if (outcome == UpgradeOutcome::failed)
        report = upgradeFailed;
    else if (outcome == UpgradeOutcome::ended)
        report = transfer.endReport();
    if (report)
        listeners.forEach ([percent = *report] (IPTarvexListener& l) { l.upgradeProgress (percent); });
}
