/*
 * On Linux and BSD, finds an installed font face that has the characters an embedded font lacks,
 * and turns a font file, or one face of a font collection, into a typeface.
 * installedTypefaceCovering asks FreeType which characters of a text the embedded font misses,
 * then walks the sorted list of installed faces for the first that has all of them, remembering
 * the answer for that set of characters. The list comes from one scan of the usual font folders;
 * forgetInstalledFaces drops it and the remembered answers so the next search scans again.
 * Elsewhere no fallback is searched and only face 0 of a font file is loaded.
 */
#include "GlyphFallback.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H

 #include <algorithm>
 #include <cstring>
 #include <limits>
 #include <map>
 #include <memory>
 #include <vector>

namespace quorvex
{
namespace
{
// On Linux the framework draws a glyph that a face lacks from one fixed face (the default sans
// serif), which has no Chinese or Japanese, say; so a face that has them is looked for here, with
// FreeType (which the framework itself uses on Linux) over the installed font files.
struct InstalledFace
{
    juce::String path, family;
    long index = 0;
    // Set only for a non-collection file holding one face whose family the framework lists; such a
    // face is then made by family name instead of from its file.
    bool drawnByFamily = false;   // the framework knows this very face by its family name
};

FT_Library freeType()
{
    // FreeType is set up once, on first use; if that fails the library stays null, and every
    // caller treats that as no face found.
    static FT_Library library = []
    {
        FT_Library l = nullptr;
        return FT_Init_FreeType (&l) == 0 ? l : nullptr;
    }();
    return library;
}

struct FaceDeleter { void operator() (FT_Face face) const { FT_Done_Face (face); } };
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

FacePtr openFace (const juce::String& path, long index)
{
    FT_Face face = nullptr;
    if (freeType() == nullptr || FT_New_Face (freeType(), path.toRawUTF8(), index, &face) != 0)
        return {};
    return FacePtr (face);
}

// Installed faces, the framework's default sans serif first, then by family name (regular styles
// before the others), so the choice does not depend on listing order. The framework lists only
// single-face .ttf and .otf files; the faces it does not know, those of collections above all, are
// drawn from their file (typefaceFromFontFile).
std::vector<InstalledFace> findInstalledFaces()
{
    std::vector<InstalledFace> found;
    const auto knownFamilies = juce::Font::findAllTypefaceNames();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    for (const auto& folder : { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"),
                                home.getChildFile (".fonts"), home.getChildFile (".local/share/fonts") })
    {
        if (! folder.isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.ttf;*.otf;*.ttc;*.otc;*.TTF;*.OTF;*.TTC;*.OTC",
                                                                juce::File::findFiles))
        {
            const auto path = entry.getFile().getFullPathName();
            const bool isCollection = entry.getFile().hasFileExtension ("ttc;otc");
            // Opening face 0 gives num_faces, the file's face count; a file FreeType cannot open
            // counts as 0 faces and is skipped.
            auto first = openFace (path, 0);
            const long numFaces = first != nullptr ? first->num_faces : 0;

            // At most 64 faces are read from one file, however many its header claims.
            for (long i = 0; i < numFaces && i < 64; ++i)
            {
                auto face = i == 0 ? std::move (first) : openFace (path, i);

                if (face == nullptr || face->family_name == nullptr)
                    continue;

                const juce::String family (face->family_name);
                const juce::String style (face->style_name != nullptr ? face->style_name : "");
                const bool regular = style.equalsIgnoreCase ("Regular") || style.equalsIgnoreCase ("Book");
                const bool byFamily = ! isCollection && numFaces == 1 && knownFamilies.contains (family);
                // The "0" or "1" prefix on the family makes the sort place every regular face
                // before every other style, whatever the family; it is stripped again after
                // sorting.
                found.push_back ({ path, juce::String (regular ? "0" : "1") + family, i, byFamily });
            }
        }
    }

    const auto defaultSans = juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.0f, juce::Font::plain).getTypefaceName();

    std::sort (found.begin(), found.end(), [&] (const InstalledFace& a, const InstalledFace& b)
    {
        // substring (1) skips the style prefix, so the default family is compared by its bare
        // name.
        const auto aIsDefault = a.family.substring (1) == defaultSans, bIsDefault = b.family.substring (1) == defaultSans;
        if (aIsDefault != bIsDefault)
            return aIsDefault;
        if (a.family != b.family)
            return a.family < b.family;
        // Ties fall back to path, then face index, so equal families sort the same on every scan.
        return a.path != b.path ? a.path < b.path : a.index < b.index;
    });

    for (auto& face : found)
        face.family = face.family.substring (1);

    return found;
}

std::unique_ptr<std::vector<InstalledFace>>& installedFacesCache()
{
    static std::unique_ptr<std::vector<InstalledFace>> faces;
    return faces;
}

const std::vector<InstalledFace>& installedFaces()
{
    auto& faces = installedFacesCache();

    // Built on the first call, with a full scan of the font folders, and kept until
    // forgetInstalledFaces.
    if (faces == nullptr)
        faces = std::make_unique<std::vector<InstalledFace>> (findInstalledFaces());

    return *faces;
}

// Keyed by the missing characters in order of first appearance; a null value records that no face
// has them all, so that search is not repeated.
std::map<juce::String, juce::Typeface::Ptr>& chosenFaces()   // missing characters -> face (null: none)
{
    static std::map<juce::String, juce::Typeface::Ptr> chosen;
    return chosen;
}

juce::uint32 bigEndian32 (const juce::uint8* p) { return (juce::uint32) juce::ByteOrder::bigEndianInt (p); }
juce::uint16 bigEndian16 (const juce::uint8* p) { return (juce::uint16) juce::ByteOrder::bigEndianShort (p); }

// Face index of a collection file (its header: "ttcf", version, count, then one offset per face),
// copied into a font of its own: its table directory, then its tables, with the offsets moved.
juce::MemoryBlock faceOutOfCollection (const juce::File& file, int faceIndex)
{
    juce::FileInputStream in (file);
    const auto fileSize = in.openedOk() ? in.getTotalLength() : 0;

    auto readAt = [&] (juce::int64 position, size_t size, juce::MemoryBlock& into)
    {
        // Written so no addition can overflow: a 12-byte read from a 10-byte file fails on size >
        // fileSize, and a read at 8 of 4 bytes from a 10-byte file fails since 8 > 10 - 4.
        if (position < 0 || size > (size_t) fileSize || position > fileSize - (juce::int64) size)
            return false;

        into.setSize (size);
        return in.setPosition (position) && in.read (into.getData(), (int) size) == (int) size;
    };

    juce::MemoryBlock header;
    if (! readAt (0, 12, header) || std::memcmp (header.getData(), "ttcf", 4) != 0)
        return {};

    // The collection header holds the tag, then a 4-byte version, then the face count at byte 8,
    // then one 4-byte offset per face.
    const auto numFaces = bigEndian32 (static_cast<const juce::uint8*> (header.getData()) + 8);
    juce::MemoryBlock offsetField, directoryStart, records;

    if (faceIndex < 0 || (juce::uint32) faceIndex >= numFaces || ! readAt (12 + 4 * (juce::int64) faceIndex, 4, offsetField))
        return {};

    const auto directoryOffset = (juce::int64) bigEndian32 (static_cast<const juce::uint8*> (offsetField.getData()));

    if (! readAt (directoryOffset, 12, directoryStart))
        return {};

    // The face's offset table keeps its table count 4 bytes in, after the 4-byte font version.
    const auto numTables = bigEndian16 (static_cast<const juce::uint8*> (directoryStart.getData()) + 4);

    if (numTables == 0 || ! readAt (directoryOffset + 12, 16 * (size_t) numTables, records))
        return {};

    juce::MemoryOutputStream font;
    font.write (directoryStart.getData(), 12);

    auto* record = static_cast<juce::uint8*> (records.getData());
    // Tables are laid out after the 12-byte offset table and the 16-byte records: with 10 tables
    // the first starts at 12 + 160 = 172.
    juce::int64 nextTable = 12 + 16 * (juce::int64) numTables;
    std::vector<std::pair<juce::int64, juce::uint32>> sources;   // where each table is, its length

    for (int i = 0; i < numTables; ++i, record += 16)
    {
        const auto length = bigEndian32 (record + 12);
        sources.emplace_back ((juce::int64) bigEndian32 (record + 8), length);

        // Each new offset must fit the record's 32-bit offset field.
        if (nextTable > std::numeric_limits<juce::int32>::max())
            return {};

        const auto moved = (juce::uint32) nextTable;
        // Only the record's offset field (bytes 8 to 11) is rewritten, big-endian; tag, checksum
        // and length stay as they were.
        const juce::uint8 bytes[] = { (juce::uint8) (moved >> 24), (juce::uint8) (moved >> 16), (juce::uint8) (moved >> 8), (juce::uint8) moved };
        std::memcpy (record + 8, bytes, 4);
        // Each table is padded to a multiple of 4 bytes: a 13-byte table moves the next one on by
        // 16.
        nextTable += ((juce::int64) length + 3) & ~(juce::int64) 3;
    }

    font.write (records.getData(), records.getSize());
    juce::MemoryBlock table;

    for (const auto& [offset, length] : sources)
    {
        if (! readAt (offset, length, table))
            return {};

        font.write (table.getData(), table.getSize());
        // Writes the same padding the offsets above counted for, so each table lands where its
        // record says.
        font.writeRepeatedByte (0, (size_t) ((4 - length % 4) % 4));
    }

    return font.getMemoryBlock();
}
} // namespace

juce::Typeface::Ptr typefaceFromFontFile (const juce::File& file, int faceIndex)
{
    juce::MemoryBlock data;

    if (file.hasFileExtension ("ttc;otc"))
        data = faceOutOfCollection (file, faceIndex);
    else if (faceIndex == 0)
        file.loadFileAsData (data);

    // The framework's reader takes what FreeType takes; a file that is no font gives no face.
    if (data.isEmpty())
        return nullptr;

    // The face is opened once only to test that FreeType accepts the bytes, then closed.
    FT_Face check = nullptr;
    if (freeType() == nullptr || FT_New_Memory_Face (freeType(), static_cast<const FT_Byte*> (data.getData()), (FT_Long) data.getSize(), 0, &check) != 0)
        return nullptr;
    FT_Done_Face (check);

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

void forgetInstalledFaces()
{
    installedFacesCache().reset();
    chosenFaces().clear();
}

namespace
{
bool hasAll (FT_Face face, const juce::Array<juce::juce_wchar>& characters)
{
    for (auto c : characters)
        if (FT_Get_Char_Index (face, (FT_ULong) c) == 0)
            return false;

    return true;
}
} // namespace

juce::Typeface::Ptr installedTypefaceCovering (const juce::String& text, const void* fontData, size_t fontDataSize)
{
    // The embedded face is parsed once per fontData pointer; FreeType reads those bytes in place,
    // so they must stay valid while that pointer is the current one.
    static FT_Face embedded = nullptr;
    static const void* embeddedData = nullptr;

    if (embeddedData != fontData)
    {
        if (embedded != nullptr)
            FT_Done_Face (embedded);

        embedded = nullptr;
        embeddedData = fontData;

        if (freeType() != nullptr)
            FT_New_Memory_Face (freeType(), static_cast<const FT_Byte*> (fontData), (FT_Long) fontDataSize, 0, &embedded);
    }

    // A font FreeType could not parse yields null for every text until a different pointer is
    // passed.
    if (embedded == nullptr)
        return nullptr;

    juce::Array<juce::juce_wchar> missing;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Characters below 0x20 are control characters and never count as missing.
        if (c >= 0x20 && FT_Get_Char_Index (embedded, (FT_ULong) c) == 0)
            missing.addIfNotAlreadyThere (c);
    }

    // Null means the embedded font already has every character of the text.
    if (missing.isEmpty())
        return nullptr;

    auto& chosen = chosenFaces();
    juce::String missingKey;
    for (auto c : missing)
        missingKey << juce::String::charToString (c);

    if (auto known = chosen.find (missingKey); known != chosen.end())
        return known->second;

    juce::Typeface::Ptr typeface;

    for (const auto& candidate : installedFaces())
    {
        // Candidates are tried in sorted order; the first that has every missing character and
        // yields a typeface is used.
        if (auto face = openFace (candidate.path, candidate.index); face == nullptr || ! hasAll (face.get(), missing))
            continue;

        typeface = candidate.drawnByFamily ? juce::Font (candidate.family, 10.0f, juce::Font::plain).getTypefacePtr()
                                           : typefaceFromFontFile (juce::File (candidate.path), (int) candidate.index);

        if (typeface != nullptr)
            break;
    }

    // Past 256 remembered sets, the whole map is dropped rather than trimmed.
    if (chosen.size() > 256)
        chosen.clear();

    // A null result is stored too, so a set no installed face covers is not searched again.
    chosen[missingKey] = typeface;
    return typeface;
}
} // namespace quorvex

#else

namespace quorvex
{
// Without FreeType no installed face is searched, so a missing character always gets null.
juce::Typeface::Ptr installedTypefaceCovering (const juce::String&, const void*, size_t) { return nullptr; }
juce::Typeface::Ptr typefaceFromFontFile (const juce::File& file, int faceIndex)
{
    juce::MemoryBlock data;
    // Only face 0 of a plain font file is loaded here; collections and other indices give null.
    return faceIndex == 0 && file.loadFileAsData (data) ? juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()) : nullptr;
}
void forgetInstalledFaces() {}
} // namespace quorvex

#endif
