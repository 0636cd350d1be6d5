#pragma once

#include <mutex>
#include <utility>

// A value shared between threads: read as a copy, replaced or edited under its own lock,
// so a reader always sees a whole old value or a whole new one.
template <typename T>
class Guarded
{
public:
    Guarded() = default;
    explicit Guarded (T initial) : value (std::move (initial)) {}

    T get() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return value;
    }

    void set (T newValue)
    {
        std::lock_guard<std::mutex> lock (mutex);
        value = std::move (newValue);
    }

    // Runs fn(T&) under the lock and returns what it returns. fn must not call out of
    // the device link (no listener, no queue).
    template <typename Fn>
    auto update (Fn&& fn)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return fn (value);
    }

private:
    mutable std::mutex mutex;
    T value {};
};
