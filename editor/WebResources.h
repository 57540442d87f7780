#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// The page's files carried in the program and the paths they are served at.
namespace vr
{
// The embedded resource name served at a resource path ("index.html", "juce/index.js"...), or an
// empty string for a path that is not served.
juce::String webResourceNameForPath (const juce::String& resourcePath);

// The embedded file's bytes, or nullptr and a size of 0 for an unknown, null or empty name.
const char* findWebResource (const char* resourceName, int& size);

// The MIME type for a file name extension (exact, case-sensitive).
juce::String mimeTypeForExtension (const juce::String& extension);

std::vector<std::byte> toByteVector (const void* data, size_t size);
} // namespace vr
