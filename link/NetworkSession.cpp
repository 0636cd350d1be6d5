/*
 * Runs one network session with the looper. A sender thread is started, and the calling thread
 * receives the responder's datagrams and passes each, by its first byte, to the identity, SysEx or
 * status handler. The session ends on silence or stop, and only then is the sender joined. A
 * status datagram clears statusMisses whether it decodes or not.
 */
#include "NetworkSession.h"

#include "Endpoint.h"
#include "IdentityReply.h"
#include "LinkState.h"
#include "ReplyParser.h"
#include "SenderThread.h"
#include "StatusDatagram.h"
#include "SysexProtocol.h"
#include "UdpSocket.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace
{
    constexpr int sessionBufferSize = 2000;

    void handleStatusDatagram (const unsigned char* data, int size)
    {
        // Shorter datagrams than the layout are treated like one of another track count:
        // not used, but still an answer to the status query.
        IPLooperStatus status;
        if (decodeStatusDatagram (data, size, status))
        {
            currentStatus.set (status);

            try
            {
                listeners.forEach ([&] (IPTarvexListener& l) { l.recvStatus (status); });
            }
            catch (const std::exception&)
            {
                // The listeners after the one that threw miss this datagram only.
            }
        }

        // This sits outside the decode check, which is why an undecodable datagram still counts as
        // an answer.
        statusMisses = 0;
    }
}

void handleSessionDatagram (const unsigned char* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    if (data[0] == '<')
        takeIdentityReply (data, size);
    else if (data[0] == sysexStart)
        parseSysex (data, size);
    else
        handleStatusDatagram (data, size);
}

void sessionReceiveLoop (int socket, const sockaddr_in& responder, const std::atomic<bool>& senderRunning,
                         const NetworkConfig& config, const StopSignal& stop)
{
    using Clock = std::chrono::steady_clock;
    unsigned char buffer[sessionBufferSize];
    // The deadline starts on entry, so a responder that never sends ends the session after one
    // sessionTimeout.
    auto silenceEnds = Clock::now() + config.sessionTimeout;

    for (;;)
    {
        const auto r = receiveDatagramUntil (socket, buffer, sessionBufferSize, silenceEnds, stop);
        if (r.isStopped())
            return;

        // A stranger that arrives before the deadline is dropped without moving the deadline. One
        // that arrives at or after it is handled like silence.
        const bool stranger = r.isDatagram() && ! sameEndpoint (r.from, responder);
        if (stranger && Clock::now() < silenceEnds)
            continue;

        if (stranger || ! r.isDatagram() || r.size == 0)
        {
            // Silence ends the session, unless an upload waits for a sender that can run it.
            if (upgradeLength.load() < 1 || ! senderRunning.load())
                return;
            // The deadline moves forward, so the loop keeps waiting while the sender runs the
            // pending upload.
            silenceEnds = Clock::now() + config.sessionTimeout;
            continue;
        }

        handleSessionDatagram (buffer, r.size);
        silenceEnds = Clock::now() + config.sessionTimeout;
    }
}

void runSession (int socket, const sockaddr_in& responder, socklen_t responderLength,
                 const NetworkConfig& config, const StopSignal& stop)
{
    std::atomic<bool> senderRunning { true };
    std::thread sender;

    try
    {
        // The lambda captures locals by reference. The join below keeps them alive until the
        // thread ends.
        sender = std::thread ([&]
        {
            senderThread (socket, &responder, responderLength, config, stop);
            // Once this is cleared, the next silence ends the receive loop even while an upload is
            // pending.
            senderRunning = false;
        });
    }
    catch (const std::system_error&)
    {
        // No thread could be made, so no receive loop runs and nothing needs joining.
        return;
    }

    sessionReceiveLoop (socket, responder, senderRunning, config, stop);
    // Reached only after the receive loop has returned.
    sender.join();
}
