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

    // The transfer socket, connected to the target, with the steady clock.
    class SocketPort : public TransferPort
    {
    public:
        SocketPort (int fd, const StopSignal& s) : socket (fd), stop (s) {}

        Clock::time_point now() const override { return Clock::now(); }

        Wait receive (unsigned char* buffer, int capacity, int& size, Clock::time_point deadline) override
        {
            const auto r = receiveDatagramUntil (socket, buffer, capacity, deadline, stop);
            size = r.size;
            return r.isStopped() ? Wait::stopped : r.isDatagram() ? Wait::datagram : Wait::nothing;
        }

        void send (const std::vector<unsigned char>& packet) override
        {
            sendDatagram (socket, packet.data(), packet.size());
        }

    private:
        int socket;
        const StopSignal& stop;
    };

    enum class Outcome { ended, failed, stopped };

    Outcome runTransfer (FirmwareTransfer& transfer, const sockaddr_in& responder,
                         const NetworkConfig& config, const StopSignal& stop)
    {
        auto socket = UdpSocket::open();
        if (! socket.valid())
            return Outcome::failed;

        const auto announcement = transfer.announcement();
        sendDatagramTo (socket.fd(), announcement.data(), announcement.size(), responder);

        unsigned char buffer[FirmwareTransfer::maxPacketSize];
        const auto r = receiveDatagram (socket.fd(), buffer, sizeof buffer, config.transferTimeout, stop);
        if (r.isStopped())
            return Outcome::stopped;

        const unsigned char* request = r.isDatagram() ? buffer : nullptr;
        if (FirmwareTransfer::isReadRequest (request, r.size))
            transfer.readRequestReceived();
        const auto target = FirmwareTransfer::chooseTarget (request, r.size, r.from, responder, config.upgradePort);
        if (::connect (socket.fd(), reinterpret_cast<const sockaddr*> (&target), sizeof target) != 0)
            return Outcome::failed;

        SocketPort port (socket.fd(), stop);
        const auto report = [] (int percent)
        {
            listeners.forEach ([percent] (IPTarvexListener& l) { l.upgradeProgress (percent); });
        };

        if (! driveTransfer (transfer, port, config.transferTimeout, report))
            return Outcome::stopped;
        return Outcome::ended;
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

    const auto outcome = runTransfer (transfer, responder, config, stop);

    // Nothing is pending any more once a page hears how it ended, so the user can choose
    // the image again at once. A stop is the application quitting: nobody is told.
    upgradeLength = 0;
    std::optional<int> report;
    if (outcome == Outcome::failed)
        report = upgradeFailed;
    else if (outcome == Outcome::ended)
        report = transfer.endReport();
    if (report)
        listeners.forEach ([percent = *report] (IPTarvexListener& l) { l.upgradeProgress (percent); });
}
