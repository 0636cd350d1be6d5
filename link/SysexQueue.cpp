/*
 * A mutex-guarded deque of outgoing messages: push appends and wakes one waiter blocked in pop,
 * and every other member takes the lock for one step only, so what empty or size report may be
 * stale when used.
 */
#include "SysexQueue.h"

void SysexQueue::push (const SysexMessage& message)
{
    std::lock_guard<std::mutex> lock (mutex);
    messages.push_back (message);
    notEmpty.notify_one();
}

SysexMessage SysexQueue::pop()
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate is tested again after every wake, so a spurious wake or a message taken first
    // by tryPop just waits again.
    notEmpty.wait (lock, [this] { return ! messages.empty(); });
    SysexMessage front = std::move (messages.front());
    messages.pop_front();
    return front;
}

bool SysexQueue::tryPop (SysexMessage& out)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (messages.empty())
        return false;
    out = std::move (messages.front());
    messages.pop_front();
    return true;
}

bool SysexQueue::empty() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return messages.empty();
}

size_t SysexQueue::size() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return messages.size();
}

void SysexQueue::clear()
{
    std::lock_guard<std::mutex> lock (mutex);
    messages.clear();
}
