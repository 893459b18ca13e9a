#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points HOME (and XDG_CONFIG_HOME) at a fresh private folder for as long as it lives, and removes
    the folder afterwards. A processor's first start makes the preset folder and its Default preset
    in the documents folder under HOME; tools and benchmarks must not leave that in the user's real
    documents. Create it before any processor. */
class PrivateHome
{
public:
    explicit PrivateHome (const char* prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile (prefix, "", false))
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateHome() { folder.deleteRecursively(); }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

private:
    juce::File folder;
};
