/*
 * Gives the preset manager modal answers to its two questions: a file chooser built from the
 * manager's FileRequest and an OK/Cancel question before replacing a file. installIntoEmptyHooks
 * fills only hooks that are still null, so hooks set beforehand keep their own answers.
 */
#include "ui/PresetDialogs.h"

namespace PresetDialogs
{
juce::File showModalFileChooser (const ProcessorPresetManager::FileRequest& request)
{
    juce::FileChooser chooser (request.title, request.initialFileOrDirectory, request.filePatterns);

    // The second argument is the preview component; nullptr shows none.
    if (chooser.showDialog (request.browserFlags, nullptr))
        return chooser.getResult();

    // Cancelling returns an empty juce::File, which is how the caller tells a cancel from a
    // choice.
    return {};
}

bool askModalReplaceQuestion (const juce::File& file)
{
    return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Replace preset?",
                                               ProcessorPresetManager::quoted (file.getFileName()) + " already exists. Do you want to replace it?",
                                               "Replace", "Cancel");
}

void installIntoEmptyHooks (ProcessorPresetManager& manager)
{
    if (manager.askUserForFile == nullptr)
        manager.askUserForFile = &showModalFileChooser;

    if (manager.askUserToReplace == nullptr)
        manager.askUserToReplace = &askModalReplaceQuestion;
}
} // namespace PresetDialogs
