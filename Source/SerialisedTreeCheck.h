#pragma once

#include <juce_core/juce_core.h>

namespace quorvex
{
/** Walks bytes in the framework's binary tree format without building anything, so that corrupt,
    truncated or random bytes are refused before the framework's reader sees them (it would accept
    a partial tree, and a corrupt count can make it allocate gigabytes). */
class SerialisedTreeScanner
{
public:
    SerialisedTreeScanner (const juce::uint8* bytes, size_t size) : data (bytes), remaining (size) {}

    bool scanTree (int depth)
    {
        bool typeIsEmpty = true;
        int numProperties = 0, numChildren = 0;

        if (depth > maxDepth || ! scanString (typeIsEmpty) || typeIsEmpty || ! readCount (numProperties))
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

        if (! readCount (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! scanTree (depth + 1))
                return false;

        return true;
    }

    bool isFinished() const   { return remaining == 0; }

private:
    static constexpr int maxDepth = 32;
    // The framework's markers of a var's type in its binary form.
    enum Marker : juce::uint8 { intMarker = 1, boolTrueMarker = 2, boolFalseMarker = 3, doubleMarker = 4,
                                stringMarker = 5, int64Marker = 6, arrayMarker = 7, binaryMarker = 8 };

    const juce::uint8* data;
    size_t remaining;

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
                int numElements = 0;

                if (depth > maxDepth || ! array.readCount (numElements))
                    return false;

                for (int i = 0; i < numElements; ++i)
                    if (! array.scanVar (depth + 1))
                        return false;

                return array.isFinished() && skip ((size_t) numBytes);
            }
            case stringMarker:
            case binaryMarker:
            default:              return skip ((size_t) numBytes);
        }
    }
};

/** True when the bytes are exactly one tree as juce::ValueTree::writeToStream writes it. */
inline bool isSerialisedTree (const juce::uint8* bytes, size_t size)
{
    SerialisedTreeScanner scanner (bytes, size);
    return scanner.scanTree (0) && scanner.isFinished();
}
} // namespace quorvex
