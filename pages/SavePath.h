#pragma once

#include "FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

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

// The file a save writes, held open from here on so that nothing is looked up by its path
// again: the folder that holds it, and the file itself when it exists.
//
// The links are followed by resolveSavePath, which skips the rules the kernel applies when
// it follows one (a file system mounted nosymfollow, links planted by another user in a
// sticky folder). So the kernel is asked too: the path as chosen must lead, by the kernel's
// own lookup, to the same file (for a new file, to the same folder). Its refusal refuses the
// save; a different file means the path changed meanwhile, which refuses it too.
struct SaveTarget
{
    FileDescriptor folder;   // the folder, open
    std::string name;        // the file's entry in it
    FileDescriptor entry;    // the file, opened as a path only (O_PATH), when it exists
    struct stat info {};     // what the entry is, when it exists
    juce::String refusal;    // why there is nothing to write, as the user is told it

    bool exists() const { return entry.fd >= 0; }
    bool ok() const { return refusal.isEmpty(); }
};

// The message for a file that is not the one that was checked any more.
extern const char* const fileChangedWhileSaving;

SaveTarget openSaveTarget (const juce::File& chosen);

// Whether two results of stat name the same file.
inline bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
