#pragma once

#include "HelperLink.h"

#include <functional>
#include <memory>

namespace vr::webhelper
{
// Starts the web helper: the program GainsteerWebHelper next to the running binary, or what a
// test put in its place.
class HelperLauncher
{
public:
    using Factory = std::function<std::unique_ptr<HelperLink>()>;

    // nullptr when the helper cannot be started.
    static std::unique_ptr<HelperLink> launch();

    // Whether launch() has a program to start; looks only at the file, starts nothing.
    static bool canLaunch();

    static juce::File getHelperProgram();

    // Test hooks; an empty file or factory restores the default.
    static void setHelperProgramForTesting (const juce::File& program);
    static void setFactoryForTesting (Factory factory);
};
} // namespace vr::webhelper
