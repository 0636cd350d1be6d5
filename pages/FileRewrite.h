#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <cstddef>
#include <vector>

// Rewrites an open file in place: the same inode, so its owner, group, mode and other hard
// links stay. The caller has kept the old bytes; when the new content cannot be written
// whole and flushed, they are written back over what may have changed.

// The system calls a rewrite makes. Tests replace them to fail at any step.
struct RewriteCalls
{
    virtual ~RewriteCalls() = default;
    virtual ssize_t pwrite (int fd, const void* data, size_t size, off_t offset);
    virtual int ftruncate (int fd, off_t size);
    virtual int fsync (int fd);
};

struct Rewrite
{
    enum class Outcome
    {
        rewritten,    // the file holds the new content, flushed
        restored,     // it failed, and the file holds its old content again
        notRestored   // it failed, and writing the old content back failed too
    };

    Outcome outcome = Outcome::rewritten;
    juce::String why;           // why the new content is not there, as the user is told it
    juce::String restoreError;  // the system's reason, when not restored
};

// `old` is the file's whole content before the rewrite.
Rewrite rewriteInPlace (int fd, const std::vector<unsigned char>& old, const void* data, size_t size,
                        RewriteCalls& calls);
Rewrite rewriteInPlace (int fd, const std::vector<unsigned char>& old, const void* data, size_t size);
