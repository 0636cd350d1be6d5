#pragma once

#include "FirmwareTransferLoop.h"
#include "StopSignal.h"

// The port a firmware transfer runs on for real: its UDP socket and the steady clock. Every
// wait ends at once when `stop` is requested. The socket stays the caller's.
class TransferSocketPort : public TransferPort
{
public:
    TransferSocketPort (int socket, const StopSignal& stop) : fd (socket), stopSignal (stop) {}

    Clock::time_point now() const override { return Clock::now(); }

    Wait receive (unsigned char* buffer, int capacity, int& size, sockaddr_in& from,
                  Clock::time_point deadline) override;

    bool send (const std::vector<unsigned char>& packet) override;
    bool sendTo (const std::vector<unsigned char>& packet, const sockaddr_in& to) override;
    bool connect (const sockaddr_in& to) override;

private:
    int fd;
    const StopSignal& stopSignal;
};
