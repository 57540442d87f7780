/*
 * Serves the page from resources compiled into the program. A fixed table maps each served path to
 * its embedded resource name, and WebData looks up the bytes by that name. A second table gives a
 * MIME type by extension. Both lookups are linear, exact and case-sensitive.
 */
#include "WebResources.h"

#include <WebData.h>

namespace vr
{
namespace
{
struct ServedFile
{
    const char* path;
    const char* resourceName;
};

// manual.html is carried but not served: the manual opens from a file in the browser.
constexpr ServedFile servedFiles[] = {
    { "index.html", "index_html" },
    { "styles.css", "styles_css" },
    { "main.js", "main_js" },
    { "help.js", "help_js" },
    { "juce/index.js", "juce_index_js" },
    { "juce/check_native_interop.js", "juce_check_native_interop_js" },
    { "fonts/instrument-sans-latin.woff2", "instrumentsanslatin_woff2" },
    { "fonts/instrument-sans-latin-ext.woff2", "instrumentsanslatinext_woff2" },
    { "fonts/ibm-plex-mono-400-latin.woff2", "ibmplexmono400latin_woff2" },
    { "fonts/ibm-plex-mono-400-latin-ext.woff2", "ibmplexmono400latinext_woff2" },
    { "fonts/ibm-plex-mono-500-latin.woff2", "ibmplexmono500latin_woff2" },
    { "fonts/ibm-plex-mono-500-latin-ext.woff2", "ibmplexmono500latinext_woff2" },
    { "images/corvane-logo.png", "corvanelogo_png" },
};

struct MimeType
{
    const char* extension;
    const char* type;
};

constexpr MimeType mimeTypes[] = {
    { "html", "text/html" },
    { "css", "text/css" },
    { "js", "text/javascript" },
    { "json", "application/json" },
    { "woff2", "font/woff2" },
    { "png", "image/png" },
};
} // namespace

juce::String webResourceNameForPath (const juce::String& resourcePath)
{
    // An unlisted path such as "manual.html" yields an empty name, which findWebResource answers
    // with nullptr.
    for (const auto& file : servedFiles)
        if (resourcePath == file.path)
            return file.resourceName;

    return {};
}

const char* findWebResource (const char* resourceName, int& size)
{
    // Cleared first so every early return also reports a size of 0.
    size = 0;

    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;

    return WebData::getNamedResource (resourceName, size);
}

juce::String mimeTypeForExtension (const juce::String& extension)
{
    // "js" gives text/javascript, while "JS" or "svg" falls through to application/octet-stream.
    for (const auto& mime : mimeTypes)
        if (extension == mime.extension)
            return mime.type;

    return "application/octet-stream";
}

std::vector<std::byte> toByteVector (const void* data, size_t size)
{
    const auto* first = static_cast<const std::byte*> (data);
    // Copies size bytes into a new vector; a size of 0 gives an empty one.
    return std::vector<std::byte> (first, first + size);
}
} // namespace vr
