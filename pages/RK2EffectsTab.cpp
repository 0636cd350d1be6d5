#include "RK2EffectsTab.h"

#include "LinkState.h"
#include "PostToPage.h"
#include "SysexProtocol.h"

namespace
{
    const char* const slotNames[2][8] = {
        { "Retrigger Once", "Retrigger Random", "1/2 Speed", "Replace",
          "Replace 1/8", "Replace 1/12", "Replace 1/7", "Replace 1/10" },
        { "Continue", "Retrigger Random", "1/4 Speed", "Reverse",
          "Replace 1/16", "Replace 1/24", "Replace 1/9", "Replace 1/64" },
    };

    // The value a box stands for: nothing selected and " " both mean none.
    int valueOf (const juce::ComboBox& box)
    {
        const int value = box.getSelectedId() - 1;
        return value == LooperFunctions::noFunction ? -1 : value;
    }
}

const char* RK2EffectsTab::slotName (int group, int slot)
{
    return slotNames[group][slot];
}

RK2EffectsTab::RK2EffectsTab()
{
    // Before the first report every slot is none, which is also what an empty box reads as.
    EffectTable none;
    for (auto& row : none.rows)
        for (auto& value : row)
            value = -1;
    effects.set (none);

    headerLabels[0].setText ("RK2 Effects 1", juce::dontSendNotification);
    headerLabels[1].setText ("RK2 Effects 2", juce::dontSendNotification);
    addAndMakeVisible (headerLabels[0]);
    addAndMakeVisible (headerLabels[1]);

    for (int k = 0; k < numSlots; ++k)
        effectLabels[k].setText (slotName (k / 8, k % 8), juce::dontSendNotification);

    for (int i = 0; i < 8; ++i)
    {
        addAndMakeVisible (effectLabels[i]);
        addAndMakeVisible (effectLabels[8 + i]);

        for (int code : functions.order)
        {
            const auto& name = functions.byCode.at (code);
            effectCombos[i].addItem (name, code + 1);
            effectCombos[8 + i].addItem (name, code + 1);
        }

        addAndMakeVisible (effectCombos[i]);
        addAndMakeVisible (effectCombos[8 + i]);

        effectCombos[i].onChange = [this] { sendRK2Effects(); };
        effectCombos[8 + i].onChange = [this] { sendRK2Effects(); };
    }

    listeners.add (this);
}

RK2EffectsTab::~RK2EffectsTab()
{
    listeners.remove (this);
}

void RK2EffectsTab::resized()
{
    // Spacers fill the header row's cells above the two combo columns; they live for
    // this call only.
    juce::Label spacers[2];
    for (auto& spacer : spacers)
        addAndMakeVisible (spacer);

    const auto item = [] (juce::Component& c) { return juce::FlexItem (c).withMinWidth (125.0f).withMinHeight (40.0f); };

    juce::FlexBox columns[4];
    for (auto& column : columns)
    {
        column.flexDirection = juce::FlexBox::Direction::column;
        column.alignContent = juce::FlexBox::AlignContent::flexStart;
    }

    columns[0].items.add (item (headerLabels[0]));
    columns[1].items.add (item (spacers[0]));
    columns[2].items.add (item (spacers[1]));
    columns[3].items.add (item (headerLabels[1]));

    for (int i = 0; i < 8; ++i)
    {
        columns[0].items.add (item (effectLabels[i]));
        columns[1].items.add (item (effectCombos[i]));
        columns[2].items.add (item (effectCombos[8 + i]));
        columns[3].items.add (item (effectLabels[8 + i]));
    }

    juce::FlexBox outer;
    outer.flexDirection = juce::FlexBox::Direction::row;
    outer.alignContent = juce::FlexBox::AlignContent::flexStart;
    for (auto& column : columns)
        outer.items.add (juce::FlexItem (column).withMinWidth (125.0f).withMinHeight (40.0f));

    outer.performLayout (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), (float) getHeight()));
}

void RK2EffectsTab::recvRK2Effects (int (*values)[8])
{
    effects.set (EffectTable::copyOf (values));

    postToPage (safeThis, [] (RK2EffectsTab& page) { page.showEffects(); });
}

void RK2EffectsTab::showEffects()
{
    // The values current when this runs; a box whose selection changes runs its handler later.
    const auto shown = effects.get();
    for (int i = 0; i < 8; ++i)
    {
        effectCombos[i].setSelectedId (shown.rows[0][i] + 1, juce::sendNotificationAsync);
        effectCombos[8 + i].setSelectedId (shown.rows[1][i] + 1, juce::sendNotificationAsync);
    }
}

void RK2EffectsTab::sendRK2Effects()
{
    EffectTable chosen;
    for (int k = 0; k < numSlots; ++k)
        chosen.rows[k / 8][k % 8] = valueOf (effectCombos[k]);

    const bool changed = effects.update ([&] (EffectTable& stored)
    {
        bool differs = false;
        for (int k = 0; k < numSlots; ++k)
        {
            auto& value = stored.rows[k / 8][k % 8];
            differs = differs || value != chosen.rows[k / 8][k % 8];
            value = chosen.rows[k / 8][k % 8];
        }
        return differs;
    });

    if (changed)
        sysexQueue.push (buildSetEffects (chosen.rows));

    // Every run hands the values on, also when nothing was sent: the main page keeps
    // this copy for saving.
    listeners.forEach ([&] (IPTarvexListener& l) { l.recvRK2Effects (chosen.rows); });
}
