// The main page's choice of a firmware image.
#include "MainComponent.h"

#include "LinkState.h"
#include "UpgradeImageFile.h"

void MainComponent::upgradeLooper()
{
    const bool network = useNetwork;

    // Switching the transport of a pending or running upload would move it mid-stream;
    // a file chosen meanwhile is refused anyway.
    if (upgradeLength <= 0)
        upgradeViaMidi = ! network;

    const ChooserRequest request { "Upgrade File",
                                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                   network ? "*.bin" : "*.syx",
                                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles };

    // The chooser stays with the page until the next one replaces it; the page may be gone
    // by the time a dialog closes.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.folder, request.pattern);
    ChooserDone done = [page = safeThis] (const juce::FileChooser& chooser)
    {
        if (auto* p = page.getComponent())
            p->loadUpgradeImage (chooser);
    };

    if (launchChooser)
        launchChooser (*fileChooser, request, std::move (done));
    else
        fileChooser->launchAsync (request.flags, std::move (done));
}

void MainComponent::loadUpgradeImage (const juce::FileChooser& chooser)
{
    // A cancelled dialog gives the empty file, which reads as nothing.
    loadUpgradeImageFrom (chooser.getResult());
}

bool MainComponent::loadUpgradeImageFrom (const juce::File& file)
{
    // The image must not change while a transport sends it. Only this thread makes an
    // upload pending, so none can start between this test and the store below.
    if (upgradeLength > 0)
        return false;

    auto bytes = readUpgradeImageFile (file);
    if (bytes.empty())
        return false;

    // A MIDI stream cut short by a network transfer left its position behind; the new
    // image starts at its first byte.
    rkmidi.restartUpload();
    storeUpgradeImage (std::move (bytes));
    return true;
}
