#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <unistd.h>

/** Points HOME (and XDG_CONFIG_HOME, XDG_DATA_HOME: settings, the trash) at a fresh private folder for as long as it lives, and removes
    the folder afterwards. A processor's first start makes the preset folder and its Default preset
    in the documents folder under HOME; tests, fuzzers, tools and benchmarks must not leave that in
    the user's real documents. Create it before any processor (the test programs' main does).

    The folder is made by mkdtemp under TMPDIR (or /tmp), so programs started at the same moment,
    as ctest starts test cases in parallel, never share one. */
class PrivateHome
{
public:
    explicit PrivateHome (const char* prefix)
    {
        std::string error;
        if (! make (prefix, error))
        {
            std::fprintf (stderr, "PrivateHome: %s\n", error.c_str());
            std::abort();   // never go on with the user's own HOME
        }
    }

    /** For a tool, where a TMPDIR that cannot hold the folder is the user's to fix: leaves HOME
        as it is and says why in error (empty on success). */
    PrivateHome (const char* prefix, std::string& error)
    {
        make (prefix, error);
    }

    ~PrivateHome()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    /** The folder; none when it could not be made. */
    const juce::File& getFolder() const { return folder; }

    /** True when HOME is set, is not the account's own home folder, and holds the preset folder
        (or whatever folder is given): what a test checks before it writes presets or settings. */
    static bool homeIsPrivate (const juce::File& folderThatMustBeInside = {})
    {
        const char* home = std::getenv ("HOME");
        if (home == nullptr || *home == 0)
            return false;

        const auto* account = getpwuid (getuid());
        const juce::File homeFolder (home);

        return (account == nullptr || homeFolder != juce::File (account->pw_dir))
               && (folderThatMustBeInside == juce::File() || folderThatMustBeInside.isAChildOf (homeFolder));
    }

private:
    juce::File folder;

    bool make (const char* prefix, std::string& error)
    {
        const char* tmp = std::getenv ("TMPDIR");
        const std::string parent = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        juce::File (parent).createDirectory();
        std::string pattern = parent + "/" + prefix + ".XXXXXX";

        if (mkdtemp (pattern.data()) == nullptr)
        {
            error = "cannot make a private folder " + pattern + ": " + std::strerror (errno);
            return false;
        }

        folder = juce::File (pattern);
        setenv ("HOME", pattern.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
        error.clear();
        return true;
    }
};
