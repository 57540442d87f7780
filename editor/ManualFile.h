#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vr
{
// Writes the carried user manual to "Gainsteer Manual.html" with the interface language preset in
// it, and opens that file with the default program for HTML files (the user's browser).
class ManualFile
{
public:
    using Opener = std::function<void (const juce::File&)>;

    struct Folders
    {
        juce::File userAppData;   // written first
        juce::File temporary;     // written when the first one fails
        juce::File commonAppData; // never written: a copy found there is opened as it is
    };

    static constexpr const char* fileName = "Gainsteer Manual.html";

    // The system's folders, opening with the desktop's default program.
    ManualFile();
    ManualFile (Folders, Opener);

    // What the page's "openManual" does: writes the carried manual and opens it.
    void openManualFile() const;

    // The same for any carried document; nothing happens without data.
    void openDocument (const char* data, int size) const;

    static Folders systemFolders();
    static juce::File userAppDataFolder();
    static juce::File commonAppDataFolder();

    // The document with its first data-default-lang="auto" naming the language instead.
    static juce::String withDefaultLanguage (const juce::String& document, const juce::String& language);

private:
    bool writeInto (const juce::File& folder, const juce::String& document) const;
    void openIfExists (const juce::File&) const;

    Folders folders;
    Opener opener;
};
} // namespace vr
