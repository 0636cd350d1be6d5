/*
 * Tests the listener registry. A walk calls listeners in the order they were added. A listener may
 * queue messages and parse from inside a call. A throw ends the walk without leaving the registry
 * stuck. remove waits for calls in progress while walks, additions and removals run on several
 * threads.
 */
#include "TestSupport.h"
#include "ReplyParser.h"
#include "SysexProtocol.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
    class OrderListener : public IPTarvexListener
    {
    public:
        OrderListener (std::vector<std::string>& l, std::string n) : log (l), name (std::move (n)) {}
        // Appending to its own parameter after logging shows whether the next listener got a
        // separate string: if the text were shared, the second entry would end in "!".
        void recvVersion (std::string text) override { log.push_back (name + " " + text); text += "!"; }

    private:
        std::vector<std::string>& log;
        std::string name;
    };
}

TEST_F (LinkStateTest, AWalkReachesListenersInRegistrationOrderEachWithItsOwnCopy)
{
    std::vector<std::string> log;
    OrderListener mainPage (log, "main"), versionPage (log, "version");
    ScopedListener a (mainPage), b (versionPage);

    const auto m = hexBytes ("F0 00 02 33 17 52 4B 00 F7");
    parseSysex (m.data(), (int) m.size());
    EXPECT_EQ (log, (std::vector<std::string> { "main RK", "version RK" }));
}

TEST_F (LinkStateTest, AListenerMayPushAndWalkFromInsideACall)
{
    class Reentrant : public IPTarvexListener
    {
    public:
        void recvVersion (std::string) override
        {
            // readConfig queues the 52 configuration requests, and the nested parse delivers
            // device info, both while the outer walk is still inside this call.
            readConfig();
            const auto m = hexBytes ("F0 00 02 33 1A 41 F7");
            parseSysex (m.data(), (int) m.size());
        }
        void recvDeviceInfo (std::string text) override { info = text; }
        std::string info;
    } listener;
    ScopedListener registration (listener);

    const auto id = hexBytes ("F0 00 02 33 17 41 00 F7");
    parseSysex (id.data(), (int) id.size());
    EXPECT_EQ (listener.info, "A");
    EXPECT_EQ (sysexQueue.size(), 52u);
}

TEST_F (LinkStateTest, AnExceptionEndsTheWalkAndLeavesTheRegistryUsable)
{
    struct Throwing : IPTarvexListener { void recvStatus (IPLooperStatus&) override { throw std::runtime_error ("x"); } } thrower;
    RecordingListener after;
    ScopedListener a (thrower), b (after);

    IPLooperStatus s;
    // The walk stops at the throwing listener, so the listener added after it is never called.
    EXPECT_THROW (listeners.forEach ([&] (IPTarvexListener& l) { l.recvStatus (s); }), std::runtime_error);
    EXPECT_TRUE (after.calls().empty());

    listeners.remove (&thrower);  // would wait forever if the call were still counted
    EXPECT_FALSE (listeners.contains (&thrower));
}

// Once remove() returns, no call reaches the listener: a walk that was inside a call to it
// has finished that call first.
TEST (ListenerRegistry, LeavingWaitsForCallsInProgressAndNoCallFollows)
{
    ListenerRegistry registry;

    class Slow : public IPTarvexListener
    {
    public:
        void recvMessage (std::string) override
        {
            inCall = true;
            while (! released)
                std::this_thread::yield();
            calls.fetch_add (1);
            inCall = false;
        }
        std::atomic<bool> inCall { false }, released { false };
        std::atomic<int> calls { 0 };
    };

    for (int round = 0; round < 50; ++round)
    {
        auto listener = std::make_unique<Slow>();
        RecordingListener other;
        registry.add (listener.get());
        registry.add (&other);

        std::atomic<bool> stop { false };
        std::thread walker ([&]
        {
            while (! stop)
                registry.forEach ([] (IPTarvexListener& l) { l.recvMessage ("m"); });
        });

        // The walker must be inside Slow's call before remove starts, so that the test covers a
        // call in progress.
        while (! listener->inCall)
            std::this_thread::yield();

        std::atomic<bool> removed { false };
        std::thread remover ([&]
        {
            registry.remove (listener.get());
            removed = true;
        });

        // Slow cannot leave its call before released is set, so removed must still be false here
        // whatever the timing.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_FALSE (removed) << "remove() returned while a call was in progress";
        listener->released = true;
        remover.join();

        // The count now includes every call that finished before remove returned. The walker keeps
        // running for 2 ms more, and none of its walks may add to this count.
        const int callsAtRemoval = listener->calls;
        EXPECT_FALSE (listener->inCall);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        stop = true;
        walker.join();
        EXPECT_EQ (listener->calls, callsAtRemoval) << "a call reached the listener after it left";

        listener.reset();  // destroyed while the registry lives on
        registry.remove (&other);
        EXPECT_EQ (registry.size(), 0u);
    }
}

TEST (ListenerRegistry, ConcurrentWalksAddAndRemoveAreRaceFree)
{
    ListenerRegistry registry;
    RecordingListener stays;
    registry.add (&stays);

    std::atomic<bool> stop { false };
    std::vector<std::thread> walkers;
    for (int w = 0; w < 3; ++w)
        walkers.emplace_back ([&]
        {
            while (! stop)
                registry.forEach ([] (IPTarvexListener& l) { l.recvButtonPress (1, 2); });
        });

    // Let the walkers get going, so that the additions and removals below meet walks.
    for (int spins = 0; stays.calls().empty() && spins < 1000000; ++spins)
        std::this_thread::yield();

    for (int i = 0; i < 300; ++i)
    {
        // transient lives on this thread's stack and is destroyed right after remove, so a walk
        // still calling it once remove returned would touch a dead object.
        RecordingListener transient;
        registry.add (&transient);
        std::this_thread::yield();
        registry.remove (&transient);
    }

    stop = true;
    for (auto& t : walkers)
        t.join();
    // Every transient has left again, so only stays remains.
    EXPECT_EQ (registry.size(), 1u);
    EXPECT_FALSE (stays.calls().empty());
}
