// The main page's configuration file: saving and loading the button mapping.
#include "MainComponent.h"

#include "ConfigFile.h"
#include "FileRead.h"
#include "FileReplace.h"

#include <algorithm>

namespace
{
    // Save: saveMode | canSelectFiles (6); load: openMode | canSelectFiles (5).
    constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
    constexpr int loadFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // Far above any real configuration (under 70 KB), far below what would stall the
    // window while it is parsed.
    constexpr int64_t maxConfigBytes = 1024 * 1024;

    const char* const saveTitle = "Save Config";
    const char* const loadTitle = "Load Config";
}

void MainComponent::saveConfig()
{
    launchConfigChooser (saveFlags, &MainComponent::saveConfigTo);
}

void MainComponent::loadConfig()
{
    launchConfigChooser (loadFlags, &MainComponent::loadConfigFrom);
}

void MainComponent::launchConfigChooser (int flags, void (MainComponent::*useFile) (const juce::File&))
{
    launch ({ "Configuration File", chooserStartFolder(), "*.json", flags },
            [page = safeThis, useFile] (const juce::FileChooser& chooser)
            {
                if (auto* p = page.getComponent())
                    (p->*useFile) (chooser.getResult());
            });
}

//==============================================================================
void MainComponent::saveConfigTo (const juce::File& chosen)
{
    // A cancelled chooser gives the empty file.
    if (chosen == juce::File())
        return;

    const auto notSaved = [&] (const juce::File& file, const juce::String& why)
    {
        tellUser (saveTitle, file.getFullPathName() + " was not saved: " + why + ". Nothing there was changed.");
    };

    // A folder keeps its name: it is no save name without an extension.
    if (chosen.isDirectory())
    {
        notSaved (chosen, "it is a folder");
        return;
    }

    // The Load dialog offers only ".json" files.
    const auto file = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension ("json") : chosen;

    ConfigFile::ButtonTable buttons;
    ConfigFile::RowSet known;
    {
        std::lock_guard<std::mutex> lock (tableMutex);
        std::copy (&buttonTable[0][0], &buttonTable[0][0] + numButtonRows * 8, &buttons[0][0]);
        for (int row = 0; row < numButtonRows; ++row)
            known[(size_t) row] = rowKnown[row];
    }

    juce::MemoryOutputStream text;
    ConfigFile::write (text, ConfigFile::build (buttons, known, effects.get()));

    const auto result = replaceFileContent (file, text.getData(), text.getDataSize());
    if (result.failed())
        notSaved (file, result.getErrorMessage());
}

void MainComponent::loadConfigFrom (const juce::File& file)
{
    if (file == juce::File())
        return;

    const auto notLoaded = [&] (const juce::String& why)
    {
        tellUser (loadTitle, file.getFullPathName() + " was not loaded: " + why + ". Nothing was changed.");
    };

    const auto read = readRegularFile (file, maxConfigBytes);
    if (! read.ok())
    {
        notLoaded (whyNotRead (read, "1 MiB"));
        return;
    }

    const auto reading = ConfigFile::readRows (juce::String::createStringFromData (read.bytes.data(), (int) read.bytes.size()));
    if (! reading.isConfiguration)
    {
        notLoaded ("it is not a configuration file");
        return;
    }

    for (const auto& entry : reading.rows)
    {
        int codes[8];
        std::copy (entry.codes.begin(), entry.codes.end(), codes);

        // Values go out exactly as read: no mapping and no none rule, unlike the editor.
        if (applyButtonRow (entry.row, codes) && selectedButtonRow() == entry.row)
            showButtonRow (entry.row);
    }

    if (reading.unreadableRows > 0)
        tellUser (loadTitle, file.getFullPathName() + " was loaded, but " + juce::String (reading.unreadableRows)
                                 + (reading.unreadableRows == 1 ? " row" : " rows")
                                 + " of it could not be read and stayed unchanged.");
}
