#pragma once
// Shared set-up of the fuzz targets: a temporary HOME (the processor writes its default preset into
// the documents folder, and a fuzzer may run for hours) and JUCE initialised on the fuzzing thread,
// which libFuzzer's main thread is, so that it is the message thread as in a host.

#include "PrivateHome.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

// libFuzzer's entry points, defined by each target.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace quorvex_fuzz
{
/** Points HOME (and so the documents and settings folders) into a new private folder (under
    TMPDIR) that is removed when the fuzzer exits normally. Never the user's own folders, whoever
    starts it. */
inline void useTemporaryHome()
{
    static PrivateHome home ("quorvex-fuzz-home");
}

/** JUCE's message manager and singletons, alive for the whole run and never shut down: JUCE's
    own function-local statics (the list of objects deleted at shutdown) are made after this and so
    destroyed before it at exit, and the fixtures' processors would outlive the message manager. */
inline void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}
} // namespace quorvex_fuzz
