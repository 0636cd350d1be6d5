#include "WriteAccess.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    // Only these say the file may not be written; anything else says the test itself failed.
    bool meansReadOnly (int error)
    {
        return error == EACCES || error == EROFS || error == ETXTBSY;
    }

    // How a missing faccessat2 shows: glibc answers EINVAL for a flag the old call lacks, and a
    // sandbox filter written before the call answers ENOSYS or EPERM. A real EPERM (an
    // immutable file) gets the same answer from the old call.
    bool mayLackTheCall (int error)
    {
        return error == EINVAL || error == ENOSYS || error == EPERM;
    }

    // The old call through the held folder. glibc's faccessat tries faccessat2 first and keeps
    // its EPERM, so the old call is made directly. Returns 0 or errno.
    int oldWriteTest (const SaveTarget& target)
    {
        return ::syscall (SYS_faccessat, target.folder.fd, target.name.c_str(), W_OK) == 0 ? 0 : errno;
    }

    juce::String couldNotCheck (int error)
    {
        return "it could not be checked for writing (" + juce::String (std::strerror (error)) + ")";
    }
}

juce::String whyNotWritable (const SaveTarget& target)
{
    if (::faccessat (target.entry.fd, "", W_OK, AT_EMPTY_PATH) == 0)
        return {};

    int error = errno;
    if (mayLackTheCall (error))
    {
        error = oldWriteTest (target);

        // The old call looks the name up again and follows a link: its answer is about the
        // held file only if the entry still is that file.
        struct stat now;
        if (::fstatat (target.folder.fd, target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT && errno != ENOTDIR)
                return couldNotCheck (errno);
            return fileChangedWhileSaving;
        }
        if (! sameFile (now, target.info))
            return fileChangedWhileSaving;
    }

    if (error == 0)
        return {};
    if (meansReadOnly (error))
        return "it is read-only";
    return couldNotCheck (error);
}
