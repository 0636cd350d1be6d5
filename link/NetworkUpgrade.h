#pragma once

#include "NetworkLink.h"
#include "StopSignal.h"

#include <netinet/in.h>

// Sends the pending firmware image (the first upgradeLength bytes of upgradeImage) to the
// looper of the session whose responder address is `responder`: announces its length,
// waits briefly for the looper's read request, then sends it in 512-byte blocks to
// config.upgradePort, reporting the progress to every listener after each acknowledged
// block. An ERROR packet, the announcement's answer included, ends it at once; ten block
// deadlines in a row without progress, or a read request after the last allowed restart,
// abandon it. Returns when the transfer has ended, however it ended (a stop included),
// always with upgradeLength at 0. A transfer that failed is reported to every listener as
// upgradeProgress (upgradeFailed); one whose last block the system sent but the looper never
// acknowledged, after it took part and without its asking for that block again, as
// upgradeProgress (upgradeUnconfirmed).
void upgradeOverNetwork (const sockaddr_in& responder, const NetworkConfig& config, const StopSignal& stop);
