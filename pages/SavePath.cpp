#include "SavePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The kernel's own bound on the links of one lookup.
    constexpr int maxLinks = 40;

    SavePath refused (const juce::String& why)
    {
        return { {}, why };
    }

    std::string childOf (const std::string& folder, const std::string& name)
    {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    // The target text of the link at path; false with errno set when there is none.
    bool readLink (const std::string& path, std::string& target)
    {
        // st_size is 0 on some file systems, so the buffer grows until the text fits.
        std::vector<char> buffer (256);
        for (;;)
        {
            const auto n = ::readlink (path.c_str(), buffer.data(), buffer.size());
            if (n < 0)
                return false;
            if ((size_t) n < buffer.size())
            {
                target.assign (buffer.data(), (size_t) n);
                return true;
            }
            if (buffer.size() >= 1024 * 1024)
            {
                errno = ENAMETOOLONG;
                return false;
            }
            buffer.resize (buffer.size() * 4);
        }
    }

    juce::String systemReason()
    {
        return std::strerror (errno);
    }

    SaveTarget refusedTarget (const juce::String& why)
    {
        SaveTarget target;
        target.refusal = why;
        return target;
    }

    // Why the kernel's own lookup of `path`, following every link under its rules, does not
    // find `expected`; empty when it does.
    juce::String kernelRefusal (const std::string& path, const struct stat& expected)
    {
        struct stat info;
        if (::stat (path.c_str(), &info) != 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                return fileChangedWhileSaving;
            return "the system refuses to follow its path (" + systemReason() + ")";
        }
        return sameFile (info, expected) ? juce::String() : juce::String (fileChangedWhileSaving);
    }
}

const char* const fileChangedWhileSaving = "it changed while it was being saved";

SavePath resolveSavePath (const juce::File& chosen)
{
    auto path = chosen.getFullPathName().toStdString();
    if (path.empty() || path[0] != '/')
        return refused ("its folder does not exist");

    for (int links = 0;;)
    {
        const auto slash = path.find_last_of ('/');
        auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
        auto name = path.substr (slash + 1);

        // A path that ends in "/", "." or ".." names a folder as a whole.
        if (name.empty() || name == "." || name == "..")
        {
            folder = path;
            name.clear();
        }

        char* resolved = ::realpath (folder.c_str(), nullptr);
        if (resolved == nullptr)
        {
            if (errno == ELOOP)
                return refused ("its symbolic links form a loop");
            if (errno == ENOENT || errno == ENOTDIR)
                return refused (links == 0 ? "its folder does not exist"
                                           : "its symbolic link points into a folder that does not exist");
            return refused ("its folder could not be found (" + systemReason() + ")");
        }
        const std::string realFolder (resolved);
        std::free (resolved);

        if (name.empty())
            return { realFolder, {} };

        const auto candidate = childOf (realFolder, name);
        struct stat info;
        if (::lstat (candidate.c_str(), &info) != 0)
        {
            if (errno == ENOENT && links == 0)
                return { candidate, {} };
            if (errno == ENOENT)
                return refused ("its symbolic link points to a file that does not exist");
            if (errno == ENOTDIR)
                return refused (links == 0 ? "its folder does not exist"
                                           : "its symbolic link points into a folder that does not exist");
            return refused ("it could not be looked up (" + systemReason() + ")");
        }

        if (! S_ISLNK (info.st_mode))
            return { candidate, {} };

        if (++links > maxLinks)
            return refused ("its symbolic links form a loop");

        std::string target;
        if (! readLink (candidate, target))
            return refused ("its symbolic link could not be read (" + systemReason() + ")");
        if (target.empty())
            return refused ("its symbolic link points to a file that does not exist");

        // A relative target starts from the folder that really holds the link.
        path = target[0] == '/' ? target : childOf (realFolder, target);
    }
}

SaveTarget openSaveTarget (const juce::File& chosen)
{
    const auto resolved = resolveSavePath (chosen);
    if (! resolved.ok())
        return refusedTarget (resolved.refusal);

    const auto slash = resolved.path.find_last_of ('/');
    const auto folderPath = slash == 0 ? std::string ("/") : resolved.path.substr (0, slash);

    SaveTarget target;
    target.name = resolved.path.substr (slash + 1);
    if (target.name.empty())
        return refusedTarget ("it is a folder");

    // As a path only: a folder that may be written but not listed still takes the save.
    target.folder = FileDescriptor (::open (folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (target.folder.fd < 0)
        return refusedTarget ("its folder could not be opened (" + systemReason() + ")");

    const auto chosenPath = chosen.getFullPathName().toStdString();
    target.entry = FileDescriptor (::openat (target.folder.fd, target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (target.entry.fd >= 0)
    {
        if (::fstat (target.entry.fd, &target.info) != 0)
            return refusedTarget ("it could not be looked up (" + systemReason() + ")");

        // The links were followed to here: a link now is another file than the one found.
        if (S_ISLNK (target.info.st_mode))
            return refusedTarget (fileChangedWhileSaving);

        if (const auto why = kernelRefusal (chosenPath, target.info); why.isNotEmpty())
            return refusedTarget (why);
        return target;
    }
    if (errno != ENOENT)
        return refusedTarget ("it could not be looked up (" + systemReason() + ")");

    // A new file: the chosen path named no link, so the kernel must find its folder.
    struct stat folderInfo;
    if (::fstat (target.folder.fd, &folderInfo) != 0)
        return refusedTarget ("its folder could not be opened (" + systemReason() + ")");
    if (const auto why = kernelRefusal (chosen.getParentDirectory().getFullPathName().toStdString(), folderInfo);
        why.isNotEmpty())
        return refusedTarget (why);
    return target;
}
