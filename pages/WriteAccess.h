#pragma once

#include "SavePath.h"

#include <juce_core/juce_core.h>

// Why the real user may not write the file that `target` holds, as the user is told; empty
// when it may. The system judges the held file itself; where the kernel or a sandbox lacks
// the call for that (faccessat2, Linux 5.8), the entry is judged through the held folder and
// must then still be the held file.
juce::String whyNotWritable (const SaveTarget& target);
