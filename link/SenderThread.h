#pragma once

#include "NetworkLink.h"
#include "StopSignal.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>

// What a sender pass does outside itself: the session thread's are the session socket, the
// stop signal's sleeps and the network firmware transfer; tests record them instead.
struct SenderIo
{
    std::function<void (const unsigned char* data, size_t size)> send;  // one datagram to the looper
    std::function<bool (std::chrono::milliseconds)> sleep;              // false once stopped
    std::function<bool()> upgrade;  // runs the pending firmware upload; false once stopped
};

enum class SenderPassEnd { goOn, sessionOver, stopped };

// One pass of a session's sender: runs a pending firmware upload, asks for the device
// information while it is unknown, sends the status query, asks for message texts when
// messagePollCountdown runs out, and sends everything queued on sysexQueue. sessionOver
// when its status query makes statusMisses config.sessionMissLimit or more.
SenderPassEnd senderPass (const NetworkConfig& config, const SenderIo& io);

// Sends what sysexQueue holds, in order, one datagram per message, until it is empty: at
// most config.senderBurst back to back, then the step sleep, so that a looper whose socket
// has a small receive buffer keeps up. How many went out, or -1 when a sleep was stopped.
int sendQueuedMessages (const NetworkConfig& config, const SenderIo& io);

// The body of a session's sender thread: after the start delay, passes until one ends the
// session or `stop` is requested. `responder` stays valid until it returns.
void senderThread (int socket, const sockaddr_in* responder, socklen_t responderLength,
                   const NetworkConfig& config, const StopSignal& stop);
