#pragma once

#include <juce_core/juce_core.h>

// A uniquely named hidden file in an export's output folder that receives the export until it
// is complete. The file stays locked for as long as this object lives; the lock goes with the
// process, so a temporary that nobody holds is the leftover of an export that was killed, and
// the next export to that folder removes it. The file itself is deleted by whoever owns it.
class ExportTemporary
{
public:
    // Removes the leftovers in the folder, then claims a new file there; no file when it fails.
    explicit ExportTemporary (const juce::File& folder);
    ~ExportTemporary();

    const juce::File& getFile() const noexcept { return file; }

    // Removes every file of our naming in the folder that no running export holds; nothing else.
    static void removeLeftovers (const juce::File& folder);

    static bool isTemporaryName (const juce::String& name);

private:
    juce::File file;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (ExportTemporary)
};
