#include "GlyphFallback.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H

 #include <algorithm>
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
};

FT_Library freeType()
{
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

// Faces the framework can draw by family name, the framework's default sans serif first, then by
// family name (regular styles before the others), so the choice does not depend on listing order.
const std::vector<InstalledFace>& installedFaces()
{
    static const std::vector<InstalledFace> faces = []
    {
        std::vector<InstalledFace> found;
        const auto knownFamilies = juce::Font::findAllTypefaceNames();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        for (const auto& folder : { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"),
                                    home.getChildFile (".fonts"), home.getChildFile (".local/share/fonts") })
        {
            if (! folder.isDirectory())
                continue;

            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.ttf;*.otf;*.ttc;*.otc;*.TTF;*.OTF",
                                                                    juce::File::findFiles))
            {
                const auto path = entry.getFile().getFullPathName();
                auto first = openFace (path, 0);
                const long numFaces = first != nullptr ? first->num_faces : 0;

                for (long i = 0; i < numFaces && i < 64; ++i)
                {
                    auto face = i == 0 ? std::move (first) : openFace (path, i);

                    if (face != nullptr && face->family_name != nullptr
                        && knownFamilies.contains (juce::String (face->family_name)))
                    {
                        const juce::String style (face->style_name != nullptr ? face->style_name : "");
                        const bool regular = style.equalsIgnoreCase ("Regular") || style.equalsIgnoreCase ("Book");
                        found.push_back ({ path, juce::String (regular ? "0" : "1") + juce::String (face->family_name), i });
                    }
                }
            }
        }

        const auto defaultSans = juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.0f, juce::Font::plain).getTypefaceName();

        std::sort (found.begin(), found.end(), [&] (const InstalledFace& a, const InstalledFace& b)
        {
            const auto aIsDefault = a.family.substring (1) == defaultSans, bIsDefault = b.family.substring (1) == defaultSans;
            if (aIsDefault != bIsDefault)
                return aIsDefault;
            return a.family != b.family ? a.family < b.family : a.path < b.path;
        });

        for (auto& face : found)
            face.family = face.family.substring (1);

        return found;
    }();

    return faces;
}

bool hasAll (FT_Face face, const juce::Array<juce::juce_wchar>& characters)
{
    for (auto c : characters)
        if (FT_Get_Char_Index (face, (FT_ULong) c) == 0)
            return false;

    return true;
}
} // namespace

juce::String installedFaceCovering (const juce::String& text, const void* fontData, size_t fontDataSize)
{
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

    if (embedded == nullptr)
        return {};

    juce::Array<juce::juce_wchar> missing;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c >= 0x20 && FT_Get_Char_Index (embedded, (FT_ULong) c) == 0)
            missing.addIfNotAlreadyThere (c);
    }

    if (missing.isEmpty())
        return {};

    static std::map<juce::String, juce::String> chosen;   // missing characters -> family
    juce::String missingKey;
    for (auto c : missing)
        missingKey << juce::String::charToString (c);

    if (auto known = chosen.find (missingKey); known != chosen.end())
        return known->second;

    juce::String family;

    for (const auto& candidate : installedFaces())
        if (auto face = openFace (candidate.path, candidate.index); face != nullptr && hasAll (face.get(), missing))
        {
            family = candidate.family;
            break;
        }

    if (chosen.size() > 256)
        chosen.clear();

    chosen[missingKey] = family;
    return family;
}
} // namespace quorvex

#else

namespace quorvex
{
juce::String installedFaceCovering (const juce::String&, const void*, size_t)
{
    return {};
}
} // namespace quorvex

#endif
