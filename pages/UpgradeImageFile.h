#pragma once

#include "FileRead.h"

// A firmware image file read whole, at most FirmwareImage::maxBytes: a larger file is
// refused rather than cut, since the looper would take a truncated image. Only a regular
// file is opened. The contents are not examined.
FileRead readUpgradeImageFile (const juce::File& file);
