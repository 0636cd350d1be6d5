#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

// What became of a replace, with the reasons the user is told.
struct FileReplace
{
    enum class Outcome
    {
        replaced,      // the file holds the new content, and the save is on the disk
        unchanged,     // refused or failed before the file was touched
        restored,      // written in place, failed, and the old content was written back
        notRestored,   // written in place, failed, and the old content could not be written back
        notDurable,    // the file holds the new content, but its folder could not be flushed
        modeChanged    // written in place, but the system changed its mode on the write: it
                       // drops setuid, and setgid for a writer outside the file's group
    };

    Outcome outcome = Outcome::replaced;
    juce::String why;           // why it is not replaced, or not durable
    juce::String restoreError;  // the system's reason, when not restored
};

// The largest old file that is kept in memory while a file is written in place, so that
// its content can be written back. Far above any configuration file (under 100 KB) and the
// 1 MiB a load takes; small enough to hold and to read on the message thread.
constexpr int64_t maxRewrittenFileBytes = 16 * 1024 * 1024;

// Replaces the whole content of the file that `target` names with `size` bytes at `data`,
// so that no failure can cost the file it replaces.
//
// Symbolic links are followed as the kernel follows them, and the kernel must agree on where
// they lead, so a link stays and its target gets the content; a loop of links, a chain that
// ends nowhere, a link the system will not follow, a folder, a file that is not regular and a
// read-only file are refused. From then on the file is reached only through its open folder,
// never by its path again, and a file that changed meanwhile is refused.
//
// The bytes go into a hidden file of a short fixed-length name beside the target. Every
// write and the flush to the disk are checked, the target's owner, group, extended
// attributes (ACLs included) and mode are given to it, and it takes the target's place in
// one rename; then the folder is flushed, so that a save reported as done survives a power
// cut. On a failure the target stays as it was and the new file is removed. A new file gets
// the mode that the umask leaves of 0666, as other programs' files do.
//
// A file that this cannot replace as the same file is written in place instead: one with
// other hard links, or one whose owner, group, attributes or mode the new file could not
// get, whose folder takes no new file, or that the rename may not replace. Its old bytes are
// kept first; if the new content cannot be written whole and flushed, they are written back.
// A mode that the system changed on that write is told, not hidden.
FileReplace replaceFileContent (const juce::File& target, const void* data, size_t size);

// The in-place write on its own: rewrites the entry `name` of the open folder `folder`, which
// must still be the file `checked` (its device and inode); any other file, or a link, is
// refused and nothing is written.
FileReplace replaceEntryInPlace (int folder, const std::string& name, const struct stat& checked,
                                 const void* data, size_t size);
