#pragma once

#include <juce_core/juce_core.h>

#include <string>

// A text from the looper (identification, file name) for display. Valid UTF-8 is taken
// as it is; anything else comes from an untrusted peer and is read byte by byte as
// Latin-1, so that no invalid UTF-8 ever reaches a component.
juce::String textFromLooper (const std::string& bytes);
