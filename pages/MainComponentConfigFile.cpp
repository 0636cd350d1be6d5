// The main page's configuration file: saving and loading the button mapping.
#include "MainComponent.h"

#include "ConfigFile.h"

#include <algorithm>

namespace
{
    // Save: saveMode | canSelectFiles (6); load: openMode | canSelectFiles (5).
    constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
    constexpr int loadFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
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
    const ChooserRequest request { "Configuration File",
                                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                   "*.json",
                                   flags };

    // The chooser stays with the page until the next one replaces it; the page may be gone
    // by the time a dialog closes.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.folder, request.pattern);
    ChooserDone done = [page = safeThis, useFile] (const juce::FileChooser& chooser)
    {
        if (auto* p = page.getComponent())
            (p->*useFile) (chooser.getResult());
    };

    if (launchChooser)
        launchChooser (*fileChooser, request, std::move (done));
    else
        fileChooser->launchAsync (request.flags, std::move (done));
}

//==============================================================================
void MainComponent::saveConfigTo (const juce::File& file)
{
    // A cancelled chooser gives an empty file, which does not open either.
    juce::FileOutputStream out (file, 16384);
    if (out.failedToOpen())
        return;

    // An existing file is replaced entirely.
    out.setPosition (0);
    out.truncate();

    ConfigFile::ButtonTable buttons;
    {
        std::lock_guard<std::mutex> lock (tableMutex);
        std::copy (&buttonTable[0][0], &buttonTable[0][0] + numButtonRows * 8, &buttons[0][0]);
    }

    ConfigFile::write (out, ConfigFile::build (buttons, effects.get()));
    out.flush();
}

void MainComponent::loadConfigFrom (const juce::File& file)
{
    if (juce::FileInputStream (file).failedToOpen())
        return;

    for (const auto& entry : ConfigFile::readRows (file.loadFileAsString()))
    {
        int codes[8];
        std::copy (entry.codes.begin(), entry.codes.end(), codes);

        // Values go out exactly as read: no mapping and no none rule, unlike the editor.
        if (applyButtonRow (entry.row, codes) && selectedButtonRow() == entry.row)
            showButtonRow (entry.row);
    }
}
