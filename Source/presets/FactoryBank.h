#pragma once

#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

#include "engine/Parameters.h"

namespace quorvex
{
/** One preset of the factory bank: every parameter's value (the table's values, the defaults for
    the parameters it leaves out), in host order. */
struct FactoryPreset
{
    juce::String name;      // what the menu and hosts show; also the name a user copy is saved under
    juce::String purpose;   // one line on what it is for
    std::vector<std::pair<const parameters::Definition*, float>> values;
};

/** The factory bank: a few presets made for real uses, compiled in from Resources/presets/factory.json
    (the table says how it was made). Read-only: nothing writes into it; a user who saves one gets a
    file in the preset folder. The preset menu lists it as its Factory section, hosts as programs. */
class FactoryBank
{
public:
    /** The compiled-in bank, read once. A table that does not pass parse() gives an empty bank
        (the tests read the table with parse() and fail on its error). */
    static const FactoryBank& get();

    /** Reads a bank table. Every value is checked against the parameter table: an unknown ID, a
        value outside the range or off the step of its parameter, a switch that is not 0 or 1, a
        missing, duplicated or unsaveable name each give an empty bank and the reason in error. */
    static FactoryBank parse (const juce::String& tableJson, juce::String& error);

    int size() const noexcept                                  { return (int) presets.size(); }
    const FactoryPreset& operator[] (int index) const          { return presets.at ((size_t) index); }

    /** The index of the preset with this name (letter case counts), or -1. */
    int indexOf (const juce::String& name) const;

private:
    std::vector<FactoryPreset> presets;
};
} // namespace quorvex
