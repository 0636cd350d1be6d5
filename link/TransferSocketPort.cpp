/*
 * Adapts the UdpSocket helpers to TransferPort, so the firmware transfer loop receives through
 * receiveDatagramUntil under the shared stop signal and sends connected or addressed datagrams.
 */
#include "TransferSocketPort.h"

#include "UdpSocket.h"

#include <sys/socket.h>

TransferPort::Wait TransferSocketPort::receive (unsigned char* buffer, int capacity, int& size, sockaddr_in& from,
                                                Clock::time_point deadline)
{
    const auto r = receiveDatagramUntil (fd, buffer, capacity, deadline, stopSignal);
    size = r.size;
    from = r.from;
    // A stop outranks everything; a receive error and a passed deadline both become nothing, with
    // size 0.
    return r.isStopped() ? Wait::stopped : r.isDatagram() ? Wait::datagram : Wait::nothing;
}

bool TransferSocketPort::send (const std::vector<unsigned char>& packet)
{
    return sendDatagram (fd, packet.data(), packet.size());
}

bool TransferSocketPort::sendTo (const std::vector<unsigned char>& packet, const sockaddr_in& to)
{
    return sendDatagramTo (fd, packet.data(), packet.size(), to);
}

bool TransferSocketPort::connect (const sockaddr_in& to)
{
    // On a UDP socket connect only fixes the default peer used by send; it sends nothing.
    return ::connect (fd, reinterpret_cast<const sockaddr*> (&to), sizeof to) == 0;
}
