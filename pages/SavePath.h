#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The file that the system opens for writing under a chosen path. Its folder is resolved
// with realpath, and each symbolic link on the way is followed from the folder that holds
// it, as the kernel does. JUCE's File::getLinkedTarget joins a relative target to the path
// as typed and then drops ".." as text, which can name an unrelated file.
struct SavePath
{
    std::string path;       // the file to replace or create, when not refused
    juce::String refusal;   // why there is none, as the user is told it

    bool ok() const { return refusal.isEmpty(); }
};

// A chosen path that is no link, or whose links end in an existing file, gives that file;
// a path that names nothing yet gives the new file's path. A loop of links, or a chain
// whose last target does not exist, is refused.
SavePath resolveSavePath (const juce::File& chosen);
