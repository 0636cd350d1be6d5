#include "FileAttributes.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/xattr.h>

namespace
{
    // The f*xattr calls refuse a descriptor opened as a path only; through /proc the same
    // file is reached without a lookup by its name.
    std::string pathOf (int fd)
    {
        return "/proc/self/fd/" + std::to_string (fd);
    }

    // Runs a call that fills a buffer of the size it is asked for, growing the buffer while
    // what it returns changes between asking and reading. False with errno set on failure.
    template <typename Call>
    bool readAll (Call call, std::vector<char>& out)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const auto needed = call (nullptr, 0);
            if (needed < 0)
                return false;
            out.resize ((size_t) needed);
            if (needed == 0)
                return true;

            const auto got = call (out.data(), out.size());
            if (got >= 0)
            {
                out.resize ((size_t) got);
                return true;
            }
            if (errno != ERANGE)
                return false;
        }
        errno = ERANGE;
        return false;
    }

    // The names of the file's attributes; the system lists them each ending in a zero byte.
    bool namesIn (std::vector<std::string>& names, const std::string& path)
    {
        std::vector<char> text;
        if (! readAll ([&] (char* buffer, size_t size) { return ::listxattr (path.c_str(), buffer, size); }, text))
        {
            if (errno != ENOTSUP)
                return false;
            text.clear();
        }

        for (auto p = text.begin(); p != text.end();)
        {
            const auto end = std::find (p, text.end(), '\0');
            if (end != p)
                names.emplace_back (p, end);
            p = end == text.end() ? end : end + 1;
        }
        return true;
    }
}

bool copyExtendedAttributes (int from, int to)
{
    const auto source = pathOf (from);
    const auto target = pathOf (to);

    std::vector<std::string> names;
    if (! namesIn (names, source))
        return false;

    for (const auto& name : names)
    {
        std::vector<char> value, present;
        if (! readAll ([&] (char* buffer, size_t size) { return ::getxattr (source.c_str(), name.c_str(), buffer, size); }, value))
            return false;

        // One that the new file already holds as it is (a label the system gave it) is left.
        if (readAll ([&] (char* buffer, size_t size) { return ::fgetxattr (to, name.c_str(), buffer, size); }, present)
            && present == value)
            continue;

        if (::fsetxattr (to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }

    std::vector<std::string> own;
    if (! namesIn (own, target))
        return false;
    for (const auto& name : own)
        if (std::find (names.begin(), names.end(), name) == names.end() && ::fremovexattr (to, name.c_str()) != 0)
            return false;
    return true;
}
