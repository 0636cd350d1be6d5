/*
 * Walks the system's interface list once and copies the broadcast or peer address of each IPv4
 * entry into a vector, in list order. A failing getifaddrs yields an empty vector, and the list is
 * freed only after a successful call.
 */
#include "NetworkLink.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>

std::vector<sockaddr_in> interfaceBroadcastAddresses()
{
    std::vector<sockaddr_in> addresses;

    ifaddrs* entries = nullptr;
    if (::getifaddrs (&entries) != 0)
        return addresses;

    for (auto* entry = entries; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;

        // The broadcast address, or the other end's address on a point-to-point link.
        const sockaddr* other = entry->ifa_broadaddr;
        if (other == nullptr || other->sa_family != AF_INET)
            continue;

        sockaddr_in address {};
        // Both sa_family checks passed, so a full sockaddr_in is copied out of the entry. Its port
        // is cleared so that callers set their own.
        std::memcpy (&address, other, sizeof address);
        address.sin_port = 0;
        addresses.push_back (address);
    }

    ::freeifaddrs (entries);
    return addresses;
}
