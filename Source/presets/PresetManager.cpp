#include "presets/PresetManager.h"
#include "engine/SerialisedTreeCheck.h"
#include "presets/FactoryBank.h"

#include <algorithm>
#include <filesystem>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
// The longest file name most file systems take (ext4, APFS; NTFS counts UTF-16 units, of which
// a name has at most as many as it has UTF-8 bytes).
constexpr int maxFileNameBytes = 255;

juce::String lowerCaseStart (juce::String reason)
{
    return reason.substring (0, 1).toLowerCase() + reason.substring (1);
}

/** Run as root with another user's HOME (sudo keeps HOME), folders and files made there would
    belong to root, and that user could not save presets in them any more: they are given to the
    owner of HOME instead. Elsewhere, and for anyone but root, nothing happens. */
void giveToOwnerOfHome (const juce::File& file)
{
   #if ! JUCE_WINDOWS
    if (::geteuid() != 0)
        return;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    struct stat homeInfo {};

    if (! file.isAChildOf (home) || ::stat (home.getFullPathName().toRawUTF8(), &homeInfo) != 0 || homeInfo.st_uid == 0)
        return;

    // Not following a link: whatever was put in the place of what we made keeps its target alone.
    [[maybe_unused]] const int ignored = ::lchown (file.getFullPathName().toRawUTF8(), homeInfo.st_uid, homeInfo.st_gid);
   #else
    juce::ignoreUnused (file);
   #endif
}

/** Creates a folder and its missing parents, each owned as giveToOwnerOfHome says. */
void createFolderForOwnerOfHome (const juce::File& folder)
{
    juce::Array<juce::File> missing;   // outermost first

    for (auto f = folder; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.insert (0, f);

    folder.createDirectory();   // a failure shows later as an empty preset menu

    for (const auto& f : missing)
        if (f.isDirectory())
            giveToOwnerOfHome (f);
}

/** The whole of a preset file, at most maxBytes + 1 of it (so that a larger one shows as larger),
    or a reason why it cannot be read. Only a regular file is read: a named pipe, say, would block
    the message thread until some other program wrote into it, and a device might never end. */
juce::Result readPresetBytes (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
   #if JUCE_WINDOWS
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return juce::Result::fail (lowerCaseStart (stream.getStatus().getErrorMessage()));

    if (! file.existsAsFile())
        return juce::Result::fail ("it is not a regular file");

    stream.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);
    return juce::Result::ok();
   #else
    // Opened without blocking (which a pipe without a writer would do), then checked for what it is.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return juce::Result::fail (lowerCaseStart (std::strerror (errno)));

    struct stat info {};
    juce::Result result = juce::Result::ok();

    if (::fstat (fd, &info) != 0)
        result = juce::Result::fail (lowerCaseStart (std::strerror (errno)));
    else if (! S_ISREG (info.st_mode))
        result = juce::Result::fail ("it is not a regular file");

    char chunk[16384];

    while (result.wasOk() && data.getSize() <= maxBytes)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            result = juce::Result::fail (lowerCaseStart (std::strerror (errno)));
        else if (n == 0)
            break;
        else
            data.append (chunk, (size_t) n);
    }

    ::close (fd);
    return result;
   #endif
}

// The freedesktop.org trash of the user's home (where Linux desktops keep it): the file goes to
// Trash/files and a Trash/info entry records where it came from, so the desktop can put it back.
// The framework's own moveToTrash on Linux uses the folder only if it already exists and writes
// no info entry.
juce::Result moveToDesktopTrash (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto trash = (juce::File::isAbsolutePath (dataHome) ? juce::File (dataHome)
                                                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                                    .getChildFile (".local/share"))
                           .getChildFile ("Trash");
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");

    if (! files.createDirectory() || ! info.createDirectory())
        return juce::Result::fail ("there is no trash folder at " + trash.getFullPathName());

    // The info entry is written first, under a name free in both folders; without its extension
    // that is the file's name in the trash.
    auto entry = info.getNonexistentChildFile (file.getFileName(), ".trashinfo", false);
    const auto trashedName = entry.getFileNameWithoutExtension();
    auto escapedPath = juce::StringArray::fromTokens (file.getFullPathName(), "/", {});
    for (auto& part : escapedPath)
        part = juce::URL::addEscapeChars (part, false);

    const auto infoText = "[Trash Info]\nPath=" + escapedPath.joinIntoString ("/")
                        + "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";

    if (files.getChildFile (trashedName).exists() || ! entry.replaceWithText (infoText, false, false, "\n"))
        return juce::Result::fail ("the trash at " + trash.getFullPathName() + " cannot be written to");

    if (! file.moveFileTo (files.getChildFile (trashedName)))
    {
        entry.deleteFile();
        return juce::Result::fail ("it could not be moved to the trash");
    }

    return juce::Result::ok();
   #else
    return file.moveToTrash() ? juce::Result::ok() : juce::Result::fail ("it could not be moved to the trash");
   #endif
}
} // namespace

//==============================================================================
juce::File ProcessorPresetManager::defaultPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
               .getChildFile ("Kestrovane/Presets/Quorvex/");
}

ProcessorPresetManager::ProcessorPresetManager (quorvex::PresetState& processorToUse,
                                                juce::AudioProcessorValueTreeState& treeState)
    : processor (processorToUse),
      valueTreeState (&treeState),
      presetDirectory (defaultPresetDirectory()),
      stateType (treeState.state.getType())
{
    if (presetDirectory.getFullPathName().isEmpty() || ! presetDirectory.exists())
        createFolderForOwnerOfHome (presetDirectory);

    // The state starts as the (unmodified) default preset; no preset file is read at start.
    valueTreeState->state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState->state.setProperty (presetModifiedId, false, nullptr);

    // Write the default preset once; a Default file the user overwrote later is left alone.
    auto defaultPreset = presetDirectory.getChildFile ("Default" + presetExtension);

    if (! defaultPreset.existsAsFile() && savePresetInternal (nullptr, defaultPreset))
        giveToOwnerOfHome (defaultPreset);

    // The member tree itself: the listener follows it when a restore replaces it.
    valueTreeState->state.addListener (this);
}

ProcessorPresetManager::~ProcessorPresetManager()
{
    valueTreeState->state.removeListener (this);
}

void ProcessorPresetManager::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Parameters reach the tree on the message thread (the framework's timer), as do the preset
    // properties; a restore replaces the tree without property changes and keeps its own flag.
    if (isRestoringState || property == currentPresetId || property == presetModifiedId)
        return;

    auto& state = valueTreeState->state;

    if (! (bool) state.getProperty (presetModifiedId))
        state.setProperty (presetModifiedId, true, nullptr);
}

bool ProcessorPresetManager::restoreEarlierState (const juce::MemoryBlock& state)
{
    return processor.restoreState (state.getData(), state.getSize());
}

juce::String ProcessorPresetManager::quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::Result ProcessorPresetManager::moveFileToTrash (const juce::File& file)
{
    return moveToDesktopTrash (file);
}

juce::String ProcessorPresetManager::describeFailure (const juce::File& file, const juce::String& what, const juce::String& reason)
{
    return quoted (file.getFileName()) + " could not be " + what + ": " + reason + ".";
}

bool ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File targetFile,
                                                 juce::String* failure)
{
    auto fail = [&] (const juce::String& reason)
    {
        if (failure != nullptr)
            *failure = describeFailure (targetFile, "saved", reason);

        return false;
    };

    // Said first, since the name itself may fill the message.
    auto nameTooLong = [&] (const juce::String& name)
    {
        if (failure != nullptr)
            *failure = "The name is too long: a preset name can have at most " + juce::String (maxFileNameBytes)
                     + " bytes (UTF-8), and " + quoted (name.substring (0, 40) + (name.length() > 40 ? "..." : ""))
                     + " has " + juce::String ((int) name.getNumBytesAsUTF8()) + ".";

        return false;
    };

    if (targetFile == juce::File())
    {
        const int saveFlags = juce::FileBrowserComponent::saveMode
                            | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::warnAboutOverwriting;

        const FileRequest request { "Choose output file location...",
                                    presetDirectory.getNonexistentChildFile (proposedPresetName(), presetExtension, true),
                                    "*" + presetExtension,
                                    saveFlags };
        targetFile = askUserForFile != nullptr ? askUserForFile (request) : juce::File();

        if (targetFile == juce::File())
            return false;   // cancelled: the unsaved changes must not look saved

        // A name typed without the extension would never be listed, so it gets one. The limit
        // applies to the name as typed: when only the added extension would make it too long for
        // a file name, the end of the name gives way. The chooser asked about replacing the name
        // as typed, so the completed name is asked about here.
        if (! targetFile.hasFileExtension (presetExtension))
        {
            auto name = targetFile.getFileName();

            if (name.getNumBytesAsUTF8() > (size_t) maxFileNameBytes)
                return nameTooLong (name);

            while (name.getNumBytesAsUTF8() + presetExtension.getNumBytesAsUTF8() > (size_t) maxFileNameBytes)
                name = name.dropLastCharacters (1);

            targetFile = targetFile.getSiblingFile (name + presetExtension);

            if (targetFile.existsAsFile() && ! (askUserToReplace != nullptr && askUserToReplace (targetFile)))
                return false;
        }
    }

    if (targetFile.getFileName().getNumBytesAsUTF8() > (size_t) maxFileNameBytes)
        return nameTooLong (targetFile.getFileName());

    if (targetFile.isDirectory())
        return fail ("a folder has that name");

    if (! targetFile.getParentDirectory().isDirectory())
        return fail ("the folder " + quoted (targetFile.getParentDirectory().getFullPathName()) + " does not exist");

    // Parameter changes reach the tree on the framework's timer; copying the state writes the
    // pending ones in now, so that a value set just before the save is in the file. This comes
    // first: the tree changes it makes mark the state modified, which the save then clears.
    valueTreeState->copyState();

    auto& state = valueTreeState->state;
    const auto hadName = state.hasProperty (currentPresetId);
    const auto hadFlag = state.hasProperty (presetModifiedId);
    const auto oldName = state.getProperty (currentPresetId);
    const auto oldFlag = state.getProperty (presetModifiedId);

    // The file carries its own name and an unmodified flag, so both are set before the state is taken.
    state.setPropertyExcludingListener (listenerToExclude, currentPresetId, targetFile.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    const auto stateData = processor.getCurrentStateBytes();

    // Written beside the target under a short name that is never a preset (so it fits wherever
    // the target's name fits), then moved over it, so that a failed write leaves the old preset.
    juce::String reason;
    {
        auto scratch = targetFile.getParentDirectory()
                           .getNonexistentChildFile (".Quorvex_saving_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                     ".tmp", false);
        juce::TemporaryFile temporary (targetFile, scratch);

        {
            juce::FileOutputStream stream (temporary.getFile(), 16384);

            if (stream.openedOk())
            {
                const bool wroteAll = stateData.isEmpty() || stream.write (stateData.getData(), stateData.getSize());
                stream.flush();

                if (! (wroteAll && stream.getStatus().wasOk()))
                    reason = stream.getStatus().failed() ? lowerCaseStart (stream.getStatus().getErrorMessage())
                                                         : "not all of it could be written (is the disk full?)";
            }
            else
            {
                reason = lowerCaseStart (stream.getStatus().getErrorMessage());
            }
        }

        // A short write (disk full, size limit) does not always show in the stream's status.
        if (reason.isEmpty() && temporary.getFile().getSize() != (juce::int64) stateData.getSize())
            reason = "not all of it could be written (is the disk full?)";

        if (reason.isEmpty() && ! temporary.overwriteTargetFileWithTemporary())
            reason = "the file in place could not be replaced";
    }

    if (reason.isNotEmpty())
    {
        auto restore = [&] (const juce::Identifier& id, bool had, const juce::var& value)
        {
            if (had)
                state.setPropertyExcludingListener (listenerToExclude, id, value, nullptr);
            else
                state.removeProperty (id, nullptr);
        };

        restore (currentPresetId, hadName, oldName);
        restore (presetModifiedId, hadFlag, oldFlag);
        return fail (reason);
    }

    return true;
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& presetFile, juce::String* failure)
{
    auto fail = [&] (const juce::String& reason)
    {
        if (failure != nullptr)
            *failure = describeFailure (presetFile, "loaded", reason);

        return false;
    };

    if (presetFile.isDirectory())
        return fail ("it is a folder");

    juce::MemoryBlock data;

    if (const auto read = readPresetBytes (presetFile, quorvex::SerialisedTreeLimits::maxBytes, data); read.failed())
        return fail (read.getErrorMessage());

    // No real preset comes near the state size limit: a larger file is refused.
    if (data.getSize() > quorvex::SerialisedTreeLimits::maxBytes)
        return fail ("it is too large to be a preset");

    // The state restore refuses bytes that are not exactly one acceptable tree (empty, cut off,
    // damaged, too large) and then leaves the tree it has in place.
    if (! processor.restoreState (data.getData(), data.getSize()))
        return fail ("it is damaged, too large or not a preset");

    return true;
}


bool ProcessorPresetManager::loadFactoryPreset (int index)
{
    const auto& bank = quorvex::FactoryBank::get();

    if (index < 0 || index >= bank.size())
        return false;

    std::vector<std::pair<juce::String, float>> values;

    for (const auto& [parameter, value] : bank[index].values)
        values.emplace_back (parameter->id, value);

    return restoreSettings (bank[index].name, values);
}

juce::String ProcessorPresetManager::proposedPresetName() const
{
    const auto& name = valueTreeState->state.getProperty (currentPresetId);
    return name.isString() && quorvex::FactoryBank::get().indexOf (name.toString()) >= 0 ? name.toString() : "New Preset";
}

void ProcessorPresetManager::loadDefaultSettings()
{
    std::vector<std::pair<juce::String, float>> values;

    for (const auto* parameter : quorvex::parameters::hostOrder)
        values.emplace_back (parameter->id, parameter->defaultValue);

    restoreSettings ("Default", values);
}

bool ProcessorPresetManager::restoreSettings (const juce::String& name, const std::vector<std::pair<juce::String, float>>& values)
{
    // The very bytes a preset file of these settings holds, through the same restore as a file.
    juce::ValueTree state (stateType);
    state.setProperty (currentPresetId, name, nullptr);
    state.setProperty (presetModifiedId, false, nullptr);

    for (const auto& [id, value] : values)
    {
        // Stored as the parameter will hold it (on its step, in float): the parameter tree later
        // writes the value it holds back into the state, which must then be no change.
        auto* parameter = valueTreeState->getParameter (id);
        const auto held = parameter != nullptr ? parameter->convertFrom0to1 (parameter->convertTo0to1 (value)) : value;
        state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", held } }), nullptr);
    }

    juce::MemoryOutputStream bytes;
    state.writeToStream (bytes);
    return processor.restoreState (bytes.getData(), bytes.getDataSize());
}

//==============================================================================
namespace
{
using PresetFolder = ProcessorPresetManager::PresetFolder;

struct FolderScan
{
    // The work is bounded whatever the folder holds: reading stops after maxExaminedEntries
    // directory entries of any kind (files that are no presets too: a folder of 100 000 of them
    // took seconds per refresh), and folders below maxFolderDepth are not entered (nested hundreds
    // deep, the listing's cost grew with the cube of the depth). Either is reported as isCut.
    const juce::String& presetExtension;
    int entriesLeftToRead;
    bool isCut = false;
    int depth = 0;
    bool leftOutDeepFolders = false;

    // Real paths of the folders being listed, outermost first: a folder already on this path
    // (reached again through a symbolic link) is not entered again.
    std::vector<juce::String> foldersBeingListed;

    // The whole folder, sorted: what is left out later is then the end of the alphabet, never
    // whatever the file system happened to list last.
    void read (PresetFolder& result, const juce::File& folder)
    {
        std::error_code error;
        const auto realPath = juce::String (std::filesystem::canonical (folder.getFullPathName().toStdString(), error).string());

        if (error || std::find (foldersBeingListed.begin(), foldersBeingListed.end(), realPath) != foldersBeingListed.end())
            return;

        foldersBeingListed.push_back (realPath);

        // Folders first (a folder named like a preset is a folder), each group by name ignoring case.
        juce::Array<juce::File> subFolders, presets;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::yes))
        {
            if (entriesLeftToRead <= 0)
            {
                isCut = true;   // a folder of a vast number of entries: no need to look at them all
                break;
            }

            --entriesLeftToRead;

            if (entry.isDirectory())
                subFolders.add (entry.getFile());
            else if (entry.getFile().hasFileExtension (presetExtension))
                presets.add (entry.getFile());
        }

        struct ByNameIgnoringCase
        {
            static int compareElements (const juce::File& a, const juce::File& b)
            {
                return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
            }
        } byName;

        subFolders.sort (byName, true);
        presets.sort (byName, true);

        for (int i = 0; i < subFolders.size(); ++i)
        {
            if (isCut || depth == ProcessorPresetManager::maxFolderDepth)
            {
                result.hiddenFolders += subFolders.size() - i;   // not read: not shown as empty
                leftOutDeepFolders = leftOutDeepFolders || ! isCut;
                break;
            }

            auto& listed = result.subFolders.emplace_back();
            listed.name = subFolders[i].getFileName();
            ++depth;
            read (listed, subFolders[i]);
            --depth;
        }

        result.presets = presets;
        foldersBeingListed.pop_back();
    }
};

// Folders first, depth first, as far as the budget goes; the rest are counted where they were.
void fitFolders (PresetFolder& folder, int& budget, std::vector<PresetFolder*>& listed)
{
    listed.push_back (&folder);

    for (size_t i = 0; i < folder.subFolders.size(); ++i)
    {
        if (budget <= 0)
        {
            folder.hiddenFolders += (int) (folder.subFolders.size() - i);
            folder.subFolders.resize (i);
            break;
        }

        --budget;
        fitFolders (folder.subFolders[i], budget, listed);
    }
}

// Then presets: every folder keeps the same number of its first presets, the largest number that
// fits, and what is left of the budget gives one more to folders in menu order.
void fitPresets (const std::vector<PresetFolder*>& folders, int budget)
{
    auto keptWith = [&] (int cap)
    {
        juce::int64 total = 0;
        for (auto* folder : folders)
            total += juce::jmin (folder->presets.size(), cap);
        return total;
    };

    int largest = 0;
    for (auto* folder : folders)
        largest = juce::jmax (largest, folder->presets.size());

    if (keptWith (largest) <= budget)
        return;   // everything fits

    int cap = 0;   // the largest cap that fits: keptWith grows with it
    for (int low = 0, high = largest; low <= high;)
    {
        const auto mid = (low + high) / 2;
        if (keptWith (mid) <= budget) { cap = mid; low = mid + 1; }
        else                          { high = mid - 1; }
    }

    auto spare = budget - keptWith (cap);

    for (auto* folder : folders)
    {
        auto keep = juce::jmin (folder->presets.size(), cap);

        if (spare > 0 && folder->presets.size() > keep)
        {
            ++keep;
            --spare;
        }

        folder->hiddenPresets = folder->presets.size() - keep;
        folder->presets.removeRange (keep, folder->hiddenPresets);
    }
}
} // namespace

ProcessorPresetManager::PresetListing ProcessorPresetManager::scanPresetFolder (int maxEntries) const
{
    PresetListing listing;
    listing.root.name = presetDirectory.getFileName();

    FolderScan scan { presetExtension, maxExaminedEntries, false, 0, false, {} };
    scan.read (listing.root, presetDirectory);
    listing.isCut = scan.isCut || scan.leftOutDeepFolders;

    std::vector<PresetFolder*> folders;
    auto budget = juce::jmax (0, maxEntries);
    fitFolders (listing.root, budget, folders);
    fitPresets (folders, budget);
    return listing;
}
