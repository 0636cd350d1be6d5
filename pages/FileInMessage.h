#pragma once

#include <juce_core/juce_core.h>

// A file as a message box names it: its name in full on a line of its own, then "in" and
// its folder. A message box breaks lines only at spaces, so a long path runs off its edge
// and hides the name; here no run of text without a space is longer than
// maxMessageRunLength. A longer name is broken over lines, and a longer folder is shortened
// in the middle.
juce::String fileInMessage (const juce::File& file);

constexpr int maxMessageRunLength = 40;
