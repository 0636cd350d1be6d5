/*
 * Delegates to readRegularFile with the firmware image size limit.
 */
#include "UpgradeImageFile.h"

#include "LinkState.h"

FileRead readUpgradeImageFile (const juce::File& file)
{
    return readRegularFile (file, FirmwareImage::maxBytes);
}
