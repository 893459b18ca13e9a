#pragma once

#include <juce_core/juce_core.h>

namespace quorvex
{
/** Limits on what a state may cost to restore. A real state is about 600 bytes: a root with two
    properties and thirteen children of two properties each, one level deep. Anything far beyond
    that is not a state of ours, and the framework's reader would spend seconds and gigabytes on
    it (its property lookup is linear, so many properties cost quadratic time). */
struct SerialisedTreeLimits
{
    static constexpr size_t maxBytes = 1 << 20;
    static constexpr int maxDepth = 8;               // nesting of trees and of arrays inside values
    static constexpr int maxPropertiesPerTree = 64;
    static constexpr int maxChildrenPerTree = 256;
    static constexpr int maxItems = 4096;            // trees, properties and array elements in all
};

/** Walks bytes in the framework's binary tree format without building anything, so that corrupt,
    truncated or random bytes, and trees beyond SerialisedTreeLimits, are refused before the
    framework's reader sees them (it would accept a partial tree, and a corrupt count can make it
    allocate gigabytes). */
class SerialisedTreeScanner
{
public:
    SerialisedTreeScanner (const juce::uint8* bytes, size_t size) : data (bytes), remaining (size) {}

    bool scanTree (int depth)
    {
        bool typeIsEmpty = true;
        int numProperties = 0, numChildren = 0;

        if (depth > SerialisedTreeLimits::maxDepth || ! countItems (1)
             || ! scanString (typeIsEmpty) || typeIsEmpty
             || ! readCount (numProperties) || numProperties > SerialisedTreeLimits::maxPropertiesPerTree
             || ! countItems (numProperties))
            return false;

        // A tree never names a property twice; the framework's reader would compare the two values
        // (with undefined behaviour for two empty binary values), so such bytes are refused too.
        // Names are decoded as the reader decodes them.
        juce::StringArray names;

        for (int i = 0; i < numProperties; ++i)
        {
            bool nameIsEmpty = true;
            const auto* nameStart = data;

            if (! scanString (nameIsEmpty) || nameIsEmpty)
                return false;

            names.add (juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (nameStart)),
                                     juce::CharPointer_UTF8 (reinterpret_cast<const char*> (data))));

            if (! scanVar (depth))
                return false;
        }

        names.sort (false);

        for (int i = 1; i < names.size(); ++i)
            if (names[i] == names[i - 1])
                return false;

        if (! readCount (numChildren) || numChildren > SerialisedTreeLimits::maxChildrenPerTree)
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! scanTree (depth + 1))
                return false;

        return true;
    }

    bool isFinished() const   { return remaining == 0; }
    size_t bytesLeft() const  { return remaining; }

private:
    // The framework's markers of a var's type in its binary form.
    enum Marker : juce::uint8 { intMarker = 1, boolTrueMarker = 2, boolFalseMarker = 3, doubleMarker = 4,
                                stringMarker = 5, int64Marker = 6, arrayMarker = 7, binaryMarker = 8 };

    const juce::uint8* data;
    size_t remaining;
    int itemsLeft = SerialisedTreeLimits::maxItems;

    bool countItems (int numItems)
    {
        if (numItems > itemsLeft)
            return false;

        itemsLeft -= numItems;
        return true;
    }

    bool skip (size_t numBytes)
    {
        if (numBytes > remaining)
            return false;

        data += numBytes;
        remaining -= numBytes;
        return true;
    }

    bool readCompressedInt (int& value)
    {
        if (remaining < 1)
            return false;

        const auto sizeByte = data[0];
        const int numBytes = sizeByte & 0x7f;
        skip (1);

        if (sizeByte == 0)
        {
            value = 0;
            return true;
        }

        if (numBytes > 4 || remaining < (size_t) numBytes)
            return false;

        juce::uint32 magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (juce::uint32) data[i] << (8 * i);

        skip ((size_t) numBytes);
        value = (int) magnitude;
        return (sizeByte & 0x80) == 0 ? value >= 0 : magnitude == 0;
    }

    /** A count of items that each take at least one byte. */
    bool readCount (int& count)   { return readCompressedInt (count) && (size_t) count <= remaining; }

    bool scanString (bool& isEmpty)
    {
        for (size_t i = 0; i < remaining; ++i)
        {
            if (data[i] == 0)
            {
                isEmpty = (i == 0);
                return skip (i + 1);
            }
        }

        return false;
    }

    bool scanVar (int depth)
    {
        int numBytes = 0;

        if (! readCompressedInt (numBytes) || (size_t) numBytes > remaining)
            return false;

        if (numBytes == 0)
            return true;

        const auto marker = data[0];
        const auto payloadSize = (size_t) numBytes - 1;

        switch (marker)
        {
            case intMarker:       return payloadSize == 4 && skip (5);
            case int64Marker:
            case doubleMarker:    return payloadSize == 8 && skip (9);
            case boolTrueMarker:
            case boolFalseMarker: return payloadSize == 0 && skip (1);
            case arrayMarker:
            {
                SerialisedTreeScanner array (data + 1, payloadSize);
                array.itemsLeft = itemsLeft;
                int numElements = 0;

                if (depth > SerialisedTreeLimits::maxDepth || ! array.readCount (numElements) || ! array.countItems (numElements))
                    return false;

                for (int i = 0; i < numElements; ++i)
                    if (! array.scanVar (depth + 1))
                        return false;

                itemsLeft = array.itemsLeft;
                return array.isFinished() && skip ((size_t) numBytes);
            }
            case stringMarker:
            case binaryMarker:
            default:              return skip ((size_t) numBytes);
        }
    }
};

/** The length of the tree, as juce::ValueTree::writeToStream writes it, at the start of the bytes;
    0 when they do not start with a complete, well-formed tree within SerialisedTreeLimits, or when
    there are more than SerialisedTreeLimits::maxBytes of them (refused before any parsing). */
inline size_t serialisedTreeLength (const juce::uint8* bytes, size_t size)
{
    if (bytes == nullptr || size == 0 || size > SerialisedTreeLimits::maxBytes)
        return 0;

    SerialisedTreeScanner scanner (bytes, size);
    return scanner.scanTree (0) ? size - scanner.bytesLeft() : 0;
}

/** True when the bytes start with one complete tree within the limits. Bytes after the tree are
    ignored, as the framework's reader ignores them: some hosts pad the chunks they store. */
inline bool isSerialisedTree (const juce::uint8* bytes, size_t size)
{
    return serialisedTreeLength (bytes, size) > 0;
}
} // namespace quorvex
