// The main page's MIDI button editor and controller mapping.
#include "MainComponent.h"

#include "LinkState.h"
#include "PostToPage.h"
#include "SysexProtocol.h"

#include <algorithm>
#include <array>

namespace
{
    constexpr int noneFunctionId = LooperFunctions::noFunction + 1;
    constexpr int noneControllerId = 1000;
    constexpr int controlChangeTypeId = 2;
}

int MainComponent::selectedButtonRow() const
{
    const int type = messageTypeCombo.getSelectedId();
    const int number = messageNumberCombo.getSelectedId();
    return type >= 1 && number >= 1 ? (type - 1) * 128 + number - 1 : -1;
}

int MainComponent::functionIdFor (int code) const
{
    // The id of the item that shows `code`, 0 when no item does (-1 among them). Looking
    // the code up first also keeps code + 1 from overflowing for any value a file holds.
    return functions.byCode.count (code) != 0 ? code + 1 : 0;
}

//==============================================================================
void MainComponent::recvButtonPress (int type, int number)
{
    if (type < 0 || type > 2 || number < 0 || number > 127)
        return;

    postToPage (safeThis, [type, number] (MainComponent& page)
    {
        page.messageTypeCombo.setSelectedId (type + 1, juce::sendNotificationAsync);
        page.messageNumberCombo.setSelectedId (number + 1, juce::sendNotificationAsync);
        page.showButtonRow (type * 128 + number);

        int functionId = 0, minimumId = 0, maximumId = 0;
        if (type == 1)
        {
            std::lock_guard<std::mutex> lock (page.tableMutex);
            functionId = page.ctrlFunction[number] == 0 ? noneControllerId : page.ctrlFunction[number];
            minimumId = page.ctrlMin[number] + 1;
            maximumId = page.ctrlMax[number] + 1;
        }

        page.controllerFuncCombo.setSelectedId (functionId, juce::sendNotificationAsync);
        page.controllerMinCombo.setSelectedId (minimumId, juce::sendNotificationAsync);
        page.controllerMaxCombo.setSelectedId (maximumId, juce::sendNotificationAsync);
        page.shownControllerIds = page.controllerIds();
    });
}

void MainComponent::recvButtonConfig (int firstButton, int count, int (*rows)[8])
{
    // Only the part of the block that lies inside the table; 64-bit bounds so that no
    // first button or count can overflow.
    const auto first = (int64_t) firstButton;
    const auto end = first + (count > 0 ? count : 0);
    const auto from = std::max<int64_t> (first, 0);
    const auto to = std::min<int64_t> (end, numButtonRows);

    {
        std::lock_guard<std::mutex> lock (tableMutex);
        for (auto r = from; r < to; ++r)
        {
            rowValid[r] = true;
            rowKnown[r] = true;
            for (int k = 0; k < 8; ++k)
                buttonTable[r][k] = rows[r - first][k];
        }
    }

    // Every row is stored before the refresh can run.
    postToPage (safeThis, [first, end] (MainComponent& page)
    {
        const int row = page.selectedButtonRow();
        if (row >= 0 && row >= first && row < end)
            page.showButtonRow (row);
    });
}

void MainComponent::recvControllerTable (unsigned char* table)
{
    std::lock_guard<std::mutex> lock (tableMutex);
    for (int n = 0; n < numControllers; ++n)
    {
        ctrlFunction[n] = (int8_t) table[n];
        ctrlMin[n] = (int8_t) table[numControllers + n];
        ctrlMax[n] = (int8_t) table[2 * numControllers + n];
    }
}

//==============================================================================
void MainComponent::showButtonRow (int row)
{
    if (row < 0 || row >= numButtonRows)
        return;

    int32_t codes[8];
    {
        std::lock_guard<std::mutex> lock (tableMutex);
        if (! rowValid[row])
            return;
        std::copy (buttonTable[row], buttonTable[row] + 8, codes);
    }

    for (int k = 0; k < 8; ++k)
        functionCombos[k].setSelectedId (functionIdFor (codes[k]), juce::sendNotificationAsync);
    shownFunctionIds = functionIds();
}

std::array<int, 8> MainComponent::functionIds() const
{
    std::array<int, 8> ids;
    for (int k = 0; k < 8; ++k)
        ids[(size_t) k] = functionCombos[k].getSelectedId();
    return ids;
}

std::array<int, 3> MainComponent::controllerIds() const
{
    return { controllerFuncCombo.getSelectedId(), controllerMinCombo.getSelectedId(), controllerMaxCombo.getSelectedId() };
}

void MainComponent::sendButtonConfig()
{
    const int row = selectedButtonRow();
    if (row < 0)
        return;

    // The combos' change handlers also run after the page itself selected a row's items,
    // maybe for a button selected since (two button presses in a row). Only an edit since
    // then is the user's: anything else would overwrite a row unasked, for instance with a
    // row that holds a function after a none, which the combos cannot show.
    const auto ids = functionIds();
    if (ids == shownFunctionIds)
        return;
    shownFunctionIds = ids;

    // The functions of a row are the columns before its first none.
    int codes[8];
    bool noneSeen = false;
    for (int k = 0; k < 8; ++k)
    {
        noneSeen = noneSeen || ids[k] < 1 || ids[k] == noneFunctionId;
        codes[k] = noneSeen ? -1 : ids[k] - 1;
    }

    applyButtonRow (row, codes);
}

bool MainComponent::applyButtonRow (int row, const int (&codes)[8])
{
    if (row < 0 || row >= numButtonRows)
        return false;

    bool changed = false;
    {
        std::lock_guard<std::mutex> lock (tableMutex);
        // An edit or a loaded file sets the row, changed or not: it belongs in a save.
        rowKnown[row] = true;
        for (int k = 0; k < 8; ++k)
        {
            changed = changed || buttonTable[row][k] != codes[k];
            buttonTable[row][k] = codes[k];
        }
    }

    if (changed)
        sysexQueue.push (buildSetButtonConfig (row, codes));

    return changed;
}

void MainComponent::sendControllerConfig()
{
    if (messageTypeCombo.getSelectedId() != controlChangeTypeId || messageNumberCombo.getSelectedId() < 1)
        return;

    // As for the function combos: only an edit since the page last selected the entry's
    // items counts, so a reported value that no item shows is not sent back unasked.
    const auto ids = controllerIds();
    if (ids == shownControllerIds)
        return;
    shownControllerIds = ids;

    const int n = messageNumberCombo.getSelectedId() - 1;
    const auto [functionId, minimumId, maximumId] = ids;

    int f = 0, mn = 0, mx = 0;
    {
        std::lock_guard<std::mutex> lock (tableMutex);

        // An empty combo keeps the stored value: it shows nothing because the stored value
        // has no item (a function the list does not know, say), and an edit of another
        // field must not erase it. " " is the function none.
        f = functionId == noneControllerId ? 0 : functionId >= 1 ? functionId : ctrlFunction[n];
        mn = minimumId >= 1 ? minimumId - 1 : ctrlMin[n];
        mx = maximumId >= 1 ? maximumId - 1 : ctrlMax[n];

        if (f == ctrlFunction[n] && mn == ctrlMin[n] && mx == ctrlMax[n])
            return;

        // A value the looper reported outside 0..127 cannot travel as a SysEx data byte:
        // the entry waits until a value is chosen.
        if (f < 0 || f > 127 || mn < 0 || mn > 127 || mx < 0 || mx > 127)
            return;

        ctrlFunction[n] = (int8_t) f;
        ctrlMin[n] = (int8_t) mn;
        ctrlMax[n] = (int8_t) mx;
    }

    sysexQueue.push (buildSetControllerEntry (n, f, mn, mx));
}
