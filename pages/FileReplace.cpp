#include "FileReplace.h"

#include "FileAttributes.h"
#include "FileDescriptor.h"
#include "FileRewrite.h"
#include "SavePath.h"
#include "WriteAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    FileReplace unchanged (const juce::String& why)
    {
        FileReplace result;
        result.outcome = FileReplace::Outcome::unchanged;
        result.why = why;
        return result;
    }

    juce::String reason (int error)
    {
        return std::strerror (error);
    }

    // A file's permission bits as chmod takes them: 0644, 2664.
    juce::String modeText (mode_t mode)
    {
        return juce::String::formatted ("%04o", (unsigned) (mode & 07777));
    }

    // The new file beside the target, removed when it goes unless it took the target's place.
    class NewFile
    {
    public:
        // A hidden name of fixed length, whatever the target's: a name near the limit of 255
        // leaves no room for anything added to it.
        NewFile (int dir, mode_t mode) : folder (dir)
        {
            std::random_device random;
            for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt)
            {
                char text[32];
                std::snprintf (text, sizeof (text), ".tarvex-%06x%06x", random() & 0xFFFFFFu, random() & 0xFFFFFFu);
                name = text;
                file.fd = ::openat (folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                error = file.fd < 0 ? errno : 0;
                if (file.fd < 0 && error != EEXIST)
                    break;
            }
        }

        ~NewFile()
        {
            if (created() && ! renamed)
                ::unlinkat (folder, name.c_str(), 0);
        }

        NewFile (const NewFile&) = delete;
        NewFile& operator= (const NewFile&) = delete;

        bool created() const { return error == 0; }

        const int folder;
        std::string name;
        FileDescriptor file;
        int error = EEXIST;
        bool renamed = false;
    };

    // Writes everything; a write may stop short, and the next one then says why or goes on.
    int writeAll (int fd, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        for (size_t done = 0; done < size;)
        {
            const auto n = ::write (fd, bytes + done, size - done);
            if (n > 0)
                done += (size_t) n;
            else if (n < 0 && errno != EINTR)
                return errno;
            else if (n == 0)
                return EIO;
        }
        return 0;
    }

    // Makes a folder's entries durable. A file system that cannot flush a folder has nothing
    // to flush.
    int flushFolder (int folder)
    {
        const FileDescriptor dir (::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0)
            return errno;
        if (::fsync (dir.fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
            return errno;
        return 0;
    }

    // Gives the new file the old one's owner, group, attributes and mode; false where it
    // cannot have them all, so that it could not stand in for the old file. The mode is read
    // back: the system drops the setgid bit without an error for a user outside the group.
    bool takeOverIdentity (int file, const SaveTarget& target)
    {
        const auto& old = target.info;
        struct stat made;
        if (::fstat (file, &made) != 0)
            return false;
        // Before the attributes: a change of owner drops some of them.
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown (file, old.st_uid, old.st_gid) != 0)
            return false;
        if (! copyExtendedAttributes (target.entry.fd, file))
            return false;
        // After the ACL, whose mask stands in the mode's group bits.
        if (::fchmod (file, old.st_mode & 07777) != 0 || ::fstat (file, &made) != 0)
            return false;
        return (made.st_mode & 07777) == (old.st_mode & 07777) && made.st_uid == old.st_uid && made.st_gid == old.st_gid;
    }

    enum class RenameRoute { done, failed, useInPlace };

    RenameRoute replaceByRename (const SaveTarget& target, const void* data, size_t size, FileReplace& result)
    {
        // A new file gets the mode any program's would: what the umask leaves of 0666.
        NewFile temporary (target.folder.fd, target.exists() ? 0600 : 0666);
        if (! temporary.created())
        {
            if (target.exists())
                return RenameRoute::useInPlace;
            result = unchanged ("it could not be created in that folder (" + reason (temporary.error) + ")");
            return RenameRoute::failed;
        }

        if (const int error = writeAll (temporary.file.fd, data, size))
        {
            result = unchanged ("the new content could not be written (" + reason (error) + ")");
            return RenameRoute::failed;
        }

        // The new file is to be the same file to its users: where it cannot be, the old file
        // is written in place instead.
        if (target.exists() && ! takeOverIdentity (temporary.file.fd, target))
            return RenameRoute::useInPlace;

        if (::fsync (temporary.file.fd) != 0 || temporary.file.close() != 0)
        {
            result = unchanged ("the new content could not be stored (" + reason (errno) + ")");
            return RenameRoute::failed;
        }

        if (::renameat (target.folder.fd, temporary.name.c_str(), target.folder.fd, target.name.c_str()) != 0)
        {
            if (target.exists())
                return RenameRoute::useInPlace;
            result = unchanged ("the new content could not take its place (" + reason (errno) + ")");
            return RenameRoute::failed;
        }
        temporary.renamed = true;

        if (const int error = flushFolder (target.folder.fd))
        {
            result.outcome = FileReplace::Outcome::notDurable;
            result.why = "its folder could not be flushed to the disk (" + reason (error) + ")";
        }
        return RenameRoute::done;
    }

    const char* const tooLargeToKeep = "it can only be rewritten in place, and at more than 16 MiB it is too large to keep a copy of first";

    // The whole content of fd, expected to be about `expected` bytes; EFBIG when it holds more
    // than maxRewrittenFileBytes. Returns errno, 0 when read.
    int readWhole (int fd, size_t expected, std::vector<unsigned char>& out)
    {
        // One byte more than expected tells a file that grew since.
        out.resize (expected + 1);
        size_t count = 0;
        for (;;)
        {
            if (count == out.size())
            {
                if (out.size() > (size_t) maxRewrittenFileBytes)
                    return EFBIG;
                out.resize (std::min (out.size() * 2, (size_t) maxRewrittenFileBytes + 1));
            }

            const auto n = ::pread (fd, out.data() + count, out.size() - count, (off_t) count);
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            count += (size_t) n;
        }
        out.resize (count);
        return 0;
    }
}

FileReplace replaceEntryInPlace (int folder, const std::string& name, const struct stat& checked,
                                 const void* data, size_t size)
{
    // The entry may have been swapped since it was checked, for a link or another file:
    // only the file that was checked is written.
    const FileDescriptor file (::openat (folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return unchanged (errno == ELOOP ? juce::String (fileChangedWhileSaving)
                                         : "it could not be opened to be rewritten in place (" + reason (errno) + ")");

    struct stat info;
    if (::fstat (file.fd, &info) != 0)
        return unchanged ("it could not be opened to be rewritten in place (" + reason (errno) + ")");
    if (! sameFile (info, checked))
        return unchanged (fileChangedWhileSaving);
    if (! S_ISREG (info.st_mode))
        return unchanged ("it is not a regular file");
    if (info.st_size > maxRewrittenFileBytes)
        return unchanged (tooLargeToKeep);

    std::vector<unsigned char> old;
    if (const int error = readWhole (file.fd, (size_t) info.st_size, old))
        return error == EFBIG ? unchanged (tooLargeToKeep)
                              : unchanged ("its old content could not be read to keep a copy (" + reason (error) + ")");

    const auto rewrite = rewriteInPlace (file.fd, old, data, size);

    FileReplace result;
    result.why = rewrite.why;
    result.restoreError = rewrite.restoreError;
    switch (rewrite.outcome)
    {
        case Rewrite::Outcome::rewritten:   result.outcome = FileReplace::Outcome::replaced; break;
        case Rewrite::Outcome::restored:    result.outcome = FileReplace::Outcome::restored; break;
        case Rewrite::Outcome::notRestored: result.outcome = FileReplace::Outcome::notRestored; break;
    }

    // A write by a user outside the file's group drops its setgid bit, and no chmod of that
    // user's can set it again.
    struct stat written;
    if (result.outcome == FileReplace::Outcome::replaced && ::fstat (file.fd, &written) == 0
        && (written.st_mode & 07777) != (info.st_mode & 07777))
    {
        result.outcome = FileReplace::Outcome::modeChanged;
        result.why = "the system changed its mode from " + modeText (info.st_mode) + " to " + modeText (written.st_mode)
                     + " when it was written";
    }
    return result;
}

FileReplace replaceFileContent (const juce::File& chosen, const void* data, size_t size)
{
    const auto target = openSaveTarget (chosen);
    if (! target.ok())
        return unchanged (target.refusal);

    if (target.exists())
    {
        if (S_ISDIR (target.info.st_mode))
            return unchanged ("it is a folder");
        if (! S_ISREG (target.info.st_mode))
            return unchanged ("it is not a regular file");
        if (const auto why = whyNotWritable (target); why.isNotEmpty())
            return unchanged (why);

        // Another name of the same file would keep the old content after a rename.
        if (target.info.st_nlink > 1)
            return replaceEntryInPlace (target.folder.fd, target.name, target.info, data, size);
    }

    FileReplace result;
    switch (replaceByRename (target, data, size, result))
    {
        case RenameRoute::done:       return result;
        case RenameRoute::failed:     return result;
        case RenameRoute::useInPlace: break;
    }
    return replaceEntryInPlace (target.folder.fd, target.name, target.info, data, size);
}
