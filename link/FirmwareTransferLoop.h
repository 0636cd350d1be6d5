#pragma once

#include "FirmwareTransfer.h"

#include <chrono>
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

    // Waits until `deadline` at the latest for one datagram from the target and reads it into
    // `buffer`, cut to `capacity`; `size` gets what was taken. nothing: the deadline passed,
    // or the receive failed (which may return before the deadline).
    virtual Wait receive (unsigned char* buffer, int capacity, int& size, Clock::time_point deadline) = 0;

    virtual void send (const std::vector<unsigned char>& packet) = 0;
};

// Runs `transfer` on `port` until it has finished, reporting each progress step. A block
// goes out again once `wait` has passed since it was last sent, whatever arrives meanwhile,
// and a receive that fails waits on until that deadline: so a transfer that makes no
// progress ends after ten deadlines, however the looper or the network behaves. False when
// the port was stopped first.
bool driveTransfer (FirmwareTransfer& transfer, TransferPort& port, std::chrono::milliseconds wait,
                    const std::function<void (int percent)>& progress);
