#include "SenderThread.h"

#include "LinkState.h"
#include "NetworkUpgrade.h"
#include "SysexProtocol.h"
#include "UdpSocket.h"

namespace
{
    // With its terminating zero byte.
    constexpr char statusQuery[] = "<query>status compact</query>";

    constexpr int missesThatEndTheSession = 6;
    constexpr int countdownAfterNoText = 100;
}

void senderThread (int socket, const sockaddr_in* responder, socklen_t /*responderLength*/,
                   const NetworkConfig& config, const StopSignal& stop)
{
    if (! stop.sleepFor (config.senderStartDelay))
        return;

    for (;;)
    {
        if (upgradeLength.load() >= 1 && responder != nullptr)
            upgradeOverNetwork (*responder, config, stop);

        if (stop.requested())
            return;

        if (deviceInfo.get().empty())
        {
            sysexQueue.push (buildRequest (SysexCommand::RequestDeviceInfo));
            if (! stop.sleepFor (config.senderStepSleep))
                return;
        }

        // The increment and the test are two accesses: a reply that falls between them counts.
        ++statusMisses;
        sendDatagram (socket, statusQuery, sizeof statusQuery);
        if (statusMisses.load() >= missesThatEndTheSession)
            return;

        if (! stop.sleepFor (config.senderStepSleep))
            return;

        if (messagePollCountdown.load() <= 0)
        {
            sysexQueue.push (buildRequest (SysexCommand::Message));
            if (! stop.sleepFor (config.senderStepSleep))
                return;
            messagePollCountdown = messagesExhausted.load() ? countdownAfterNoText : 0;
        }
        else
        {
            --messagePollCountdown;
        }

        bool sentAny = false;
        SysexMessage message;
        while (sysexQueue.tryPop (message))
        {
            sendDatagram (socket, message.data(), message.size());
            sentAny = true;
        }

        if (! stop.sleepFor (sentAny ? config.senderStepSleep : config.senderIdleSleep))
            return;
    }
}
