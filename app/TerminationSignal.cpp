#include "TerminationSignal.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // A signal handler reaches nothing but what is static: the pipe's writing end, -1
    // while no instance is active, and the count of handlers between reading it and being
    // done with it.
    std::atomic<int> signalPipe { -1 };
    std::atomic<int> handlersWriting { 0 };
    static_assert (std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

    extern "C" void onSignal (int)
    {
        const int saved = errno;
        ++handlersWriting;
        const int fd = signalPipe.load();
        if (fd >= 0)
        {
            // Non-blocking: a full pipe already holds a request, and a handler must never wait.
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
        }
        --handlersWriting;
        errno = saved;
    }
}

TerminationSignal::TerminationSignal (std::function<void()> callback)
    : onTerminate (std::move (callback))
{
    // The pipe is watched by the message loop, which must exist first.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    int fds[2];
    if (::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    readFd = fds[0];
    writeFd = fds[1];

    int expected = -1;
    if (! signalPipe.compare_exchange_strong (expected, writeFd))
        return;  // another instance owns the signal

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction (SIGTERM, &action, &previous) != 0)
    {
        signalPipe = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (readFd, [this] (int) { drain(); });
    active = true;
}

TerminationSignal::~TerminationSignal()
{
    if (active)
    {
        ::sigaction (SIGTERM, &previous, nullptr);
        signalPipe = -1;

        // A handler that read the writing end before it was cleared may still be about to
        // write to it. Closed under it, its number could meanwhile name a file opened
        // elsewhere, which would get the byte. It is closed only once no handler holds it:
        // a handler never waits, so this ends within a few instructions of theirs.
        while (handlersWriting.load() != 0)
            std::this_thread::yield();

        juce::LinuxEventLoop::unregisterFdCallback (readFd);
    }

    for (int fd : { readFd, writeFd })
        if (fd >= 0)
            ::close (fd);
}

void TerminationSignal::drain()
{
    // Several signals may have come at once; one call answers them all. Bounded, in case
    // signals keep coming while it reads; the rest wake the loop again.
    char bytes[64];
    bool signalled = false;
    for (int i = 0; i < 16 && ::read (readFd, bytes, sizeof (bytes)) > 0; ++i)
        signalled = true;

    if (signalled && onTerminate)
        onTerminate();
}
