#pragma once

#include "NetworkLink.h"
#include "StopSignal.h"

#include <netinet/in.h>
#include <sys/socket.h>

// The body of a session's sender thread. Pass by pass it runs a pending firmware upload,
// asks for the device information while it is unknown, sends the status query, asks for
// message texts when messagePollCountdown runs out, and sends everything queued on
// sysexQueue. Returns in the pass whose status query makes statusMisses 6 or more, or as
// soon as `stop` is requested. `responder` stays valid until it returns.
void senderThread (int socket, const sockaddr_in* responder, socklen_t responderLength,
                   const NetworkConfig& config, const StopSignal& stop);
