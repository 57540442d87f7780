/*
 * Turns the manual carried among the web resources into a file the desktop can open. The HTML is
 * decoded from UTF-8, and its language placeholder is replaced with the interface language. The
 * text is then written, minus carriage returns, through a hidden temporary file that replaces the
 * target only after a complete write. The user application data folder is tried first, then the
 * temporary folder, and the first successful write is opened. When both fail, an existing copy in
 * the common application data folder is opened; that folder is never written.
 */
#include "ManualFile.h"

#include "DesktopOpener.h"
#include "UiLanguage.h"
#include "WebResources.h"

namespace vr
{
namespace
{
constexpr int writeBufferSize = 16384;

// An unreported system folder stays empty rather than becoming a path from the file system's root.
juce::File companyFolderIn (const juce::File& base)
{
    return base == juce::File() ? juce::File() : base.getChildFile ("Corvane Records/Gainsteer");
}

// Writes the bytes without their carriage returns, so CR LF line ends arrive as LF.
bool writeWithoutCarriageReturns (juce::OutputStream& stream, const char* bytes, size_t size, int64_t& written)
{
    size_t runStart = 0;

    // The loop runs one step past the end so the final run is written, whether it follows the last
    // CR or there is no CR at all. For "a\r\nb" (size 4) it writes "a" at i 1 and "\nb" at i 4,
    // leaving written at 3.
    for (size_t i = 0; i <= size; ++i)
    {
        if (i < size && bytes[i] != '\r')
            continue;

        if (const auto runLength = i - runStart; runLength > 0)
        {
            if (! stream.write (bytes + runStart, runLength))
                return false;

            written += (int64_t) runLength;
        }

        // Starting after i drops the CR itself; two CRs in a row give an empty run, which writes
        // nothing.
        runStart = i + 1;
    }

    return true;
}
} // namespace

ManualFile::ManualFile()
    : ManualFile (systemFolders(), [] (const juce::File& file) { DesktopOpener::open (file.getFullPathName()); })
{
}

ManualFile::ManualFile (Folders foldersIn, Opener openerIn)
    : folders (std::move (foldersIn)), opener (std::move (openerIn))
{
}

ManualFile::Folders ManualFile::systemFolders()
{
    return { userAppDataFolder(), juce::File::getSpecialLocation (juce::File::tempDirectory), commonAppDataFolder() };
}

juce::File ManualFile::userAppDataFolder()
{
    return companyFolderIn (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

juce::File ManualFile::commonAppDataFolder()
{
    return companyFolderIn (juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory));
}

juce::String ManualFile::withDefaultLanguage (const juce::String& document, const juce::String& language)
{
    // Only the first occurrence is replaced: with language "cs" the attribute becomes
    // data-default-lang="cs", and a document without the placeholder comes back unchanged.
    static const juce::String placeholder ("data-default-lang=\"auto\"");
    const auto at = document.indexOf (placeholder);

    if (at < 0)
        return document;

    return document.substring (0, at) + "data-default-lang=\"" + language + "\""
         + document.substring (at + placeholder.length());
}

void ManualFile::openManualFile() const
{
    int size = 0;
    const auto* data = findWebResource ("manual_html", size);
    openDocument (data, size);
}

void ManualFile::openDocument (const char* data, int size) const
{
    if (data == nullptr || size <= 0)
        return;

    const auto document = withDefaultLanguage (juce::String::fromUTF8 (data, size), uiLanguage());

    for (const auto& folder : { folders.userAppData, folders.temporary })
    {
        if (writeInto (folder, document))
        {
            openIfExists (folder.getChildFile (fileName));
            return;
        }
    }

    // Reached only when neither writable folder took the file; the shared copy is opened only when
    // it already exists.
    if (folders.commonAppData == juce::File())
        return;

    if (const auto copy = folders.commonAppData.getChildFile (fileName); copy.existsAsFile())
        openIfExists (copy);
}

bool ManualFile::writeInto (const juce::File& folder, const juce::String& document) const
{
    if (folder == juce::File() || folder.createDirectory().failed())
        return false;

    const auto target = folder.getChildFile (fileName);
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto utf8 = document.toUTF8();
    int64_t written = 0;
    bool complete = false;

    {
        juce::FileOutputStream stream (temporary.getFile(), writeBufferSize);

        if (stream.openedOk())
        {
            // sizeInBytes counts the terminating null, hence the minus one.
            complete = writeWithoutCarriageReturns (stream, utf8.getAddress(), utf8.sizeInBytes() - 1, written);
            stream.flush();
            complete = complete && stream.getStatus().wasOk();
        }
    }

    // A short file on disk means a write failed somewhere in the buffered stream: never let a
    // half-written manual replace a whole one.
    complete = complete && temporary.getFile().getSize() == written;

    // The temporary file goes with its object whether or not it replaced the target.
    return complete && temporary.overwriteTargetFileWithTemporary();
}

void ManualFile::openIfExists (const juce::File& file) const
{
    if (file.getFullPathName().isNotEmpty() && file.exists() && opener != nullptr)
        opener (file);
}
} // namespace vr
