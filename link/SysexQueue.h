#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

using SysexMessage = std::vector<unsigned char>;

// The outgoing messages, each a complete SysEx message. Any thread may push; nothing is
// ever dropped. The mutex is held for one operation only and never while anything else
// is called.
class SysexQueue
{
public:
    void push (const SysexMessage& message);

    // Removes and returns the front message, waiting while the queue is empty.
    SysexMessage pop();

    // Removes the front message into `out` if there is one; never waits. Consumers use this
    // so that no transport can block on a queue another consumer has just emptied.
    bool tryPop (SysexMessage& out);

    bool empty() const;
    size_t size() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
    std::deque<SysexMessage> messages;
};
