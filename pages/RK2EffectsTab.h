#pragma once

#include "Guarded.h"
#include "Listener.h"
#include "LooperFunctions.h"
#include "Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The page "RK2 Effects": the sixteen effect assignments of the RK2, two groups of eight
// slots, each a looper function chosen in a combo box (item id = code + 1).
class RK2EffectsTab : public juce::Component,
                      public IPTarvexListener
{
public:
    static constexpr int numSlots = 16;

    RK2EffectsTab();
    ~RK2EffectsTab() override;

    void resized() override;

    // A report from the looper, or the echo of an edit: shows the sixteen values.
    void recvRK2Effects (int (*values)[8]) override;

    // The change handler of every effect combo: queues the sixteen values when one
    // changed, then hands them to every listener.
    void sendRK2Effects();

    // The slot name of slot i (0 to 7) of group g (0 or 1).
    static const char* slotName (int group, int slot);

    LooperFunctions functions;
    Guarded<EffectTable> effects;  // what the boxes stand for; -1 is none
    juce::Label headerLabels[2];
    juce::Label effectLabels[numSlots];
    juce::ComboBox effectCombos[numSlots];

private:
    void showEffects (const EffectTable& shown);
    int itemIdFor (int value) const;

    const SafePointer<RK2EffectsTab> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RK2EffectsTab)
};
