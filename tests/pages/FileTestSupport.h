#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Every name in the folder, hidden ones included, sorted.
inline std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.push_back (f.getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

// While it lives, files of this process can grow to `bytes` only; a write beyond fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = ::signal (SIGXFSZ, SIG_IGN);
        auto limit = previous;
        limit.rlim_cur = bytes;
        ok = ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        ::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    bool ok = false;

private:
    rlimit previous {};
    sighandler_t previousHandler {};
};

// A small file system of its own at `where` (created), mounted with `flags` in a mount
// namespace of this process's own, so that the mount goes with the process; unmounted when
// it goes. ctest runs every test in a process of its own.
class SmallDisk
{
public:
    SmallDisk (const juce::File& where, const char* size, unsigned long flags = 0)
        : path (where.getFullPathName())
    {
        if (! where.createDirectory())
            return;
        mounted = ::unshare (CLONE_NEWNS) == 0
                  && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                  && ::mount ("tarvex-test", path.toRawUTF8(), "tmpfs", flags, (std::string ("size=") + size).c_str()) == 0;
    }

    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (path.toRawUTF8(), MNT_DETACH);
    }

    SmallDisk (const SmallDisk&) = delete;
    SmallDisk& operator= (const SmallDisk&) = delete;

    const juce::String path;
    bool mounted = false;
};

// Creates the folder a case of a table works in. `where` is empty when the case's small
// disk could not be mounted: the case fails, and the caller goes on with the next one.
inline bool makeCaseFolder (const juce::File& where)
{
    if (where == juce::File())
    {
        ADD_FAILURE() << "no small file system: mounting is not allowed here (" << std::strerror (errno)
                      << "); the tests run as root in a namespace of their own";
        return false;
    }
    EXPECT_TRUE (where.createDirectory()) << where.getFullPathName();
    return where.isDirectory();
}

// Runs fn on the calling thread without the capabilities named (CAP_ numbers), as a user
// without them would, and gives them back after it. Capabilities belong to a thread, so the
// process's other threads keep theirs, and the page stays on the message thread; dropped from
// the effective set alone they stay permitted, so they can be raised again. Returns false,
// without running fn, when they could not be dropped, and false after fn when they could not
// be given back.
inline bool runWithoutCapabilities (std::initializer_list<int> dropped, const std::function<void()>& fn)
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct held[2] {};
    if (::syscall (SYS_capget, &header, held) != 0)
        return false;

    __user_cap_data_struct without[2] { held[0], held[1] };
    for (int cap : dropped)
        without[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall (SYS_capset, &header, without) != 0)
        return false;

    fn();
    return ::syscall (SYS_capset, &header, held) == 0;
}

#ifndef SYS_faccessat2
#define SYS_faccessat2 439
#endif

// From here on faccessat2 fails with `error` on the calling thread and the threads it starts,
// as on a kernel before Linux 5.8 or in a sandbox whose filter predates the call. False when
// the filter could not be set or does not act.
inline bool withoutFaccessat2 (int error)
{
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat2, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((unsigned) error & SECCOMP_RET_DATA)),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { (unsigned short) std::size (filter), filter };
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    return ::syscall (SYS_faccessat2, AT_FDCWD, "/", F_OK, 0) == -1 && errno == error;
}

// Runs fn on a thread of its own on which faccessat2 fails with `error`: a filter belongs to
// the thread that set it, so the process's other threads keep the call. Returns false,
// without running fn, when the filter could not be set.
inline bool runWithoutFaccessat2 (int error, const std::function<void()>& fn)
{
    bool ran = false;
    std::thread thread ([&]
    {
        if (! withoutFaccessat2 (error))
            return;
        ran = true;
        fn();
    });
    thread.join();
    return ran;
}
