#pragma once

#include "NetworkLink.h"
#include "StopSignal.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

// One datagram of a running session, told apart by its first byte: '<' an identity
// reply, F0 a SysEx message for parseSysex, anything else a status datagram. A datagram of
// no bytes is ignored.
void handleSessionDatagram (const unsigned char* data, int size);

// The session's receive loop on its connected socket. Only datagrams from `responder` are
// taken; any other that reached the socket (one queued before it was connected) is
// dropped and does not count as hearing the looper. Ends after config.sessionTimeout
// without a datagram from the responder, unless an upload is pending and `senderRunning`
// says a sender thread is still there to run it; ends at once when `stop` is requested.
void sessionReceiveLoop (int socket, const sockaddr_in& responder, const std::atomic<bool>& senderRunning,
                         const NetworkConfig& config, const StopSignal& stop);

// Holds one session on `socket`, already connected to the responder: starts its sender
// thread, runs the receive loop until the session ends, then joins the sender thread.
// The socket stays open. Returns at once, holding no session, when no thread can be
// started.
void runSession (int socket, const sockaddr_in& responder, socklen_t responderLength,
                 const NetworkConfig& config, const StopSignal& stop);
