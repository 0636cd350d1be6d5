/*
 * Provides test helpers that start programs and build isolated network setups. There is a guard
 * that refuses any namespace with a real interface, a peer network namespace held open by a
 * descriptor, and a veth pair joining the current namespace to that peer. PeerNamespace::run moves
 * only the calling thread in and back, so programs started inside it run in the peer namespace.
 * VethPair stops at its first failed step and records which one it was.
 */
#include "NetworkNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

bool isPrivateNetwork (std::string& why)
{
    ifaddrs* entries = nullptr;
    if (::getifaddrs (&entries) != 0)
    {
        why = "cannot list the interfaces";
        return false;
    }

    bool ok = true;
    for (auto* e = entries; e != nullptr; e = e->ifa_next)
    {
        if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET)
            continue;

        const auto* a = reinterpret_cast<const sockaddr_in*> (e->ifa_addr);
        const bool loopback = (ntohl (a->sin_addr.s_addr) >> 24) == 127;
        const bool ours = std::strncmp (e->ifa_name, "tvx", 3) == 0;
        if (! loopback && ! ours)
        {
            why = std::string ("this namespace has a real network (") + e->ifa_name
                + "); run the test through tests/isolated";
            ok = false;
            break;
        }
    }

    ::freeifaddrs (entries);
    return ok;
}

pid_t startProgram (const std::vector<std::string>& args)
{
    if (args.empty())
        return -1;

    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    pid_t pid = -1;
    if (::posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int waitForProgram (pid_t pid, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    for (;;)
    {
        int status = 0;
        // WNOHANG checks every 5 ms until the deadline. A death by signal gives 128 plus the
        // signal number, the way a shell reports it.
        const pid_t r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

void endProgram (pid_t pid)
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGTERM);
    // A program still running two seconds after SIGTERM is killed with SIGKILL and then reaped
    // with a blocking wait.
    if (waitForProgram (pid, 2000) == -1)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
}

int runProgram (const std::vector<std::string>& args)
{
    const pid_t pid = startProgram (args);
    if (pid < 0)
        return -1;

    int status = 0;
    // The wait is retried when a signal interrupts it. A program ended by a signal gives -1 here,
    // unlike in waitForProgram.
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

PeerNamespace::PeerNamespace()
{
    std::string why;
    if (! isPrivateNetwork (why))
        return;

    // A short-lived thread moves itself into a new namespace and leaves a descriptor of it.
    std::thread maker ([this]
    {
        // unshare moves only the thread that calls it, so doing this on the caller's thread would
        // leave that thread in the new namespace for good.
        if (::unshare (CLONE_NEWNET) != 0)
            return;
        fd = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    });
    maker.join();

    if (fd >= 0)
        run ([] { return ::runProgram ({ "ip", "link", "set", "lo", "up" }); });
}

PeerNamespace::~PeerNamespace()
{
    if (fd >= 0)
        ::close (fd);
}

std::string PeerNamespace::path() const
{
    // The path points at this process's open descriptor of the namespace, so it is valid only
    // while this object lives.
    return "/proc/" + std::to_string (::getpid()) + "/fd/" + std::to_string (fd);
}

int PeerNamespace::runProgram (const std::vector<std::string>& args)
{
    return run ([&] { return ::runProgram (args); });
}

PeerNamespace::Entered::Entered (PeerNamespace& ns)
{
    // The current namespace is saved first so that the destructor can return the thread to it.
    home = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0 || ::setns (ns.fd, CLONE_NEWNET) != 0)
        std::abort();  // the caller would otherwise act on the wrong network
}

PeerNamespace::Entered::~Entered()
{
    if (::setns (home, CLONE_NEWNET) != 0)
        std::abort();
    ::close (home);
}

VethPair::VethPair (PeerNamespace& peer, std::string hereName, std::string hereAddress,
                    std::string peerName, std::string peerAddress)
    : here (std::move (hereName)), there (std::move (peerName))
{
    std::string why;
    // Each step records only the first failure, and the chain stops there with ok left false. The
    // tvx rule keeps isPrivateNetwork passing while these interfaces exist, so more pairs can
    // still be made.
    if (! step (isPrivateNetwork (why), why)
        || ! step (here.rfind ("tvx", 0) == 0 && there.rfind ("tvx", 0) == 0, "interface names must start with tvx")
        || ! step (peer.valid(), "no peer namespace"))
        return;

    // created is kept apart from ok so that the destructor removes the pair even when a later step
    // fails.
    created = ::runProgram ({ "ip", "link", "add", here, "type", "veth", "peer", "name", there }) == 0;
    ok = step (created, "ip link add")
      && step (::runProgram ({ "ip", "link", "set", there, "netns", peer.path() }) == 0, "ip link set netns")
      && step (::runProgram ({ "ip", "addr", "add", hereAddress + "/24", "brd", "+", "dev", here }) == 0, "address here")
      && step (::runProgram ({ "ip", "link", "set", here, "up" }) == 0, "up here")
      && step (peer.runProgram ({ "ip", "addr", "add", peerAddress + "/24", "brd", "+", "dev", there }) == 0, "address there")
      && step (peer.runProgram ({ "ip", "link", "set", there, "up" }) == 0, "up there");
}

VethPair::~VethPair()
{
    // Deleting one end deletes both.
    if (created)
        ::runProgram ({ "ip", "link", "del", here });
}

bool VethPair::step (bool done, const std::string& what)
{
    if (! done && failure.empty())
        failure = what;
    return done;
}
