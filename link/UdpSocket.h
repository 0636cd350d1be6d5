#pragma once

#include "StopSignal.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

// An IPv4 datagram socket that closes its descriptor exactly once.
class UdpSocket
{
public:
    UdpSocket() = default;
    ~UdpSocket();

    // A new socket; invalid() when the system refused one.
    static UdpSocket open();

    UdpSocket (UdpSocket&& other) noexcept;
    UdpSocket& operator= (UdpSocket&& other) noexcept;
    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    bool valid() const { return descriptor >= 0; }
    int fd() const { return descriptor; }
    void close();

private:
    explicit UdpSocket (int fd) : descriptor (fd) {}
    int descriptor = -1;
};

// What one wait for a datagram brought.
struct Received
{
    enum class Kind { datagram, nothing, stopped };

    Kind kind = Kind::nothing;  // nothing: the time ran out, or the receive failed
    int size = 0;               // bytes taken, at most the buffer's capacity; may be 0
    sockaddr_in from {};
    socklen_t fromLength = 0;

    bool isDatagram() const { return kind == Kind::datagram; }
    bool isStopped() const { return kind == Kind::stopped; }
};

// Waits up to `timeout` for one datagram on `fd` and reads it into `buffer`; a longer one is
// cut to `capacity`. Returns at once when `stop` is requested.
Received receiveDatagram (int fd, unsigned char* buffer, int capacity,
                          std::chrono::milliseconds timeout, const StopSignal& stop);

// The same, waiting until `deadline` at the latest; a deadline already passed still takes a
// datagram that is waiting.
Received receiveDatagramUntil (int fd, unsigned char* buffer, int capacity,
                               std::chrono::steady_clock::time_point deadline, const StopSignal& stop);

// Sends one datagram; true when the system took all of it.
bool sendDatagram (int fd, const void* data, size_t size);
bool sendDatagramTo (int fd, const void* data, size_t size, const sockaddr_in& to);
