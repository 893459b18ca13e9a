#pragma once

// The renderer's files on disk. A file the renderer writes is precious until the new one is
// complete: it checks every path before any work, writes to a scratch file of its own next to
// the target, and only at the end renames the scratch file over the target (atomic on one file
// system). Scratch files are removed on every failure and on every signal that ends the renderer
// (InterruptCleanup.h).

#include "InterruptCleanup.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render_files
{
/** What a path names on disk, following symbolic links. */
struct PathInfo
{
    bool exists = false;         // something is there (a dangling link counts, see isDanglingLink)
    bool isDanglingLink = false;
    struct stat target {};       // valid when exists and not a dangling link
};

inline PathInfo inspect (const juce::File& file)
{
    PathInfo info;
    struct stat link {};

    if (lstat (file.getFullPathName().toRawUTF8(), &link) != 0)
        return info;

    info.exists = true;

    if (stat (file.getFullPathName().toRawUTF8(), &info.target) != 0)
        info.isDanglingLink = true;

    return info;
}

inline bool isSameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline juce::String describeFileType (const struct stat& s)
{
    if (S_ISDIR (s.st_mode))  return "a directory";
    if (S_ISCHR (s.st_mode))  return "a character device";
    if (S_ISBLK (s.st_mode))  return "a block device";
    if (S_ISFIFO (s.st_mode)) return "a named pipe";
    if (S_ISSOCK (s.st_mode)) return "a socket";
    return "not a regular file";
}

/** A file the renderer is about to write, resolved and checked before any work. */
struct Target
{
    juce::File path;                          // where the new file goes: symbolic links resolved
    std::optional<struct stat> existing;      // the regular file it replaces, if any
    juce::String folderKey;                   // the real folder path, for comparing targets that do not exist yet
};

/** A folder anyone may write into but only owners may remove from (like /tmp). */
inline bool isSharedStickyFolder (const struct stat& folder)
{
    return S_ISDIR (folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

/** Follows an absolute path one component at a time, as the kernel does, and returns the first
    symbolic link on the way that the kernel's protected-symlinks guard would refuse to follow: one
    in a shared sticky folder that belongs neither to us nor to the folder's owner. Someone else
    may have planted it to make us write where they cannot; root's realpath() and rename() would
    follow it. Empty when there is none (components that do not exist end the walk). */
inline juce::String findForeignLinkInSharedFolder (const juce::File& path)
{
    std::vector<std::string> remaining;   // components still to walk, the next one last
    auto push = [&remaining] (const std::string& text)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= text.size())
        {
            const auto slash = std::min (text.find ('/', start), text.size());
            if (slash > start)
                parts.push_back (text.substr (start, slash - start));
            start = slash + 1;
        }
        remaining.insert (remaining.end(), parts.rbegin(), parts.rend());
    };

    push (path.getFullPathName().toStdString());
    std::string walked;   // the folder reached so far, no links in it ("" is the root)
    int linksFollowed = 0;

    while (! remaining.empty())
    {
        const auto component = remaining.back();
        remaining.pop_back();

        if (component == ".")
            continue;
        if (component == "..")
        {
            walked = walked.substr (0, walked.rfind ('/') == std::string::npos ? 0 : walked.rfind ('/'));
            continue;
        }

        const auto candidate = walked + "/" + component;
        struct stat entry {};
        if (lstat (candidate.c_str(), &entry) != 0)
            return {};

        if (! S_ISLNK (entry.st_mode))
        {
            walked = candidate;
            continue;
        }

        struct stat folder {};
        if (stat (walked.empty() ? "/" : walked.c_str(), &folder) == 0 && isSharedStickyFolder (folder)
             && entry.st_uid != geteuid() && entry.st_uid != folder.st_uid)
            return juce::String::fromUTF8 (candidate.c_str());

        char target[PATH_MAX];
        const auto length = readlink (candidate.c_str(), target, sizeof (target) - 1);
        if (length < 0 || ++linksFollowed > 40)
            return {};   // the checks that follow report what is wrong with it

        target[length] = 0;
        if (target[0] == '/')
            walked.clear();
        push (target);
    }

    return {};
}

/** Checks a path the renderer is asked to write; returns an error message or the resolved target.
    An existing regular file (or a link to one) may be replaced; anything else there is refused,
    as is a missing or unwritable folder, a name the folder cannot hold, a symbolic link someone
    else planted in a shared sticky folder, and a file there that belongs to someone else (the
    final rename would fail after the whole render). */
inline juce::String checkWritable (const juce::File& requested, const juce::String& what, Target& result)
{
    const auto name = what + " " + requested.getFullPathName();

    if (const auto link = findForeignLinkInSharedFolder (requested); link.isNotEmpty())
        return name + ": " + link + " is a symbolic link owned by another user in a shared sticky folder; refusing to follow it";

    const auto info = inspect (requested);
    auto path = requested;

    if (info.isDanglingLink)
        return name + " is a symbolic link to nothing; refusing to write through it";

    if (info.exists)
    {
        if (! S_ISREG (info.target.st_mode))
            return name + " exists and is " + describeFileType (info.target) + "; only a regular file may be replaced";

        char resolved[PATH_MAX];
        if (realpath (requested.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return name + " cannot be resolved: " + juce::String (std::strerror (errno));

        path = juce::File (juce::String::fromUTF8 (resolved));
        result.existing = info.target;
    }

    const auto folder = path.getParentDirectory();
    struct stat folderStat {};

    if (stat (folder.getFullPathName().toRawUTF8(), &folderStat) != 0)
        return name + ": the folder " + folder.getFullPathName() + " does not exist";
    if (! S_ISDIR (folderStat.st_mode))
        return name + ": " + folder.getFullPathName() + " is not a folder";
    if (access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return name + ": the folder " + folder.getFullPathName() + " is not writable";

    char resolvedFolder[PATH_MAX];
    if (realpath (folder.getFullPathName().toRawUTF8(), resolvedFolder) == nullptr)
        return name + ": the folder cannot be resolved: " + juce::String (std::strerror (errno));

    auto nameLimit = pathconf (resolvedFolder, _PC_NAME_MAX);
    if (nameLimit <= 0 || nameLimit > NAME_MAX)
        nameLimit = NAME_MAX;
    if (const auto nameBytes = path.getFileName().getNumBytesAsUTF8(); (long) nameBytes > nameLimit)
        return name + ": the name is " + juce::String ((int) nameBytes) + " bytes long; the folder allows at most "
             + juce::String ((int) nameLimit);

    if (result.existing && geteuid() != 0 && isSharedStickyFolder (folderStat)
         && result.existing->st_uid != geteuid() && folderStat.st_uid != geteuid())
        return name + " belongs to another user in a shared sticky folder; it cannot be replaced";

    result.path = path;
    result.folderKey = juce::String::fromUTF8 (resolvedFolder);
    return {};
}

/** True when two targets are the same file: one file by device and inode, or the same name in
    the same real folder. */
inline bool isSameTarget (const Target& a, const Target& b)
{
    if (a.existing && b.existing)
        return isSameFile (*a.existing, *b.existing);

    return a.folderKey == b.folderKey && a.path.getFileName() == b.path.getFileName();
}

//==============================================================================
/** A file created exclusively (O_EXCL) beside a target, under a name of its own that stays within
    the folder's file-name limit; removed when destroyed unless commit() moved it over the target. */
class ScratchFile
{
public:
    explicit ScratchFile (const juce::File& targetToReplace) : target (targetToReplace)
    {
        const auto folder = target.getParentDirectory();
        auto nameLimit = pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
        if (nameLimit <= 0 || nameLimit > NAME_MAX)
            nameLimit = NAME_MAX;

        juce::Random random;

        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            const auto suffix = ".render-" + juce::String::toHexString ((juce::int64) getpid())
                              + "-" + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8) + ".tmp";
            const auto name = "." + truncatedUtf8 (target.getFileName(), (size_t) nameLimit - 1 - (size_t) suffix.getNumBytesAsUTF8())
                            + suffix;
            const auto candidate = folder.getChildFile (name).getFullPathName();

            if ((size_t) candidate.getNumBytesAsUTF8() >= PATH_MAX)
                break;

            render_cleanup::SignalsBlocked blocked;
            fd = open (candidate.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

            if (fd >= 0)
            {
                path = candidate;
                registerForCleanup();
            }
            else if (errno != EEXIST)
            {
                error = std::strerror (errno);
                break;
            }
        }

        if (fd < 0 && error.isEmpty())
            error = "no unused scratch file name";
    }

    ~ScratchFile()
    {
        if (fd >= 0)
            close (fd);

        if (path.isNotEmpty())
        {
            render_cleanup::SignalsBlocked blocked;
            unlink (path.toRawUTF8());
            unregisterFromCleanup();
        }
    }

    bool isOpen() const               { return fd >= 0; }
    const juce::String& getError() const { return error; }
    const juce::String& getPath() const  { return path; }

    /** Writes all bytes at the current position; false (and an error) on any failure. */
    bool write (const void* data, size_t numBytes)
    {
        auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0 && ! failed)
        {
            const auto written = ::write (fd, bytes, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return fail();

            bytes += written;
            numBytes -= (size_t) written;
        }

        return ! failed;
    }

    bool seek (juce::int64 position)   { return lseek (fd, (off_t) position, SEEK_SET) >= 0 || fail(); }
    juce::int64 position() const       { return (juce::int64) lseek (fd, 0, SEEK_CUR); }
    bool hasFailed() const             { return failed; }

    /** Flushes the file to disk and renames it over the target. After a failure, the scratch
        file is removed as usual and the target stays as it was. */
    bool commit()
    {
        if (failed || fd < 0)
            return false;

        if (fsync (fd) != 0)
            return fail();

        const auto closed = close (fd);
        fd = -1;

        if (closed != 0)
            return fail();

        render_cleanup::SignalsBlocked blocked;

        if (rename (path.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return fail();

        unregisterFromCleanup();
        path = {};
        return true;
    }

private:
    juce::File target;
    juce::String path, error;
    int fd = -1;
    int cleanupSlot = -1;
    bool failed = false;

    bool fail()
    {
        if (! failed)
            error = std::strerror (errno);

        failed = true;
        return false;
    }

    void registerForCleanup()
    {
        cleanupSlot = render_cleanup::registerPath (path.toRawUTF8(), false);
        jassert (cleanupSlot >= 0);   // otherwise only the destructor removes this one
    }

    void unregisterFromCleanup()
    {
        render_cleanup::unregister (cleanupSlot);
        cleanupSlot = -1;
    }

    /** At most maxBytes of text's UTF-8 form, not cutting a character in two. */
    static juce::String truncatedUtf8 (const juce::String& text, size_t maxBytes)
    {
        const char* utf8 = text.toRawUTF8();
        size_t length = std::strlen (utf8);

        if (length <= maxBytes)
            return text;

        length = maxBytes;
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
            --length;

        return juce::String::fromUTF8 (utf8, (int) length);
    }

    JUCE_DECLARE_NON_COPYABLE (ScratchFile)
};

/** An output stream into a scratch file, for the framework's WAV writer (which seeks back to
    finish the header). The scratch file keeps the error state. */
class ScratchFileStream : public juce::OutputStream
{
public:
    explicit ScratchFileStream (ScratchFile& fileToWrite) : file (fileToWrite) {}

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override   { return file.seek (newPosition); }
    juce::int64 getPosition() override                    { return file.position(); }
    bool write (const void* data, size_t numBytes) override { return file.write (data, numBytes); }

private:
    ScratchFile& file;
};
} // namespace render_files
