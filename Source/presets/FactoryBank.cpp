/*
 * Reads the compiled-in JSON preset table into a bank of presets, checked against the parameter
 * table, and keeps it for the program's life. parse walks the "presets" list, stops at the first
 * bad entry with a reason and an empty bank, and gives each preset a value for every parameter in
 * host order, taking the default where the table leaves one out. get parses the embedded table
 * once; indexOf also serves parse to catch repeated names.
 */
#include "presets/FactoryBank.h"

#include <BinaryData.h>
#include <cmath>

namespace quorvex
{
namespace
{
// Returns an empty string when the value passes, otherwise a message naming the parameter and
// value. The range test comes first, so NaN and infinity never reach the step test. Example:
// minimum 0, interval 0.25, value 0.6 gives 2.4 steps, 0.4 off the step, so it is refused.
juce::String checkValue (const parameters::Definition& p, float value)
{
    const auto describe = juce::String (p.id) + " = " + juce::String (value);

    if (! std::isfinite (value) || value < p.minimum || value > p.maximum)
        return describe + " is outside " + juce::String (p.minimum) + " to " + juce::String (p.maximum);

    if (p.isSwitch && value != 0.0f && value != 1.0f)
        return describe + ": a switch is 0 or 1";

    // The host and the window only ever show values on the parameter's step.
    const auto steps = (value - p.minimum) / p.interval;

    // The tolerance of a thousandth of a step absorbs float rounding of values written as decimals
    // in the table.
    if (std::abs (steps - std::round (steps)) > 1.0e-3f)
        return describe + " is not on the step of " + juce::String (p.interval);

    return {};
}

const parameters::Definition* findParameter (const juce::String& id)
{
    for (const auto* p : parameters::hostOrder)
        if (id == p->id)
            return p;

    return nullptr;
}
} // namespace

FactoryBank FactoryBank::parse (const juce::String& tableJson, juce::String& error)
{
    FactoryBank bank;
    error.clear();

    // Returns a new empty bank, so presets accepted before the bad entry are dropped rather than
    // handed back in part.
    auto fail = [&] (const juce::String& reason)
    {
        error = reason;
        return FactoryBank();
    };

    const auto table = juce::JSON::parse (tableJson);
    const auto* list = table["presets"].getArray();

    // Text that is not valid JSON also ends here, since the lookup then finds no array.
    if (list == nullptr || list->isEmpty())
        return fail ("the table has no \"presets\" list");

    for (const auto& entry : *list)
    {
        FactoryPreset preset;
        preset.name = entry["name"].toString();
        preset.purpose = entry["purpose"].toString();

        if (! entry["name"].isString() || preset.name.trim() != preset.name || preset.name.isEmpty())
            return fail ("a preset without a proper name");

        // A user copy is saved under the preset's name.
        if (juce::File::createLegalFileName (preset.name) != preset.name)
            return fail ("\"" + preset.name + "\" cannot be a file name");

        // Names are compared with letter case counting, so "Pad" and "pad" both pass.
        if (bank.indexOf (preset.name) >= 0)
            return fail ("\"" + preset.name + "\" is named twice");

        if (preset.purpose.isEmpty())
            return fail ("\"" + preset.name + "\" does not say what it is for");

        auto* values = entry["values"].getDynamicObject();

        if (values == nullptr)
            return fail ("\"" + preset.name + "\" has no \"values\"");

        // Checked before any value is taken, so an unknown or non-numeric key fails even though
        // the host-order loop below would never read it.
        for (const auto& property : values->getProperties())
        {
            if (findParameter (property.name.toString()) == nullptr)
                return fail ("\"" + preset.name + "\" sets " + property.name.toString() + ", which is not a parameter");

            if (! (property.value.isInt() || property.value.isInt64() || property.value.isDouble()))
                return fail ("\"" + preset.name + "\": " + property.name.toString() + " is not a number");
        }

        for (const auto* p : parameters::hostOrder)
        {
            const auto value = values->hasProperty (p->id) ? (float) (double) values->getProperty (p->id) : p->defaultValue;

            if (const auto problem = checkValue (*p, value); problem.isNotEmpty())
                return fail ("\"" + preset.name + "\": " + problem);

            preset.values.emplace_back (p, value);
        }

        bank.presets.push_back (std::move (preset));
    }

    return bank;
}

const FactoryBank& FactoryBank::get()
{
    // A function-local static: the table is parsed on the first call only, and a failing table
    // leaves an empty bank in release builds.
    static const FactoryBank bank = []
    {
        juce::String error;
        auto parsed = parse (juce::String::fromUTF8 (BinaryData::factory_json, BinaryData::factory_jsonSize), error);
        jassert (error.isEmpty());   // the bank tests say what is wrong with the table
        return parsed;
    }();

    return bank;
}

int FactoryBank::indexOf (const juce::String& name) const
{
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name)
            return (int) i;

    return -1;
}
} // namespace quorvex
