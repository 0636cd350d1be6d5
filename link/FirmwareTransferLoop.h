#pragma once

#include "FirmwareTransfer.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// The packets and the clock a firmware transfer runs on: the transfer socket and the steady
// clock in use, fakes in tests.
class TransferPort
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Wait { datagram, nothing, stopped };

    virtual ~TransferPort() = default;

    virtual Clock::time_point now() const = 0;

    // Waits until `deadline` at the latest for one datagram and reads it into `buffer`, cut
    // to `capacity`; `size` gets what was taken and `from` its source. A connect keeps what
    // was already queued, so datagrams from others may still come after it. nothing: the
    // deadline passed, or the receive failed (which may return before the deadline).
    virtual Wait receive (unsigned char* buffer, int capacity, int& size, sockaddr_in& from,
                          Clock::time_point deadline) = 0;

    // Each sends one datagram, to the target or to `to`; true when the system took it.
    virtual bool send (const std::vector<unsigned char>& packet) = 0;
    virtual bool sendTo (const std::vector<unsigned char>& packet, const sockaddr_in& to) = 0;

    // Makes `to` the target; false when the system refused.
    virtual bool connect (const sockaddr_in& to) = 0;
};

// Runs `transfer` on `port`, connected to `target`, until it has finished, reporting each
// progress step. Only datagrams from the target's address and port count; others are
// dropped, as an RFC 1350 sender drops another port's packets. A block goes out again once
// `wait` has passed since it was last sent, whatever arrives meanwhile, and a receive that
// fails waits on until that deadline: so a transfer that makes no progress ends after ten
// deadlines, however the looper, a stranger or the network behaves. False when the port was
// stopped first.
bool driveTransfer (FirmwareTransfer& transfer, TransferPort& port, const sockaddr_in& target,
                    std::chrono::milliseconds wait, const std::function<void (int percent)>& progress);

enum class UpgradeOutcome
{
    ended,   // the transfer has finished, however it ended
    failed,  // the port could not be connected to the target
    stopped  // the port was stopped first
};

// The whole transfer: sends the announcement to `responder`, waits `wait` for one datagram,
// which an ERROR ends at once, connects the port to the target (chooseTarget, at
// `upgradePort`) and runs driveTransfer.
UpgradeOutcome runUpgrade (FirmwareTransfer& transfer, TransferPort& port, const sockaddr_in& responder,
                           uint16_t upgradePort, std::chrono::milliseconds wait,
                           const std::function<void (int percent)>& progress);
