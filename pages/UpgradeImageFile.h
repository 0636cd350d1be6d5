#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The first bytes of a firmware image file, at most FirmwareImage::maxBytes, read in one
// read. Empty when there is nothing to take: no such file, not a regular file, a read error
// or an empty file. The contents are not examined.
std::vector<unsigned char> readUpgradeImageFile (const juce::File& file);
