#include "NetworkUpgrade.h"

#include "FirmwareTransfer.h"
#include "LinkState.h"
#include "UdpSocket.h"

#include <sys/socket.h>

namespace
{
    // Sets upgradeLength back to 0 however the transfer ends, after its socket is closed.
    struct UpgradeEnd
    {
        ~UpgradeEnd() { upgradeLength = 0; }
    };

    void runTransfer (FirmwareTransfer& transfer, const sockaddr_in& responder,
                      const NetworkConfig& config, const StopSignal& stop)
    {
        auto socket = UdpSocket::open();
        if (! socket.valid())
            return;

        const auto announcement = transfer.announcement();
        sendDatagramTo (socket.fd(), announcement.data(), announcement.size(), responder);

        unsigned char buffer[FirmwareTransfer::maxPacketSize];
        auto r = receiveDatagram (socket.fd(), buffer, sizeof buffer, config.transferTimeout, stop);
        if (r.isStopped())
            return;

        const auto target = FirmwareTransfer::chooseTarget (r.isDatagram() ? buffer : nullptr, r.size, r.from,
                                                            responder, config.upgradePort);
        if (::connect (socket.fd(), reinterpret_cast<const sockaddr*> (&target), sizeof target) != 0)
            return;

        while (! transfer.finished())
        {
            r = receiveDatagram (socket.fd(), buffer, sizeof buffer, config.transferTimeout, stop);
            if (r.isStopped())
                return;

            const auto step = r.isDatagram() ? transfer.datagram (buffer, r.size) : transfer.timeout();

            if (! step.packet.empty())
                sendDatagram (socket.fd(), step.packet.data(), step.packet.size());

            if (step.progress >= 0)
                listeners.forEach ([&] (IPTarvexListener& l) { l.upgradeProgress (step.progress); });
        }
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

    runTransfer (transfer, responder, config, stop);
}
