#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// "text" -> its bytes, with a zero byte after them when `zero` is set.
Bytes textBytes (const std::string& text, bool zero = true);

// An IPv4 socket address from dotted text and a port.
sockaddr_in socketAddress (const std::string& dotted, uint16_t port);

struct Datagram
{
    Bytes bytes;
    sockaddr_in from {};

    std::string text() const;  // the bytes up to the first zero byte
    uint16_t fromPort() const { return ntohs (from.sin_port); }
    std::string fromAddress() const;
};

// One UDP endpoint of a test's looper, driven by hand: receive with a bound, send to anyone.
// The socket belongs to the calling thread's network namespace.
class LooperSocket
{
public:
    // Binds to `address` (dotted; "0.0.0.0" for any) and `port` (0 for a free one).
    explicit LooperSocket (const std::string& address = "127.0.0.1", uint16_t port = 0);
    ~LooperSocket();

    bool valid() const { return fd >= 0; }
    int descriptor() const { return fd; }
    uint16_t port() const;
    sockaddr_in address() const;  // as bound

    // The next datagram, or nothing after `bound`.
    std::optional<Datagram> receive (std::chrono::milliseconds bound = std::chrono::seconds (10));

    // Every datagram already waiting, without waiting for more.
    std::vector<Datagram> drain();

    bool sendTo (const Bytes& bytes, const sockaddr_in& to);

    LooperSocket (const LooperSocket&) = delete;
    LooperSocket& operator= (const LooperSocket&) = delete;

private:
    int fd = -1;
};
