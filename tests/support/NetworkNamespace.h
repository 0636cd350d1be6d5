#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Network namespaces and veth pairs for tests that need a real link: broadcast, a second
// host, packet loss. Everything here refuses to touch a namespace that has a real network
// (an IPv4 address outside 127/8 on an interface not made by these helpers), so a test run
// outside tests/isolated changes nothing. Needs root.

// True when the calling thread's namespace holds no IPv4 address outside 127/8 except on
// interfaces whose names start with "tvx" (the ones these helpers make); else false, with
// the reason in `why`.
bool isPrivateNetwork (std::string& why);

// Runs a program (looked up in PATH) with `args`, waits for it, and returns its exit code,
// or -1 when it could not run. It runs in the calling thread's network namespace.
int runProgram (const std::vector<std::string>& args);

// Starts a program without waiting. Returns its pid, or -1.
pid_t startProgram (const std::vector<std::string>& args);

// Ends a program started by startProgram (SIGTERM, then SIGKILL) and reaps it.
void endProgram (pid_t pid);

// Waits for a program started by startProgram to exit, up to `milliseconds`. Its exit
// code, or -1 when it is still running (then it is left running).
int waitForProgram (pid_t pid, int milliseconds);

// A second network namespace with loopback up, kept alive by a descriptor this object
// holds. It disappears with the object, with every interface in it.
class PeerNamespace
{
public:
    PeerNamespace();
    ~PeerNamespace();

    bool valid() const { return fd >= 0; }

    // Something that `ip link set DEV netns` and `nsenter --net=` accept.
    std::string path() const;

    // Runs `fn` on the calling thread inside this namespace and switches back after it.
    // Sockets made in `fn` belong to this namespace for good; programs started there run in it.
    template <typename Fn>
    auto run (Fn&& fn)
    {
        Entered entered (*this);
        return fn();
    }

    int runProgram (const std::vector<std::string>& args);

    PeerNamespace (const PeerNamespace&) = delete;
    PeerNamespace& operator= (const PeerNamespace&) = delete;

private:
    class Entered
    {
    public:
        explicit Entered (PeerNamespace& ns);
        ~Entered();
        Entered (const Entered&) = delete;
        Entered& operator= (const Entered&) = delete;

    private:
        int home = -1;
    };

    int fd = -1;
};

// A veth pair between the calling thread's namespace ("here") and a PeerNamespace, both
// ends up, each with an IPv4 address of one /24 and its broadcast address. Interface names
// must start with "tvx". Deleted with the object.
class VethPair
{
public:
    VethPair (PeerNamespace& peer, std::string hereName, std::string hereAddress,
              std::string peerName, std::string peerAddress);
    ~VethPair();

    // False when anything failed; `error()` says what.
    bool valid() const { return ok; }
    const std::string& error() const { return failure; }

    const std::string& hereName() const { return here; }
    const std::string& peerName() const { return there; }

    VethPair (const VethPair&) = delete;
    VethPair& operator= (const VethPair&) = delete;

private:
    bool step (bool done, const std::string& what);

    std::string here, there;
    bool created = false;
    bool ok = false;
    std::string failure;
};
