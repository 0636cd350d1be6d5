#include "FileRewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

ssize_t RewriteCalls::pwrite (int fd, const void* data, size_t size, off_t offset) { return ::pwrite (fd, data, size, offset); }
int RewriteCalls::ftruncate (int fd, off_t size) { return ::ftruncate (fd, size); }
int RewriteCalls::fsync (int fd) { return ::fsync (fd); }

namespace
{
    // Writes size bytes at offset 0. `touched` grows to the end of what may differ from
    // before: a call that failed for want of room or of the right size wrote nothing, any
    // other failure may have written part of what it was given. Returns errno, 0 when done.
    int writeAll (RewriteCalls& calls, int fd, const unsigned char* bytes, size_t size, size_t& touched)
    {
        for (size_t done = 0; done < size;)
        {
            const auto n = calls.pwrite (fd, bytes + done, size - done, (off_t) done);
            if (n > 0)
            {
                done += (size_t) n;
                touched = std::max (touched, done);
                continue;
            }

            const int error = n < 0 ? errno : EIO;
            if (error == EINTR)
                continue;
            const bool wroteNothing = error == EFBIG || error == ENOSPC || error == EDQUOT;
            touched = std::max (touched, wroteNothing ? done : size);
            return error;
        }
        return 0;
    }

    int failedWith (int result)
    {
        return result == 0 ? 0 : (errno != 0 ? errno : EIO);
    }
}

Rewrite rewriteInPlace (int fd, const std::vector<unsigned char>& old, const void* data, size_t size,
                        RewriteCalls& calls)
{
    Rewrite result;
    size_t touched = 0;

    if (const int error = writeAll (calls, fd, static_cast<const unsigned char*> (data), size, touched))
    {
        result.why = "the new content could not be written (" + juce::String (std::strerror (error)) + ")";
    }
    else if (const int cut = failedWith (calls.ftruncate (fd, (off_t) size)))
    {
        touched = std::max (touched, old.size());
        result.why = "the new content could not be stored (" + juce::String (std::strerror (cut)) + ")";
    }
    else
    {
        // What lay beyond the new end is gone from here on.
        touched = std::max (touched, old.size());
        if (const int error = failedWith (calls.fsync (fd)))
            result.why = "the new content could not be stored (" + juce::String (std::strerror (error)) + ")";
    }

    if (result.why.isEmpty())
        return result;

    // Only what may have changed is written back: under a file-size limit, bytes of the old
    // file beyond the limit could not be written again, and they were never touched.
    size_t restored = 0;
    int error = writeAll (calls, fd, old.data(), std::min (touched, old.size()), restored);
    if (error == 0)
        error = failedWith (calls.ftruncate (fd, (off_t) old.size()));
    if (error == 0)
        error = failedWith (calls.fsync (fd));

    result.outcome = error == 0 ? Rewrite::Outcome::restored : Rewrite::Outcome::notRestored;
    if (error != 0)
        result.restoreError = std::strerror (error);
    return result;
}

Rewrite rewriteInPlace (int fd, const std::vector<unsigned char>& old, const void* data, size_t size)
{
    RewriteCalls system;
    return rewriteInPlace (fd, old, data, size, system);
}
