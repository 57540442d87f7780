/*
 * Chooses how the web helper is started: a test factory if one is set, otherwise HelperProcess
 * spawning the program file, which tests may also replace.
 */
#include "HelperLauncher.h"

#include "HelperProcess.h"

namespace vr::webhelper
{
namespace
{
// Function-local statics are built on first use, so the overrides never depend on static
// initialisation order; an empty File means no override.
juce::File& programOverride()
{
    static juce::File file;
    return file;
}

HelperLauncher::Factory& factoryOverride()
{
    static HelperLauncher::Factory factory;
    return factory;
}
} // namespace

std::unique_ptr<HelperLink> HelperLauncher::launch()
{
    // A set factory wins over the program file, and its result is returned as it is, null
    // included.
    if (auto& factory = factoryOverride())
        return factory();

    return HelperProcess::spawn (getHelperProgram());
}

bool HelperLauncher::canLaunch()
{
    return factoryOverride() != nullptr || getHelperProgram().existsAsFile();
}

juce::File HelperLauncher::getHelperProgram()
{
    if (programOverride() != juce::File())
        return programOverride();

    // The .so inside the bundle in the plug-in, the executable in the standalone program.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("GainsteerWebHelper");
}

void HelperLauncher::setHelperProgramForTesting (const juce::File& program)
{
    programOverride() = program;
}

void HelperLauncher::setFactoryForTesting (Factory factory)
{
    factoryOverride() = std::move (factory);
}
} // namespace vr::webhelper
