#pragma once

#include "ScopedTestFixtures.h"

#include <juce_events/juce_events.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A stand-in for xdg-open, first on the PATH: it writes the argument it got into a file of its own
// in the marks folder.
struct FakeDesktop
{
    FakeDesktop()
    {
        bin.createDirectory();
        marks.createDirectory();
        const auto script = bin.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"$GAINSTEER_OPENED/$$.tmp\" && mv \"$GAINSTEER_OPENED/$$.tmp\" \"$GAINSTEER_OPENED/$$\"\n",
                               false, false, "\n");
        ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    }

    // The arguments xdg-open was started with, once `count` of them have arrived (on the message thread).
    juce::StringArray waitForOpened (int count) const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        juce::StringArray opened;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            opened.clear();

            for (const auto& entry : juce::RangedDirectoryIterator (marks, false, "*", juce::File::findFiles))
                if (! entry.getFile().hasFileExtension ("tmp"))
                    opened.add (entry.getFile().loadFileAsString());

            if (opened.size() >= count)
                break;

            // Messages keep flowing meanwhile: a click reaches its button through them.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        opened.sort (false);
        return opened;
    }

    TemporaryFolder root;
    juce::File bin = root.folder.getChildFile ("bin"), marks = root.folder.getChildFile ("marks");
    std::string path = bin.getFullPathName().toStdString() + ":/usr/bin:/bin";
    ScopedEnvironment pathVariable { "PATH", path.c_str() };
    ScopedEnvironment marksVariable { "GAINSTEER_OPENED", marks.getFullPathName().toRawUTF8() };
};

// Children of this process that have ended and were never waited for.
inline int zombieChildren()
{
    int zombies = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == (int) ::getpid())
            ++zombies;
    }

    return zombies;
}
