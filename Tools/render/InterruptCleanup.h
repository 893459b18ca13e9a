#pragma once

// What the renderer removes when a signal ends it: its scratch files and its private HOME folder
// (with whatever the processor wrote into it). Every signal whose default action ends the process
// and that can arrive from outside (interrupt, hang-up, terminate, quit, a file size or CPU limit,
// a timer, a user signal, a closed pipe) runs a handler that removes the registered paths and
// then ends the process with the signal's own default action, so the caller still sees the signal.
//
// The handler does only async-signal-safe work on paths prepared beforehand as plain C strings:
// unlink, and for the folder openat/getdents64/unlinkat. Registration happens with those signals
// blocked, so the handler never sees a path that exists but is not registered, or the other way round.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace render_cleanup
{
namespace detail
{
    constexpr int maxPaths = 3;                    // two scratch files and the private HOME
    inline char paths[maxPaths][PATH_MAX];
    inline volatile sig_atomic_t pathKind[maxPaths] {};   // 0 unused, 1 file, 2 folder tree
    inline sigset_t cleanupSignals;
    inline volatile sig_atomic_t installed = 0;

    // The folders the processor makes are a few levels deep; a deeper tree is not ours.
    constexpr int maxTreeDepth = 16;

    /** Removes everything inside the open folder fd, then closes it. Async-signal-safe. */
    inline void removeContents (int folderFd, int depth)
    {
        alignas (8) char entries[2048];

        for (;;)
        {
            const auto numBytes = syscall (SYS_getdents64, folderFd, entries, sizeof (entries));
            if (numBytes <= 0)
                break;

            bool removedAny = false;

            for (long offset = 0; offset < numBytes;)
            {
                struct Entry { unsigned long long inode; long long next; unsigned short length; unsigned char type; char name[1]; };
                const auto* entry = reinterpret_cast<const Entry*> (entries + offset);
                offset += entry->length;

                const char* name = entry->name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;

                if (unlinkat (folderFd, name, 0) == 0)
                {
                    removedAny = true;
                    continue;
                }

                if ((errno == EISDIR || errno == EPERM) && depth < maxTreeDepth)
                {
                    const int child = openat (folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child >= 0)
                        removeContents (child, depth + 1);
                    removedAny |= unlinkat (folderFd, name, AT_REMOVEDIR) == 0;
                }
            }

            // Entries removed while reading: read again from the start until nothing is left.
            if (removedAny)
                lseek (folderFd, 0, SEEK_SET);
        }

        close (folderFd);
    }

    inline void removeTree (const char* path)
    {
        const int fd = open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            removeContents (fd, 0);
        rmdir (path);
    }

    extern "C" inline void removeRegisteredPathsAndExit (int signalNumber)
    {
        const int savedErrno = errno;

        for (int i = 0; i < maxPaths; ++i)
        {
            if (pathKind[i] == 1)
                unlink (paths[i]);
            else if (pathKind[i] == 2)
                removeTree (paths[i]);
            pathKind[i] = 0;
        }

        errno = savedErrno;
        signal (signalNumber, SIG_DFL);
        raise (signalNumber);   // delivered when the handler returns: the default action ends the process
    }

    inline const int signalsThatEndTheProcess[] {
        SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
        SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
    };
}

/** Blocks the cleanup signals for its lifetime (around creating, registering, handing over and
    removing a path). */
struct SignalsBlocked
{
    SignalsBlocked()  { pthread_sigmask (SIG_BLOCK, &detail::cleanupSignals, &previous); }
    ~SignalsBlocked() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

    SignalsBlocked (const SignalsBlocked&) = delete;
    SignalsBlocked& operator= (const SignalsBlocked&) = delete;

    sigset_t previous;
};

/** Installs the handler for every signal that ends the process, except those ignored when the
    renderer started (nohup, or a shell's trap '' XFSZ, which turns a file size limit into a write
    error): those stay ignored. Call once, before any path is registered. */
inline void installHandlers()
{
    if (detail::installed)
        return;

    sigemptyset (&detail::cleanupSignals);
    for (int s : detail::signalsThatEndTheProcess)
        sigaddset (&detail::cleanupSignals, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset (&detail::cleanupSignals, s);

    struct sigaction action {};
    action.sa_handler = detail::removeRegisteredPathsAndExit;
    action.sa_mask = detail::cleanupSignals;   // one cleanup at a time

    for (int s = 1; s < NSIG; ++s)
    {
        if (sigismember (&detail::cleanupSignals, s) != 1)
            continue;

        struct sigaction current {};
        if (sigaction (s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction (s, &action, nullptr);
    }

    detail::installed = 1;
}

/** Registers a path to remove on a signal: a file, or a folder with everything in it. Returns the
    slot for unregister(), or -1 when the path is too long or all slots are taken (the owner still
    removes it when it ends normally). Call with SignalsBlocked in scope. */
inline int registerPath (const char* path, bool isFolderTree)
{
    if (std::strlen (path) >= PATH_MAX)
        return -1;

    for (int i = 0; i < detail::maxPaths; ++i)
    {
        if (detail::pathKind[i] == 0)
        {
            std::strcpy (detail::paths[i], path);
            detail::pathKind[i] = isFolderTree ? 2 : 1;
            return i;
        }
    }

    return -1;
}

/** Forgets a registered path (it was removed, or handed over). Call with SignalsBlocked in scope. */
inline void unregister (int slot)
{
    if (slot >= 0 && slot < detail::maxPaths)
        detail::pathKind[slot] = 0;
}
} // namespace render_cleanup
