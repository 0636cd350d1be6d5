#pragma once

#include "Records.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

// The percent that upgradeProgress reports for a network transfer that failed.
constexpr int upgradeFailed = -1;

// The percent that upgradeProgress reports for a network transfer whose every block went
// out to a looper that took part in it, all but the last acknowledged, and whose last ACK
// never came: the looper may hold the whole image (it may restart to flash as soon as it
// has it), but it did not say so.
constexpr int upgradeUnconfirmed = -2;

// Everything the looper reports reaches the pages through this interface. Texts and
// lists arrive as a fresh copy per listener; records and arrays by reference, valid only
// during the call.
class IPTarvexListener
{
public:
    virtual ~IPTarvexListener() = default;

    virtual void recvVersion (std::string) {}
    virtual void recvMessage (std::string) {}
    virtual void recvRK2Effects (int (*)[8]) {}
    virtual void recvButtonPress (int /*type*/, int /*number*/) {}
    virtual void recvConfig (RKConfig&) {}
    virtual void recvDeviceInfo (std::string) {}
    virtual void recvButtonConfig (int /*firstButton*/, int /*count*/, int (*)[8]) {}
    // 0 to 100 after each acknowledged block of a network transfer; upgradeFailed when the
    // transfer ended without delivering the whole image, upgradeUnconfirmed when the last
    // block went out but its ACK never came.
    virtual void upgradeProgress (int /*percent*/) {}
    virtual void recvSessionList (std::vector<int>) {}
    virtual void recvSessionFiles (std::vector<int>) {}
    virtual void recvStatus (IPLooperStatus&) {}
    virtual void recvTrackFilename (int /*track*/, std::string) {}
    virtual void recvControllerTable (unsigned char*) {}
};

// The registered listeners, walked front to back by every producer of a reply.
//
// A walk holds no lock while it calls a listener, so listeners may push messages, walk
// again or run on two threads at once. Leaving waits until no walk is inside a call to the
// leaving listener; once remove() returns, no call reaches it. A listener must not remove
// itself from inside one of its own calls.
class ListenerRegistry
{
public:
    void add (IPTarvexListener* listener);
    void remove (IPTarvexListener* listener);
    bool contains (IPTarvexListener* listener) const;
    size_t size() const;

    // Calls fn(listener) for every listener, in registration order. An exception thrown by
    // fn ends the walk and propagates to the caller.
    template <typename Fn>
    void forEach (Fn&& fn)
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it)
        {
            if (it->leaving)
                continue;

            CallGuard guard (*this, *it, lock);
            fn (*it->listener);
        }
    }

private:
    struct Entry
    {
        IPTarvexListener* listener;
        int callsInProgress = 0;
        bool leaving = false;
    };

    // Marks one call in progress and drops the lock for its duration; takes it back and
    // wakes a waiting remove() when the call ends, also by an exception.
    class CallGuard
    {
    public:
        CallGuard (ListenerRegistry& r, Entry& e, std::unique_lock<std::mutex>& l)
            : registry (r), entry (e), lock (l)
        {
            ++entry.callsInProgress;
            lock.unlock();
        }

        ~CallGuard()
        {
            lock.lock();
            if (--entry.callsInProgress == 0 && entry.leaving)
                registry.callEnded.notify_all();
        }

        CallGuard (const CallGuard&) = delete;
        CallGuard& operator= (const CallGuard&) = delete;

    private:
        ListenerRegistry& registry;
        Entry& entry;
        std::unique_lock<std::mutex>& lock;
    };

    mutable std::mutex mutex;
    std::condition_variable callEnded;
    std::list<Entry> entries;
};
