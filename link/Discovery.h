#pragma once

#include "NetworkLink.h"
#include "StopSignal.h"

#include <netinet/in.h>

// The body of the discovery thread: idle while useNetwork is clear; each time it is set,
// one discovery pass. Returns only when `stop` is requested.
void discoveryThread (const NetworkConfig& config, const StopSignal& stop);

// One pass: for each address of the discovery list in turn, broadcasts the identity query
// and holds a session with whoever answers first.
void discoveryPass (const NetworkConfig& config, const StopSignal& stop);

// One address of a pass: the query to `address` at config.discoveryPort, the wait for an
// answer and, when one comes, the session with its sender.
void discoverAt (sockaddr_in address, const NetworkConfig& config, const StopSignal& stop);
