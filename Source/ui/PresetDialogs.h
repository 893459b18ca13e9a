#pragma once
#include "presets/PresetManager.h"

//==============================================================================
/** The questions the preset manager asks the user, as modal dialogs: its file chooser and its
    "replace?" question. The preset box installs them into a manager whose hooks are still empty,
    so a test's or another window's answers stay in place. [message thread] */
namespace PresetDialogs
{
/** A modal juce::FileChooser (showDialog); an empty juce::File when the user cancels. */
juce::File showModalFileChooser (const ProcessorPresetManager::FileRequest& request);

/** A modal OK/Cancel question; true replaces the file. */
bool askModalReplaceQuestion (const juce::File& file);

/** Sets whichever of the manager's two hooks is empty to the modal dialogs above. */
void installIntoEmptyHooks (ProcessorPresetManager& manager);
} // namespace PresetDialogs
