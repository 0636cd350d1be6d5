#pragma once

#include "NetworkLink.h"
#include "StopSignal.h"

#include <netinet/in.h>

// Sends the pending firmware image (the first upgradeLength bytes of upgradeImage) to the
// looper of the session whose responder address is `responder`: announces its length,
// waits briefly for the looper's read request, then sends it in 512-byte blocks to
// config.upgradePort, reporting the progress to every listener after each acknowledged
// block. Ten block deadlines in a row without progress, an ERROR packet, or a read request
// after the last allowed restart abandon it. Returns when the transfer has ended, however
// it ended (a stop included), always with upgradeLength at 0; a transfer that failed is
// reported to every listener as upgradeProgress (upgradeFailed), and one whose last block
// was never acknowledged as upgradeProgress (upgradeUnconfirmed).
void upgradeOverNetwork (const sockaddr_in& responder, const NetworkConfig& config, const StopSignal& stop);
