#pragma once

#include "NetworkNamespace.h"
#include "NetworkTestSupport.h"

// Skips a test that would otherwise act on a real network: these tests only run inside a
// private namespace (tests/isolated).
#define REQUIRE_PRIVATE_NETWORK()                       \
    do                                                  \
    {                                                   \
        std::string why;                                \
        if (! isPrivateNetwork (why))                   \
            GTEST_SKIP() << why;                        \
    } while (false)

// This namespace ("here", the system's side) and a peer namespace (the looper's side),
// joined by a veth pair on 10.<net>.0.0/24: here .1, the looper .2.
struct VethLink
{
    explicit VethLink (int net)
        : hereAddress ("10." + std::to_string (net) + ".0.1"),
          peerAddress ("10." + std::to_string (net) + ".0.2"),
          broadcast ("10." + std::to_string (net) + ".0.255"),
          veth (peer, "tvxsys", hereAddress, "tvxlooper", peerAddress)
    {
    }

    std::string hereAddress, peerAddress, broadcast;
    PeerNamespace peer;
    VethPair veth;
};
