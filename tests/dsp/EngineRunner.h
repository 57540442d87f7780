#pragma once

// Runs a RiderEngine over whole signals in blocks of a given size and keeps everything it reports.

#include "RiderEngine.h"

#include <algorithm>
#include <vector>

struct EngineRun
{
    std::vector<std::vector<float>> output;
    std::vector<MeterRecord> records;
    std::vector<float> gainDb; // currentGainDb after each call
};

struct EngineInput
{
    std::vector<std::vector<float>> main;
    std::vector<std::vector<float>> sidechain;
};

inline EngineRun runEngine (RiderEngine& engine, const RiderSettings& settings, double rate, std::size_t block,
                            const EngineInput& input, bool prepare = true)
{
    EngineRun run;
    run.output = input.main;
    const auto length = input.main.empty() ? 0 : input.main.front().size();

    if (prepare)
    {
        engine.setParameters (settings);
        engine.prepare (rate, block, input.main.size());
    }

    std::vector<float*> mainPointers (input.main.size());
    std::vector<float*> sidePointers (input.sidechain.size());

    for (std::size_t pos = 0; pos < length; pos += block)
    {
        const auto n = std::min (block, length - pos);

        for (std::size_t c = 0; c < mainPointers.size(); ++c)
            mainPointers[c] = run.output[c].data() + pos;

        for (std::size_t c = 0; c < sidePointers.size(); ++c)
            sidePointers[c] = const_cast<float*> (input.sidechain[c].data() + pos);

        engine.setParameters (settings);
        engine.process ({ mainPointers.data(), mainPointers.size() }, { sidePointers.data(), sidePointers.size() }, n);
        const auto records = engine.getMeterRecords();
        run.records.insert (run.records.end(), records.begin(), records.end());
        run.gainDb.push_back (engine.getCurrentGainDb());
    }

    return run;
}

inline EngineRun runEngine (const RiderSettings& settings, double rate, std::size_t block, const EngineInput& input)
{
    RiderEngine engine;
    return runEngine (engine, settings, rate, block, input);
}

// The same signals through the engine's render stages, block by block as a render's threads take
// them: stage s works on block k - s while stage 0 works on block k, each block with a slot of
// its own in a ring, so that a stage reading state another stage owns shows in the output.
inline std::vector<std::vector<float>> runStages (const RiderSettings& settings, double rate, std::size_t block,
                                                  const EngineInput& input)
{
    RiderEngine engine;
    engine.setParameters (settings);
    engine.prepare (rate, block, input.main.size());

    constexpr auto stages = static_cast<std::size_t> (RiderEngine::numStages);
    std::vector<RiderEngine::StageData> slots (stages);

    for (auto& slot : slots)
        if (! engine.prepareStages (input.sidechain.size(), slot))
            return {};

    auto output = input.main;
    const auto length = input.main.empty() ? 0 : input.main.front().size();
    const auto blocks = (length + block - 1) / block;
    std::vector<float*> mainPointers (input.main.size());
    std::vector<float*> sidePointers (input.sidechain.size());

    for (std::size_t t = 0; t < blocks + stages - 1; ++t)
    {
        for (std::size_t stage = stages; stage-- > 0;)
        {
            if (t < stage || t - stage >= blocks)
                continue;

            const auto pos = (t - stage) * block;
            const auto n = std::min (block, length - pos);

            for (std::size_t c = 0; c < mainPointers.size(); ++c)
                mainPointers[c] = output[c].data() + pos;

            for (std::size_t c = 0; c < sidePointers.size(); ++c)
                sidePointers[c] = const_cast<float*> (input.sidechain[c].data() + pos);

            engine.processStage (static_cast<RiderEngine::Stage> (stage), { mainPointers.data(), mainPointers.size() },
                                 { sidePointers.data(), sidePointers.size() }, n, slots[(t - stage) % stages]);
        }
    }

    return output;
}
