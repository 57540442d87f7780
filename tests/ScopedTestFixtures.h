#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

// Sets an environment variable for one scope, then puts the old value back.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* nameIn, const char* value) : name (nameIn)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;
};

// A folder of its own for one test, removed with everything in it afterwards, even what a test
// made read-only.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }

    ~TemporaryFolder()
    {
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }

    // The names of what it holds, sorted.
    juce::StringArray names() const
    {
        juce::StringArray result;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            result.add (f.getFileName());

        result.sort (false);
        return result;
    }

    // Named by process too: ctest runs the cases in parallel processes, which would otherwise race for one name.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("gainsteer-test-" + juce::String (::getpid()), "", false);
};
