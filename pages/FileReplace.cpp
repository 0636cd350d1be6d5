#include "FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace
{
    // Enough for any real chain of links, and a bound for a loop of them.
    constexpr int maxLinks = 40;

    juce::Result failure (const juce::String& why)
    {
        return juce::Result::fail (why);
    }
}

juce::Result replaceFileContent (const juce::File& chosen, const void* data, size_t size)
{
    auto target = chosen;
    for (int links = 0; target.isSymbolicLink(); ++links)
    {
        if (links == maxLinks)
            return failure ("its symbolic links lead nowhere");
        target = target.getLinkedTarget();
    }

    struct stat info;
    const bool exists = ::stat (target.getFullPathName().toRawUTF8(), &info) == 0;
    if (exists && S_ISDIR (info.st_mode))
        return failure ("it is a folder");
    if (exists && ! S_ISREG (info.st_mode))
        return failure ("it is not a regular file");
    if (exists && ! target.hasWriteAccess())
        return failure ("it is read-only");
    if (! target.getParentDirectory().isDirectory())
        return failure ("its folder does not exist");

    // Hidden, so that a file left behind by a crash does not clutter the folder.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        // No buffer: each write reaches the file at once and reports its own failure.
        juce::FileOutputStream out (temporary.getFile(), 0);
        if (out.failedToOpen())
            return failure ("a new file could not be created beside it (" + out.getStatus().getErrorMessage() + ")");

        // A write may stop short; the next one then says why, or goes on. Every round
        // writes something or ends the loop.
        const auto* bytes = static_cast<const char*> (data);
        for (size_t done = 0; done < size;)
        {
            const auto before = out.getPosition();
            if (out.write (bytes + done, size - done))
                break;

            const auto written = out.getPosition() - before;
            if (written <= 0)
                return failure ("the new content could not be written"
                                + (out.getStatus().failed() ? " (" + out.getStatus().getErrorMessage() + ")" : juce::String()));
            done += (size_t) written;
        }

        out.flush();
        if (out.getStatus().failed())
            return failure ("the new content could not be stored (" + out.getStatus().getErrorMessage() + ")");
    }

    // The new file keeps the permissions that the user gave the old one.
    if (exists)
        ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), info.st_mode & 07777);

    if (std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return failure ("the new content could not take its place (" + juce::String (std::strerror (errno)) + ")");

    return juce::Result::ok();
}
