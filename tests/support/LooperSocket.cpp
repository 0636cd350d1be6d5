/*
 * Wraps one IPv4 UDP socket for tests. It binds when constructed, waits for single datagrams with
 * a time bound or drains what is already queued, and sends to any address. A failed socket call or
 * bind leaves the descriptor at -1, which valid() reports; the other calls then fail through their
 * system calls. Each Datagram keeps the sender's address with its bytes.
 */
#include "LooperSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

Bytes textBytes (const std::string& text, bool zero)
{
    Bytes b (text.begin(), text.end());
    if (zero)
        b.push_back (0);
    return b;
}

sockaddr_in socketAddress (const std::string& dotted, uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (port);
    ::inet_pton (AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

std::string Datagram::text() const
{
    // When there is no zero byte, the whole datagram becomes the text.
    const auto zero = std::find (bytes.begin(), bytes.end(), (unsigned char) 0);
    return std::string (bytes.begin(), zero);
}

std::string Datagram::fromAddress() const
{
    char text[INET_ADDRSTRLEN] {};
    ::inet_ntop (AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

LooperSocket::LooperSocket (const std::string& address, uint16_t port)
{
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;

    // SO_BROADCAST lets sendTo reach broadcast addresses.
    const int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    // Room for bursts, so that a slow (sanitized) reader loses nothing on loopback.
    const int bufferSize = 8 * 1024 * 1024;
    // SO_RCVBUFFORCE can go past the system limit but needs privilege; the plain SO_RCVBUF
    // fallback is capped by that limit.
    if (::setsockopt (fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof bufferSize) != 0)
        ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);

    const auto a = socketAddress (address, port);
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&a), sizeof a) != 0)
    {
        ::close (fd);
        fd = -1;
    }
}

LooperSocket::~LooperSocket()
{
    if (fd >= 0)
        ::close (fd);
}

sockaddr_in LooperSocket::address() const
{
    sockaddr_in a {};
    socklen_t length = sizeof a;
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length);
    return a;
}

uint16_t LooperSocket::port() const
{
    return ntohs (address().sin_port);
}

std::optional<Datagram> LooperSocket::receive (std::chrono::milliseconds bound)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll (&p, 1, (int) bound.count()) <= 0)
        return std::nullopt;

    // 65536 bytes holds any UDP payload, so no datagram is cut short; thread_local keeps readers
    // on different threads from sharing the buffer.
    static thread_local unsigned char buffer[65536];
    Datagram d;
    socklen_t length = sizeof d.from;
    // MSG_DONTWAIT stops this call from blocking if another reader takes the datagram between poll
    // and recvfrom.
    const auto n = ::recvfrom (fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&d.from), &length);
    if (n < 0)
        return std::nullopt;
    d.bytes.assign (buffer, buffer + n);
    return d;
}

std::vector<Datagram> LooperSocket::drain()
{
    std::vector<Datagram> out;
    while (auto d = receive (std::chrono::milliseconds (0)))
        out.push_back (std::move (*d));
    return out;
}

bool LooperSocket::sendTo (const Bytes& bytes, const sockaddr_in& to)
{
    // A partial send counts as a failure.
    return ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof to)
           == (ssize_t) bytes.size();
}
