// The main page's dialogs: the file choosers and the message boxes.
#include "MainComponent.h"

juce::File MainComponent::chooserStartFolder()
{
    // A dialog given a folder that does not exist opens elsewhere with the folder's name
    // typed as the file name, which a save would then take.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void MainComponent::launch (const ChooserRequest& request, ChooserDone done)
{
    // The chooser stays with the page until the next one replaces it; the page may be gone
    // by the time a dialog closes, which `done` must allow for.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.folder, request.pattern);

    if (launchChooser)
        launchChooser (*fileChooser, request, std::move (done));
    else
        fileChooser->launchAsync (request.flags, std::move (done));
}

void MainComponent::tellUser (const juce::String& title, const juce::String& text)
{
    if (showMessage)
        showMessage (title, text);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, "OK", this);
}

void MainComponent::ifUserAgrees (const juce::String& title, const juce::String& question, std::function<void()> onYes)
{
    const auto answer = [onYes = std::move (onYes)] (bool yes)
    {
        if (yes)
            onYes();
    };

    if (askUser)
        askUser (title, question, answer);
    else
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, question, "Overwrite", "Cancel", this,
                                            juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
}
