/*
 * Tests how the editor serves its web page. serveResource maps a fixed table of URL paths to
 * bundled files, byte for byte and with a MIME type. It answers nothing for any other spelling of
 * a path. It builds /defaults.json from the processor's own parameters. The lower-level lookups by
 * resource name, path and extension are checked on their own, as is the header of the bundled
 * logo.
 */
#include "EditorFixture.h"

#include "editor/WebResources.h"

#include <gtest/gtest.h>

namespace
{
// Copies the served bytes into a MemoryBlock so they can be compared with a file's contents using
// MemoryBlock equality.
juce::MemoryBlock bytesOf (const vrweb::WebBrowserComponent::Resource& resource)
{
    return { resource.data.data(), resource.data.size() };
}

juce::MemoryBlock fileBytes (const char* relativePath)
{
    juce::MemoryBlock bytes;
    // Reads from the source tree rather than from the bundle, so a stale bundled copy shows as a
    // mismatch; a missing file leaves the block empty, which the size check below catches.
    juce::File (GAINSTEER_SOURCE_DIR).getChildFile (relativePath).loadFileAsData (bytes);
    return bytes;
}

// Members are built in declaration order, so noHelper exists before the processor, and the editor,
// which takes the processor, is built last.
struct Served : ::testing::Test
{
    NoHelper noHelper;
    GainsteerProcessor processor;
    GainsteerEditor editor { processor };
};
} // namespace

TEST_F (Served, EveryPageFileIsServedByteForByteWithItsType)
{
    struct Case { const char* path; const char* source; const char* mime; };
    // Both "/" and "/index.html" serve the same page, and font files are served under short names
    // that differ from their package paths.
    const Case cases[] = {
        { "/", "ui/index.html", "text/html" },
        { "/index.html", "ui/index.html", "text/html" },
        { "/styles.css", "ui/styles.css", "text/css" },
        { "/main.js", "ui/main.js", "text/javascript" },
        { "/help.js", "ui/help.js", "text/javascript" },
        { "/juce/index.js", "node_modules/juce-framework-frontend-mirror/index.js", "text/javascript" },
        { "/juce/check_native_interop.js", "node_modules/juce-framework-frontend-mirror/check_native_interop.js", "text/javascript" },
        { "/fonts/instrument-sans-latin.woff2", "node_modules/@fontsource-variable/instrument-sans/files/instrument-sans-latin-wght-normal.woff2", "font/woff2" },
        { "/fonts/instrument-sans-latin-ext.woff2", "node_modules/@fontsource-variable/instrument-sans/files/instrument-sans-latin-ext-wght-normal.woff2", "font/woff2" },
        { "/fonts/ibm-plex-mono-400-latin.woff2", "node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2", "font/woff2" },
        { "/fonts/ibm-plex-mono-400-latin-ext.woff2", "node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-ext-400-normal.woff2", "font/woff2" },
        { "/fonts/ibm-plex-mono-500-latin.woff2", "node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-500-normal.woff2", "font/woff2" },
        { "/fonts/ibm-plex-mono-500-latin-ext.woff2", "node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-ext-500-normal.woff2", "font/woff2" },
        { "/images/corvane-logo.png", "ui/images/corvane-logo.png", "image/png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = editor.serveResource (c.path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, c.mime);
        const auto expected = fileBytes (c.source);
        // Without this, a missing source file and an empty served resource would compare equal and
        // pass.
        ASSERT_GT (expected.getSize(), 0u);
        EXPECT_TRUE (bytesOf (*resource) == expected);
    }
}

TEST_F (Served, PathsOutsideTheTableAnswerNothing)
{
    // Lookups are exact: a different case, a missing leading slash, a trailing slash, ".." or an
    // empty path each find nothing, so no normalisation happens before the table.
    for (const auto* path : { "/manual.html", "/Index.html", "/index.HTML", "/fonts/IBM-plex-mono-400-latin.woff2",
                              "/fonts/ibm-plex-mono-700-latin.woff2", "/juce/index.ts", "index.html", "", "/images/",
                              "/../index.html", "/index.html/" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (editor.serveResource (path).has_value());
    }
}

TEST_F (Served, DefaultsJsonHoldsEveryParameterDefaultInOrder)
{
    const auto resource = editor.serveResource ("/defaults.json");
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->mimeType, "application/json");
    ASSERT_FALSE (resource->data.empty());
    // The served JSON ends in its last character and carries no terminating zero byte.
    EXPECT_NE (resource->data.back(), std::byte { 0 });

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                              (int) resource->data.size());
    const auto parsed = juce::JSON::parse (text);
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const char* order[] = { "target", "rangeUp", "rangeDown", "speed", "tolerance", "idleThreshold", "idleReturn",
                            "lookahead", "detectorWindow", "kWeighting", "musicSensitivity", "musicCalibration",
                            "mode", "ride", "bloom", "grid", "outputTrim", "ceiling", "limiter", "bypass" };
    const auto& properties = object->getProperties();
    // Exactly the 20 ranged parameters listed in order, with no extra keys.
    ASSERT_EQ (properties.size(), 20);

    // The processor's own order, whatever it is, with "target" first and "bypass" last.
    int index = 0;

    // getDefaultValue gives the normalised 0 to 1 default, so the JSON holds normalised values in
    // the processor's parameter order; parameters that are not ranged are skipped and do not
    // advance the index.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            EXPECT_EQ (properties.getName (index).toString(), ranged->getParameterID());
            EXPECT_NEAR ((double) properties.getValueAt (index), ranged->getDefaultValue(), 1.0e-7);
            ++index;
        }

    // These two positions are pinned whatever order the processor uses.
    EXPECT_EQ (properties.getName (0).toString(), "target");
    EXPECT_EQ (properties.getName (19).toString(), "bypass");

    for (const auto* id : order)
        EXPECT_TRUE (object->hasProperty (id)) << id;

    struct Expected { const char* id; double value; double tolerance; };
    // A tolerance of 0 marks defaults that land exactly on 0, 0.5 or 1; the others, such as speed
    // at 0.91086, are compared to five or six places.
    const Expected values[] = {
        { "target", 0.5, 1.0e-6 }, { "rangeUp", 0.5, 0 }, { "rangeDown", 0.5, 0 }, { "speed", 0.91086, 1.0e-5 },
        { "tolerance", 0, 0 }, { "idleThreshold", 0.5, 0 }, { "idleReturn", 0, 0 }, { "lookahead", 1, 0 },
        { "detectorWindow", 0.34212, 1.0e-5 }, { "kWeighting", 1, 0 }, { "musicSensitivity", 0, 0 },
        { "musicCalibration", 0.5, 1.0e-6 }, { "mode", 0, 0 }, { "ride", 0.5, 0 }, { "bloom", 0, 0 },
        { "grid", 0, 0 }, { "outputTrim", 0.5, 0 }, { "ceiling", 0.81087, 1.0e-5 }, { "limiter", 1, 0 },
        { "bypass", 0, 0 },
    };

    for (const auto& v : values)
        EXPECT_NEAR ((double) object->getProperty (v.id), v.value, v.tolerance) << v.id;

    // The framework's multi-line layout.
    EXPECT_TRUE (text.startsWith ("{") && text.containsChar ('\n'));
}

TEST (WebResources, LookupsAnswerNothingForUnknownNames)
{
    // Set to 99 before each failing lookup so the test sees the lookup itself write 0 for a null
    // or an empty name.
    int size = 99;
    EXPECT_EQ (vr::findWebResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = 99;
    EXPECT_EQ (vr::findWebResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (vr::findWebResource ("nothing_here", size), nullptr);
    // A resource can exist under its mangled name, as "manual_html" does, while its path is absent
    // from the serving table, as the next line shows.
    EXPECT_NE (vr::findWebResource ("manual_html", size), nullptr);
    EXPECT_GT (size, 0);

    EXPECT_EQ (vr::webResourceNameForPath ("manual.html"), "");
    // The path "juce/index.js" becomes "juce_index_js", with both the slash and the dot turned
    // into underscores.
    EXPECT_EQ (vr::webResourceNameForPath ("juce/index.js"), "juce_index_js");

    struct Case { const char* extension; const char* mime; };
    // Extensions match case-sensitively: "HTML", an empty extension and any unlisted one all fall
    // back to application/octet-stream.
    const Case cases[] = { { "html", "text/html" }, { "css", "text/css" }, { "js", "text/javascript" },
                           { "json", "application/json" }, { "woff2", "font/woff2" }, { "png", "image/png" },
                           { "HTML", "application/octet-stream" }, { "", "application/octet-stream" },
                           { "txt", "application/octet-stream" } };

    for (const auto& c : cases)
        EXPECT_EQ (vr::mimeTypeForExtension (c.extension), c.mime) << c.extension;
}

TEST (WebResources, LogoIsA128SquareRgbaPng)
{
    int size = 0;
    const auto* data = reinterpret_cast<const unsigned char*> (vr::findWebResource ("corvanelogo_png", size));
    ASSERT_NE (data, nullptr);
    // The 8-byte signature plus the IHDR chunk's length, type, 13 data bytes and CRC take 33
    // bytes, so this guards every offset read below.
    ASSERT_GT (size, 33);

    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    EXPECT_EQ (std::memcmp (data, signature, 8), 0);
    // After the 8-byte signature and the 4-byte chunk length comes the chunk type at 12, then
    // width at 16, height at 20, bit depth at 24 and colour type at 25.
    EXPECT_EQ (std::memcmp (data + 12, "IHDR", 4), 0);
    // PNG stores its integers big-endian, most significant byte first.
    const auto readBigEndian = [] (const unsigned char* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
    EXPECT_EQ (readBigEndian (data + 16), 128);
    EXPECT_EQ (readBigEndian (data + 20), 128);
    EXPECT_EQ (data[24], 8); // bits per channel
    EXPECT_EQ (data[25], 6); // RGBA
}
