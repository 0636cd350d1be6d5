#pragma once

#include <signal.h>

#include <functional>

// Turns SIGTERM, which kill, a logout or a service manager sends, into a call of
// `onTerminate` on the message thread, where an orderly quit can run. Without it the
// signal ends the process on the spot, with no shutdown.
//
// The handler only writes a byte into a pipe that the message loop watches. While an
// instance lives it owns SIGTERM; at most one may live at a time, and it hands the signal
// back to the handling it found when it goes. The application lets it go as soon as the
// message loop has ended, since nothing reads the pipe after that.
class TerminationSignal
{
public:
    explicit TerminationSignal (std::function<void()> onTerminate);
    ~TerminationSignal();

    TerminationSignal (const TerminationSignal&) = delete;
    TerminationSignal& operator= (const TerminationSignal&) = delete;

    // Whether SIGTERM reaches onTerminate; false when the pipe or the handler could not be
    // set up, and the signal keeps its earlier handling.
    bool isActive() const { return active; }

private:
    void drain();

    std::function<void()> onTerminate;
    int readFd = -1;
    int writeFd = -1;
    bool active = false;
    struct sigaction previous {};
};
