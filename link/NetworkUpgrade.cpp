#include "NetworkUpgrade.h"

#include "FirmwareTransfer.h"
#include "FirmwareTransferLoop.h"
#include "LinkState.h"
#include "UdpSocket.h"

#include <sys/socket.h>

#include <optional>

namespace
{
    // Sets upgradeLength back to 0 however the transfer ends, after its socket is closed.
    struct UpgradeEnd
    {
        ~UpgradeEnd() { upgradeLength = 0; }
    };

    // The transfer socket and the steady clock. The announcement goes from it to the
    // responder; then it is connected to the target.
    class SocketPort : public TransferPort
    {
    public:
        SocketPort (int fd, const StopSignal& s) : socket (fd), stop (s) {}

        Clock::time_point now() const override { return Clock::now(); }

        Wait receive (unsigned char* buffer, int capacity, int& size, sockaddr_in& from,
                      Clock::time_point deadline) override
        {
            const auto r = receiveDatagramUntil (socket, buffer, capacity, deadline, stop);
            size = r.size;
            from = r.from;
            return r.isStopped() ? Wait::stopped : r.isDatagram() ? Wait::datagram : Wait::nothing;
        }

        bool send (const std::vector<unsigned char>& packet) override
        {
            return sendDatagram (socket, packet.data(), packet.size());
        }

        bool sendTo (const std::vector<unsigned char>& packet, const sockaddr_in& to) override
        {
            return sendDatagramTo (socket, packet.data(), packet.size(), to);
        }

        bool connect (const sockaddr_in& to) override
        {
            return ::connect (socket, reinterpret_cast<const sockaddr*> (&to), sizeof to) == 0;
        }

    private:
        int socket;
        const StopSignal& stop;
    };

    // The transfer on a socket of its own, closed before the ending is reported.
    UpgradeOutcome runOnSocket (FirmwareTransfer& transfer, const sockaddr_in& responder,
                                const NetworkConfig& config, const StopSignal& stop)
    {
        auto socket = UdpSocket::open();
        if (! socket.valid())
            return UpgradeOutcome::failed;

        SocketPort port (socket.fd(), stop);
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
