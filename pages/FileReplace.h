#pragma once

#include <juce_core/juce_core.h>

// Replaces the whole content of `target` with `size` bytes at `data`, so that no failure
// can cost the file it replaces: the bytes go into a new file beside the target, every
// write and the flush to the disk are checked, and only then does the new file take the
// target's place, in one rename. On any failure the target is left as it was, the new
// file is removed, and the result says why.
//
// A symbolic link is followed, so the link stays and its target gets the content. A
// target that exists but is not a regular file, or that the user may not write, is
// refused.
juce::Result replaceFileContent (const juce::File& target, const void* data, size_t size);
