/*
 * Implements the registry's locked operations. Adding appends an entry. Removing marks the entry
 * as leaving and blocks until walks have ended their calls into it. contains and size count only
 * entries that are not leaving.
 */
#include "Listener.h"

#include <algorithm>

void ListenerRegistry::add (IPTarvexListener* listener)
{
    std::lock_guard<std::mutex> lock (mutex);
    entries.push_back (Entry { listener });
}

void ListenerRegistry::remove (IPTarvexListener* listener)
{
    std::unique_lock<std::mutex> lock (mutex);
    for (auto it = entries.begin(); it != entries.end();)
    {
        // An entry that is already leaving is passed over, so only the remover that marked it
        // waits for it and erases it.
        if (it->listener != listener || it->leaving)
        {
            ++it;
            continue;
        }

        // New walks skip it from now on; wait for the calls already under way.
        it->leaving = true;
        // The wait releases the mutex so a CallGuard can take it back. The iterator stays valid
        // because entries is a std::list.
        callEnded.wait (lock, [&] { return it->callsInProgress == 0; });
        it = entries.erase (it);
    }
}

bool ListenerRegistry::contains (IPTarvexListener* listener) const
{
    std::lock_guard<std::mutex> lock (mutex);
    return std::any_of (entries.begin(), entries.end(),
                        [&] (const Entry& e) { return e.listener == listener && ! e.leaving; });
}

size_t ListenerRegistry::size() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return (size_t) std::count_if (entries.begin(), entries.end(),
                                   [] (const Entry& e) { return ! e.leaving; });
}
