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

    // What the looper reports for a slot without a function: 7F 7F read as a number.
    constexpr int reportedNone = 16383;

    // The value a box stands for. " " means none. A box that shows nothing shows a value
    // the page was given and has no item for: -1 (none), the looper's own none, or a code
    // the function table does not know. That code stays, so that neither showing a report
    // nor an edit of another slot overwrites the looper's assignment.
    int valueOf (const juce::ComboBox& box, int shownValue)
    {
        const int id = box.getSelectedId();
        if (id == 0)
            return shownValue == reportedNone ? -1 : shownValue;
        return id - 1 == LooperFunctions::noFunction ? -1 : id - 1;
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
    // The values are taken on the message thread, as they are shown: the handler runs that
    // an earlier report's selections cause then compare the boxes with the values those
    // boxes show, never with a later report's, which would send the earlier ones back.
    postToPage (safeThis, [table = EffectTable::copyOf (values)] (RK2EffectsTab& page)
    {
        page.showEffects (table);

        // The looper's own none goes back once as -1, the value the page keeps for it, and
        // reaches the other listeners so: on every such report, also when its boxes show
        // nothing already and no handler would run. The handler runs that the selections
        // cause then find nothing changed.
        for (const auto& row : table.rows)
            for (int value : row)
                if (value == reportedNone)
                {
                    page.sendRK2Effects();
                    return;
                }
    });
}

void RK2EffectsTab::showEffects (const EffectTable& shown)
{
    // A box whose selection changes runs its handler later.
    effects.set (shown);
    for (int i = 0; i < 8; ++i)
    {
        effectCombos[i].setSelectedId (itemIdFor (shown.rows[0][i]), juce::sendNotificationAsync);
        effectCombos[8 + i].setSelectedId (itemIdFor (shown.rows[1][i]), juce::sendNotificationAsync);
    }
}

int RK2EffectsTab::itemIdFor (int value) const
{
    // 0, which selects nothing, for a value without an item (-1 among them); looking the
    // code up first also keeps value + 1 from overflowing.
    return functions.byCode.count (value) != 0 ? value + 1 : 0;
}

void RK2EffectsTab::sendRK2Effects()
{
    // `effects` changes only on this thread, here and where a report is shown: a box that
    // shows nothing shows the value stored for its slot.
    const auto shown = effects.get();
    EffectTable chosen;
    for (int k = 0; k < numSlots; ++k)
        chosen.rows[k / 8][k % 8] = valueOf (effectCombos[k], shown.rows[k / 8][k % 8]);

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
    // this copy for saving. This page holds them already and only shows them again, which
    // empties a box that shows " ". It shows what it holds by then: a copy of these values
    // could undo a report that arrives meanwhile.
    listeners.forEach ([&] (IPTarvexListener& l)
    {
        if (&l == static_cast<IPTarvexListener*> (this))
            postToPage (safeThis, [] (RK2EffectsTab& page) { page.showEffects (page.effects.get()); });
        else
            l.recvRK2Effects (chosen.rows);
    });
}
