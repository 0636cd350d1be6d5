#pragma once

#include <netinet/in.h>

// Whether two IPv4 socket addresses name the same peer: family, address and port.
inline bool sameEndpoint (const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
