#include "SavePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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
}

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
