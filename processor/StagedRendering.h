#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A processor that can render a file offline in stages, each stage on a thread of its own. Every
// block goes through the stages in order, and each stage takes the blocks in order; different
// stages work on different blocks at the same time. The output is the same as processBlock's.
class StagedRendering
{
public:
    virtual ~StagedRendering() = default;

    // After prepareToPlay, for a render through a ring of `slots` blocks: how many stages the
    // processor renders in (at least 2), or 0 when it cannot render in stages as it is set up,
    // and each block then goes through processBlock. Allocates what the stages need; the
    // processor's parameters do not change until the render ends.
    virtual int prepareStages (int slots) = 0;

    // Stage `stage` of the block held in ring slot `slot`: `buffer` is the block as processBlock
    // would take it (the main channels, then the sidechain's). Allocates nothing and never waits.
    virtual void processStage (int stage, int slot, juce::AudioBuffer<float>& buffer) noexcept = 0;
};
