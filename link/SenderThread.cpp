/*
 * Runs a session's outgoing traffic. senderThread builds a SenderIo from the socket, the stop
 * signal and the network upgrade, waits the start delay, then repeats senderPass until a pass
 * returns anything but goOn. Each pass keeps a fixed order: pending upload, device-info request,
 * status query, Message poll, then draining sysexQueue in bursts through sendQueuedMessages.
 * Passes share statusMisses, messagePollCountdown and messagesExhausted with whatever else updates
 * them.
 */
#include "SenderThread.h"

#include "LinkState.h"
#include "NetworkUpgrade.h"
#include "SysexProtocol.h"
#include "UdpSocket.h"

#include <algorithm>

namespace
{
    // With its terminating zero byte.
    constexpr char statusQuery[] = "<query>status compact</query>";

    // Passes that skip the Message request once messagesExhausted is set; while it is false the
    // countdown becomes 0, so the next pass asks again.
    constexpr int countdownAfterNoText = 100;
}

int sendQueuedMessages (const NetworkConfig& config, const SenderIo& io)
{
    // Clamped so the modulo below never divides by zero; with 1, a step sleep falls between every
    // two messages.
    const int burst = std::max (1, config.senderBurst);
    int sent = 0;
    SysexMessage message;

    for (;;)
    {
        // A pause between two bursts, only when more is waiting; a stop leaves the rest queued.
        if (sent > 0 && sent % burst == 0)
        {
            // Checked before sleeping, so a burst that emptied the queue returns at once: with
            // burst 4 and exactly 4 queued, the result is 4 with no pause.
            if (sysexQueue.empty())
                return sent;
            if (! io.sleep (config.senderStepSleep))
                return -1;
        }

        // tryPop, because another consumer may have emptied the queue since the check above.
        if (! sysexQueue.tryPop (message))
            return sent;

        // The send result is not looked at; the message counts toward the burst either way.
        io.send (message.data(), message.size());
        ++sent;
    }
}

SenderPassEnd senderPass (const NetworkConfig& config, const SenderIo& io)
{
    // A value of 1 or more in upgradeLength marks a pending upload, which runs before any query.
    if (upgradeLength.load() >= 1 && ! io.upgrade())
        return SenderPassEnd::stopped;

    // Every pass re-queues the request while deviceInfo stays empty; it goes out with this pass's
    // drain.
    if (deviceInfo.get().empty())
    {
        sysexQueue.push (buildRequest (SysexCommand::RequestDeviceInfo));
        if (! io.sleep (config.senderStepSleep))
            return SenderPassEnd::stopped;
    }

    // The increment and the test are two accesses: a reply that falls between them counts.
    ++statusMisses;
    // sizeof counts the terminating zero, so the datagram carries it.
    io.send (reinterpret_cast<const unsigned char*> (statusQuery), sizeof statusQuery);
    // With a limit of 3 and nothing lowering statusMisses, the third pass returns sessionOver
    // right after its query.
    if (statusMisses.load() >= config.sessionMissLimit)
        return SenderPassEnd::sessionOver;

    if (! io.sleep (config.senderStepSleep))
        return SenderPassEnd::stopped;

    if (messagePollCountdown.load() <= 0)
    {
        sysexQueue.push (buildRequest (SysexCommand::Message));
        if (! io.sleep (config.senderStepSleep))
            return SenderPassEnd::stopped;
        messagePollCountdown = messagesExhausted.load() ? countdownAfterNoText : 0;
    }
    else
    {
        --messagePollCountdown;
    }

    const int sent = sendQueuedMessages (config, io);
    // -1 means a stop came mid-drain; otherwise the step sleep follows a pass that sent something,
    // the idle sleep one that sent nothing.
    if (sent < 0 || ! io.sleep (sent > 0 ? config.senderStepSleep : config.senderIdleSleep))
        return SenderPassEnd::stopped;
    return SenderPassEnd::goOn;
}

void senderThread (int socket, const sockaddr_in* responder, socklen_t /*responderLength*/,
                   const NetworkConfig& config, const StopSignal& stop)
{
    // The upgrade runs only when a responder address is known, but reports a stop either way.
    const SenderIo io {
        [socket] (const unsigned char* data, size_t size) { sendDatagram (socket, data, size); },
        [&stop] (std::chrono::milliseconds duration) { return stop.sleepFor (duration); },
        [&]
        {
            if (responder != nullptr)
                upgradeOverNetwork (*responder, config, stop);
            return ! stop.requested();
        }
    };

    if (! stop.sleepFor (config.senderStartDelay))
        return;

    while (senderPass (config, io) == SenderPassEnd::goOn)
    {
    }
}
