/*
 * Owns a UDP descriptor with move-only semantics and wraps sending and receiving one datagram.
 * receiveDatagramUntil joins StopSignal::waitReadable to a non-blocking recvfrom: it waits for
 * readability, the deadline or a stop, then reads one datagram, and waits again when the readiness
 * proved empty.
 */
#include "UdpSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace
{
    using Clock = std::chrono::steady_clock;
}

UdpSocket::~UdpSocket()
{
    close();
}

UdpSocket UdpSocket::open()
{
    // SOCK_CLOEXEC keeps the descriptor out of executed child programs; a refused socket gives -1,
    // which valid() reports.
    return UdpSocket (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

UdpSocket::UdpSocket (UdpSocket&& other) noexcept
    : descriptor (other.descriptor)
{
    // The source drops the descriptor, so only one destructor closes it.
    other.descriptor = -1;
}

UdpSocket& UdpSocket::operator= (UdpSocket&& other) noexcept
{
    // Without this test a self-move would close the descriptor it then keeps.
    if (this != &other)
    {
        close();
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

void UdpSocket::close()
{
    if (descriptor >= 0)
        ::close (descriptor);
    // Reset so a second close or the destructor does nothing.
    descriptor = -1;
}

Received receiveDatagram (int fd, unsigned char* buffer, int capacity,
                          std::chrono::milliseconds timeout, const StopSignal& stop)
{
    return receiveDatagramUntil (fd, buffer, capacity, Clock::now() + timeout, stop);
}

Received receiveDatagramUntil (int fd, unsigned char* buffer, int capacity,
                               Clock::time_point deadline, const StopSignal& stop)
{
    Received r;

    for (;;)
    {
        // Rounded up, so that no wait ends before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now());
        // A passed deadline still polls once with zero wait, so a waiting datagram is taken.
        const auto wait = stop.waitReadable (fd, left.count() > 0 ? left : std::chrono::milliseconds (0));

        if (wait == StopSignal::Wait::stopped)
        {
            r.kind = Received::Kind::stopped;
            return r;
        }
        if (wait == StopSignal::Wait::timedOut)
            return r;

        // recvfrom overwrites the length, so it is reset before every try.
        r.fromLength = sizeof r.from;
        // MSG_DONTWAIT keeps this from blocking if the datagram is gone since the poll; a longer
        // datagram is cut to capacity and its rest discarded.
        const auto n = ::recvfrom (fd, buffer, (size_t) capacity, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*> (&r.from), &r.fromLength);
        if (n >= 0)
        {
            r.kind = Received::Kind::datagram;
            r.size = (int) n;
            return r;
        }

        // Woken for nothing (the datagram was dropped meanwhile): wait out the rest.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;

        // kind stays nothing.
        return r;  // an error, such as a refused port: nothing came
    }
}

bool sendDatagram (int fd, const void* data, size_t size)
{
    // MSG_NOSIGNAL keeps a send on a broken socket from raising SIGPIPE; -1 or a short count
    // differs from size and gives false.
    return ::send (fd, data, size, MSG_NOSIGNAL) == (ssize_t) size;
}

bool sendDatagramTo (int fd, const void* data, size_t size, const sockaddr_in& to)
{
    return ::sendto (fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&to), sizeof to)
           == (ssize_t) size;
}
