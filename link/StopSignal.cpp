#include "StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Without an eventfd a waiter cannot be woken, so it looks at the flag this often.
    constexpr std::chrono::milliseconds fallbackSlice { 20 };

    // Rounded up, so that a wait never ends before its time.
    int millisecondsLeft (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds> (deadline - Clock::now()).count();
        return (int) std::max<long long> (0, std::min<long long> ((left + 999) / 1000, 1000000));
    }
}

StopSignal::StopSignal()
    : eventFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

StopSignal::~StopSignal()
{
    if (eventFd >= 0)
        ::close (eventFd);
}

void StopSignal::request()
{
    stopped.store (true);

    // Never read back, so the descriptor stays readable and wakes every poll from now on.
    if (eventFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (eventFd, &one, sizeof one);
    }
}

bool StopSignal::requested() const
{
    return stopped.load();
}

bool StopSignal::sleepFor (std::chrono::milliseconds duration) const
{
    return waitReadable (-1, duration) != Wait::stopped;
}

StopSignal::Wait StopSignal::waitReadable (int fd, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;

    for (;;)
    {
        if (stopped.load())
            return Wait::stopped;

        pollfd fds[2] {};
        nfds_t count = 0;
        if (fd >= 0)
            fds[count++] = { fd, POLLIN, 0 };
        if (eventFd >= 0)
            fds[count++] = { eventFd, POLLIN, 0 };

        int wait = millisecondsLeft (deadline);
        if (eventFd < 0)
            wait = std::min (wait, (int) fallbackSlice.count());

        const int result = ::poll (fds, count, wait);
        if (result < 0 && errno != EINTR)
            return Wait::timedOut;  // treated like silence by every caller

        if (stopped.load())
            return Wait::stopped;

        if (result > 0 && fd >= 0 && fds[0].revents != 0)
            return Wait::ready;

        if (Clock::now() >= deadline)
            return Wait::timedOut;
    }
}
