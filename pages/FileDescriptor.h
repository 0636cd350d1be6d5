#pragma once

#include <unistd.h>

#include <utility>

// A file descriptor that is closed when it goes; -1 holds none.
struct FileDescriptor
{
    explicit FileDescriptor (int d = -1) : fd (d) {}
    ~FileDescriptor() { if (fd >= 0) ::close (fd); }

    FileDescriptor (FileDescriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    FileDescriptor& operator= (FileDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            if (fd >= 0)
                ::close (fd);
            fd = std::exchange (other.fd, -1);
        }
        return *this;
    }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    // Closes it now, for close's own result: a write the file system took may still fail there.
    int close()
    {
        const int result = ::close (fd);
        fd = -1;
        return result;
    }

    int fd;
};
