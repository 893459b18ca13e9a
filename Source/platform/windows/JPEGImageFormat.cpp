// juce::JPEGImageFormat for the Windows build: recognises JPEG data but decodes and writes none.
//
// Debian's JUCE has its bundled libjpeg removed and Debian has no MinGW libjpeg, so the Windows
// build compiles this file in place of the framework's JPEG loader (cmake/WindowsJuceGraphics.cmake).
// The plug-in ships and loads no JPEG: a JPEG gives a null image here, which no widget draws.

namespace juce
{

JPEGImageFormat::JPEGImageFormat() : quality (-1.0f) {}
JPEGImageFormat::~JPEGImageFormat() {}

void JPEGImageFormat::setQuality (const float newQuality)   { quality = newQuality; }

String JPEGImageFormat::getFormatName()                   { return "JPEG"; }
bool JPEGImageFormat::usesFileExtension (const File& f)   { return f.hasFileExtension ("jpeg;jpg"); }

bool JPEGImageFormat::canUnderstand (InputStream& in)
{
    uint8 header[3];
    return in.read (header, 3) == 3 && header[0] == 0xff && header[1] == 0xd8 && header[2] == 0xff;
}

Image JPEGImageFormat::decodeImage (InputStream&)                      { return {}; }
bool JPEGImageFormat::writeImageToStream (const Image&, OutputStream&)  { return false; }

} // namespace juce
