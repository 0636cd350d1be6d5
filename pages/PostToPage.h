#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

// Runs fn (page) later on the message thread, unless the page is gone by then.
//
// Listener calls arrive on the link's threads. Making a SafePointer there would race with
// the message thread (JUCE creates a component's weak-reference holder lazily), so each
// page makes one to itself in its constructor and the link's threads only copy it, which
// is thread-safe.
template <typename Page, typename Fn>
void postToPage (const juce::Component::SafePointer<Page>& page, Fn&& fn)
{
    juce::MessageManager::callAsync ([page, fn = std::forward<Fn> (fn)]() mutable
    {
        if (auto* p = page.getComponent())
            fn (*p);
    });
}
