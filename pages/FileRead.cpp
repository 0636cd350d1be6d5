/*
 * Reads a whole regular file with plain POSIX calls. readRegularFile checks the path with stat,
 * opens it without blocking, checks the open descriptor again with fstat and reads to the end. It
 * returns a FileRead whose outcome says what happened. whyNotRead turns that outcome into the
 * user's wording, and textOf turns the read bytes into a string.
 */
#include "FileRead.h"

#include "FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    FileRead outcome (FileRead::Outcome o, juce::String error = {})
    {
        FileRead read;
        read.outcome = o;
        read.error = std::move (error);
        return read;
    }

    FileRead failedWithErrno()
    {
        // errno is copied first, before anything else can change it; a missing file or path
        // component is told as missing, with no system reason.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return outcome (FileRead::Outcome::missing);
        return outcome (FileRead::Outcome::failed, std::strerror (error));
    }
}

FileRead readRegularFile (const juce::File& file, int64_t maxBytes)
{
    if (file == juce::File())
        return outcome (FileRead::Outcome::missing);

    const auto* path = file.getFullPathName().toRawUTF8();

    // The type is known before anything is opened.
    struct stat info;
    if (::stat (path, &info) != 0)
        return failedWithErrno();
    if (! S_ISREG (info.st_mode))
        return outcome (FileRead::Outcome::notRegular);
    if (info.st_size > maxBytes)
        return outcome (FileRead::Outcome::tooLarge);

    // Non-blocking, in case the path now names something else than a moment ago; what was
    // opened is tested again.
    const FileDescriptor in (::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        return failedWithErrno();
    if (::fstat (in.fd, &info) != 0)
        return outcome (FileRead::Outcome::failed, std::strerror (errno));
    if (! S_ISREG (info.st_mode))
        return outcome (FileRead::Outcome::notRegular);
    if (info.st_size > maxBytes)
        return outcome (FileRead::Outcome::tooLarge);

    // One byte more than the limit tells a file that grew since.
    FileRead read;
    // With maxBytes 1000 the buffer holds 1001 bytes; a read that fills it means the file now
    // exceeds the limit, and it is refused below.
    read.bytes.resize ((size_t) maxBytes + 1);
    size_t count = 0;
    while (count < read.bytes.size())
    {
        const auto n = ::read (in.fd, read.bytes.data() + count, read.bytes.size() - count);
        if (n == 0)
            break;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return outcome (FileRead::Outcome::failed, std::strerror (errno));
        }
        count += (size_t) n;
    }

    if (count > (size_t) maxBytes)
        return outcome (FileRead::Outcome::tooLarge);

    read.bytes.resize (count);
    // The buffer was sized to the limit, so its spare capacity is given back.
    read.bytes.shrink_to_fit();
    read.outcome = FileRead::Outcome::read;
    return read;
}

juce::String whyNotRead (const FileRead& read, const juce::String& limit)
{
    switch (read.outcome)
    {
        case FileRead::Outcome::read:       return {};
        case FileRead::Outcome::missing:    return "it does not exist";
        case FileRead::Outcome::notRegular: return "it is not a regular file";
        case FileRead::Outcome::tooLarge:   return "it is larger than " + limit;
        case FileRead::Outcome::failed:     break;
    }
    // Only a failure reaches here, and it carries the system's reason in brackets.
    return "it could not be read (" + read.error + ")";
}

juce::String textOf (const std::vector<unsigned char>& bytes)
{
    // An empty vector gives an empty string, and so does one too long for the int length that
    // createStringFromData takes.
    if (bytes.empty() || bytes.size() > (size_t) std::numeric_limits<int>::max())
        return {};

    auto terminated = bytes;
    terminated.push_back (0);
    return juce::String::createStringFromData (terminated.data(), (int) bytes.size());
}
