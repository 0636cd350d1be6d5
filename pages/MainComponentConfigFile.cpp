// The main page's configuration file: saving and loading the button mapping.
#include "MainComponent.h"

#include "ConfigFile.h"
#include "FileInMessage.h"
#include "FileRead.h"
#include "FileReplace.h"

#include <algorithm>

namespace
{
    // Save: saveMode | canSelectFiles | warnAboutOverwriting (134); load: openMode |
    // canSelectFiles (5).
    constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting;
    constexpr int loadFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // Far above any real configuration (under 70 KB), far below what would stall the
    // window while it is parsed.
    constexpr int64_t maxConfigBytes = 1024 * 1024;

    // These titles head every message the save and load paths show to the user.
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

// Both choosers open on .json files in chooserStartFolder. The callback holds the page only
// through its SafePointer, so a dialog that closes after the page is gone calls nothing. Otherwise
// the member pointer picks saveConfigTo or loadConfigFrom.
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

    // A folder keeps its name: it is no save name without an extension. The Load dialog
    // offers only ".json" files.
    if (chosen.isDirectory() || chosen.getFileExtension().isNotEmpty())
    {
        // Such a name is written unchanged, so "backup.txt" stays a .txt file; the dialog has
        // already asked about overwriting it.
        writeConfigTo (chosen);
        return;
    }

    // The dialog asked about the name as typed; the name it now gets may be another file's.
    const auto file = chosen.withFileExtension ("json");
    // "mine" becomes "mine.json", and if no file by that name exists it is written without asking.
    if (! file.existsAsFile())
    {
        writeConfigTo (file);
        return;
    }

    // The write waits for the user's yes and goes through safeThis, since the answer may come
    // after the page is gone.
    ifUserAgrees ("File already exists",
                  "There's already a file called:\n" + fileInMessage (file) + "\n\nAre you sure you want to overwrite it?",
                  [page = safeThis, file]
                  {
                      if (auto* p = page.getComponent())
                          p->writeConfigTo (file);
                  });
}

void MainComponent::writeConfigTo (const juce::File& file)
{
    ConfigFile::ButtonTable buttons;
    ConfigFile::RowSet known;
    {
        // The table and the known rows are copied under tableMutex, so the link's threads cannot
        // change them midway; building and writing the file then run without the lock.
        std::lock_guard<std::mutex> lock (tableMutex);
        std::copy (&buttonTable[0][0], &buttonTable[0][0] + numButtonRows * 8, &buttons[0][0]);
        for (int row = 0; row < numButtonRows; ++row)
            known[(size_t) row] = rowKnown[row];
    }

    // The whole text is built in memory first, so replaceFileContent gets it in one piece.
    juce::MemoryOutputStream text;
    ConfigFile::write (text, ConfigFile::build (buttons, known, effects.get()));

    const auto result = replaceFileContent (file, text.getData(), text.getDataSize());
    const auto tell = [&] (const juce::String& what) { tellUser (saveTitle, fileInMessage (file) + "\n" + what); };
    // Only replaced stays silent. Every other outcome names the file and tells the user whether
    // the save took and what became of the old content.
    switch (result.outcome)
    {
        case FileReplace::Outcome::replaced:
            break;
        case FileReplace::Outcome::unchanged:
            tell ("was not saved: " + result.why + ". Nothing there was changed.");
            break;
        case FileReplace::Outcome::restored:
            tell ("was not saved: " + result.why + ". Its old content was written back.");
            break;
        case FileReplace::Outcome::notRestored:
            tell ("was not saved: " + result.why + ". Its old content could not be written back either ("
                  + result.restoreError + "), so the file may be damaged.");
            break;
        case FileReplace::Outcome::notDurable:
            tell ("was saved, but " + result.why + ", so the save may not survive a power cut.");
            break;
        case FileReplace::Outcome::modeChanged:
            tell ("was saved, but " + result.why + ".");
            break;
    }
}

void MainComponent::loadConfigFrom (const juce::File& file)
{
    // A cancelled chooser gives the empty file, and nothing is read.
    if (file == juce::File())
        return;

    const auto notLoaded = [&] (const juce::String& why)
    {
        tellUser (loadTitle, fileInMessage (file) + "\nwas not loaded: " + why + ". Nothing was changed.");
    };

    const auto read = readRegularFile (file, maxConfigBytes);
    if (! read.ok())
    {
        // The "1 MiB" in the message is the same limit as maxConfigBytes.
        notLoaded (whyNotRead (read, "1 MiB"));
        return;
    }

    const auto reading = ConfigFile::readRows (textOf (read.bytes));
    // A file that is not a configuration at all changes nothing; the rows of a valid one are
    // applied one by one.
    if (! reading.isConfiguration)
    {
        notLoaded (reading.whyNot);
        return;
    }

    for (const auto& entry : reading.rows)
    {
        int codes[8];
        // applyButtonRow takes a fixed array of eight, so each entry's codes are copied into one.
        std::copy (entry.codes.begin(), entry.codes.end(), codes);

        // Values go out exactly as read: no mapping and no none rule, unlike the editor.
        if (applyButtonRow (entry.row, codes) && selectedButtonRow() == entry.row)
            showButtonRow (entry.row);
    }

    // Unreadable rows do not stop the load: the readable rows have already been sent. The count
    // picks the grammar, so 1 gives "1 row ... It was".
    if (reading.unreadableRows > 0)
        tellUser (loadTitle, fileInMessage (file) + "\nwas loaded, but " + juce::String (reading.unreadableRows)
                                 + (reading.unreadableRows == 1 ? " row" : " rows")
                                 + " of it could not be read as eight whole numbers. "
                                 + (reading.unreadableRows == 1 ? "It was" : "They were")
                                 + " not sent and stayed unchanged.");
}
