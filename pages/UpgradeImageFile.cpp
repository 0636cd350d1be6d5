#include "UpgradeImageFile.h"

#include "LinkState.h"

#include <sys/stat.h>

namespace
{
    // Opening a FIFO blocks until someone writes to it, and a device may never end a read:
    // either would stall the message thread.
    bool isRegularFile (const juce::File& file)
    {
        struct stat info;
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }
}

std::vector<unsigned char> readUpgradeImageFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};

    std::vector<unsigned char> bytes ((size_t) FirmwareImage::maxBytes);
    const int count = stream.read (bytes.data(), FirmwareImage::maxBytes);
    if (count <= 0 || stream.getStatus().failed())
        return {};

    bytes.resize ((size_t) count);
    bytes.shrink_to_fit();
    return bytes;
}
