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

    launch ({ "Upgrade File",
              chooserStartFolder(),
              network ? "*.bin" : "*.syx",
              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
            [page = safeThis] (const juce::FileChooser& chooser)
            {
                if (auto* p = page.getComponent())
                    p->loadUpgradeImage (chooser);
            });
}

void MainComponent::loadUpgradeImage (const juce::FileChooser& chooser)
{
    // A cancelled dialog gives the empty file, which reads as nothing.
    loadUpgradeImageFrom (chooser.getResult());
}

bool MainComponent::loadUpgradeImageFrom (const juce::File& file)
{
    if (file == juce::File())
        return false;

    const auto refuse = [&] (const juce::String& why)
    {
        tellUser ("Upgrade", file.getFullPathName() + " was not taken: " + why + ".");
        return false;
    };

    // The image must not change while a transport sends it. Only this thread makes an
    // upload pending, so none can start between this test and the store below.
    if (upgradeLength > 0)
        return refuse ("an upgrade is already under way. Choose the file again once it has ended");

    auto read = readUpgradeImageFile (file);
    if (! read.ok())
        return refuse (whyNotRead (read, juce::String (FirmwareImage::maxBytes) + " bytes, the most an image may hold"));
    if (read.bytes.empty())
        return refuse ("it is empty");

    // A MIDI stream cut short by a network transfer left its position behind; the new
    // image starts at its first byte.
    rkmidi.restartUpload();
    storeUpgradeImage (std::move (read.bytes));
    return true;
}
