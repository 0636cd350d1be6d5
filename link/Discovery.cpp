/*
 * Finds a device by broadcast and holds a session with it. Once useNetwork is set, the thread
 * waits passStartDelay and then tries each discovery address in turn. Each try sends the identity
 * query from a fresh UDP socket, connects that socket to whoever answers first and runs the
 * session on it. Any failure just ends that try.
 */
#include "Discovery.h"

#include "IdentityReply.h"
#include "LinkState.h"
#include "NetworkSession.h"
#include "UdpSocket.h"

#include <sys/socket.h>

namespace
{
    // With its terminating zero byte.
    constexpr char identityQuery[] = "<query>id</query>";

    constexpr int replyBufferSize = 200;
}

void discoverAt (sockaddr_in address, const NetworkConfig& config, const StopSignal& stop)
{
    auto socket = UdpSocket::open();
    if (! socket.valid())
        return;

    const int on = 1;
    // Without SO_BROADCAST the system refuses datagrams sent to a broadcast address.
    if (::setsockopt (socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return;

    address.sin_family = AF_INET;
    address.sin_port = htons (config.discoveryPort);
    if (! sendDatagramTo (socket.fd(), identityQuery, sizeof identityQuery, address))
        return;

    unsigned char reply[replyBufferSize];
    const auto r = receiveDatagram (socket.fd(), reply, replyBufferSize, config.replyTimeout, stop);
    if (! r.isDatagram())
        return;

    // Any answer opens the session; only an identity reply tells who answered.
    takeIdentityReply (reply, r.size);

    // Once connected, the socket takes datagrams only from that sender.
    if (::connect (socket.fd(), reinterpret_cast<const sockaddr*> (&r.from), r.fromLength) != 0)
        return;

    runSession (socket.fd(), r.from, r.fromLength, config, stop);
}

void discoveryPass (const NetworkConfig& config, const StopSignal& stop)
{
    const auto addresses = config.discoveryAddresses ? config.discoveryAddresses()
                                                     : interfaceBroadcastAddresses();
    for (const auto& address : addresses)
    {
        if (stop.requested())
            return;
        discoverAt (address, config, stop);
    }
}

void discoveryThread (const NetworkConfig& config, const StopSignal& stop)
{
    for (;;)
    {
        // Cleared before each wait, so each pass needs the flag to be set after the last pass
        // ended.
        useNetwork = false;

        do
        {
            // A false return from sleepFor ends the thread.
            if (! stop.sleepFor (config.idleCheckInterval))
                return;
        }
        while (! useNetwork.load());

        if (! stop.sleepFor (config.passStartDelay))
            return;

        discoveryPass (config, stop);
        if (stop.requested())
            return;
    }
}
