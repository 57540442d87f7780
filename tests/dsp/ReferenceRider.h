/*
 * Reruns the rider one sample at a time so that its output and per-step records can be compared
 * with the engine. Each sample is first sanitized and measured by the main and sidechain meters.
 * It is then delayed, scaled by the ramped gain, coloured by the bloom and grid stages, scaled by
 * the output trim and passed to the peak limiter. Every 32 samples, before the sample, controlStep
 * turns the meter readings into a desired gain, limits its speed, smooths it, emits a Record and
 * sets linear ramps toward the new gain, bloom mix and output trim. Settings should be set before
 * prepare, which reads bypass and trim and calls apply.
 */
#pragma once

// The rider written the slow, plain way: one sample at a time through every stage, each filter
// designed and run straight from its formula, the limiter the plain one that scans its whole window
// for every sample. It shares no code with the engine, so that the engine can be checked against it.

#include "ChannelList.h"
#include "ReferencePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference
{
struct Settings
{
    // Levels are in dB and times in milliseconds, except idleReturn, which desiredGain treats as
    // seconds.
    float target = -18.0f, rangeUp = 6.0f, rangeDown = 6.0f, speed = 10.0f, tolerance = 1.0f;
    float idleThreshold = -50.0f, idleReturn = 0.0f, lookaheadMs = 20.0f, detectorMs = 100.0f;
    bool kWeighting = true;
    float musicSensitivity = 0.0f, musicCalibration = -18.0f;
    bool sidechainActive = false, readMode = false;
    float ride = 0.0f;
    bool bypass = false;
    float bloom = 0.0f, grid = 0.0f, outputTrim = 0.0f, ceiling = -1.0f;
    bool limiter = true;
};

struct Record
{
    // One per control step: detector level, applied gain and target in dB, plus the output peak
    // and the deepest limiter reduction over the samples since the previous step.
    float inputDb, gainDb, targetDb, outputPeakDb, limiterReductionDb;
};

struct Filter
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    std::vector<double> z1, z2;

    void clear (std::size_t channels)
    {
        z1.assign (channels, 0.0);
        z2.assign (channels, 0.0);
    }

    // Transposed direct form II, with state held per channel in z1 and z2; clear(channels) must
    // size them before any run with index c.
    float run (std::size_t c, float input)
    {
        const double x = input;
        const double y = b0 * x + z1[c];
        z1[c] = b1 * x - a1 * y + z2[c];
        z2[c] = b2 * x - a2 * y;
        return static_cast<float> (y);
    }

    void lowPass (double f, double q, double fs)
    {
        // w is the angular frequency in radians per sample; every coefficient is divided by a0, so
        // run needs no a0 term.
        const double w = f * 6.283185307179586 / fs;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - std::cos (w)) * 0.5 / a0;
        b1 = (1.0 - std::cos (w)) / a0;
        b2 = b0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void peaking (double f, double q, double gainDb, double fs)
    {
        // At 0 dB, A = 1 gives b0 = 1, b1 = a1 and b2 = a2, so the section passes samples
        // unchanged; a1 equals b1 because both are −2cos(w) over the same d.
        const double A = std::pow (10.0, gainDb / 40.0);
        const double w = f * 6.283185307179586 / fs;
        const double alpha = std::sin (w) / (2.0 * q);
        const double d = 1.0 + alpha / A;
        b0 = (1.0 + alpha * A) / d;
        b1 = -2.0 * std::cos (w) / d;
        b2 = (1.0 - alpha * A) / d;
        a1 = b1;
        a2 = (1.0 - alpha / A) / d;
    }
};

// K-weighting, mean-square detector and (for the main bus) peak follower of one bus.
struct Meter
{
    Filter shelf, highPass;
    std::vector<double> meanSquare, envelope;
    double coefficient = 0.0, release = 0.0;

    void prepare (double fs, std::size_t channels)
    {
        // The shelf and the high-pass take their coefficients from fixed constants through
        // tan(constant / fs), so they follow the sample rate; the high-pass numerator 1, −2, 1 is
        // left unnormalized.
        const double k1 = std::tan (5284.078578647628 / fs);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.499666774155);
        const double q1 = 0.7071752369554196;
        const double s0 = 1.0 + k1 / q1 + k1 * k1;
        shelf.b0 = (vh + vb * k1 / q1 + k1 * k1) / s0;
        shelf.b1 = 2.0 * (k1 * k1 - vh) / s0;
        shelf.b2 = (vh - vb * k1 / q1 + k1 * k1) / s0;
        shelf.a1 = 2.0 * (k1 * k1 - 1.0) / s0;
        shelf.a2 = (1.0 - k1 / q1 + k1 * k1) / s0;

        const double k2 = std::tan (119.8061151453059 / fs);
        const double q2 = 0.5003270373238773;
        const double h0 = 1.0 + k2 / q2 + k2 * k2;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k2 * k2 - 1.0) / h0;
        highPass.a2 = (1.0 - k2 / q2 + k2 * k2) / h0;

        shelf.clear (channels);
        highPass.clear (channels);
        meanSquare.assign (channels, 0.0);
        envelope.assign (channels, 0.0);
        // The peak envelope releases with a 300 ms time constant.
        release = std::exp (-1.0 / (std::max (300.0 * 0.001, 0.0001) * fs));
    }

    // One-pole coefficient for a time constant of `ms`; the 0.1 ms floor keeps 0 ms finite. At 100
    // ms and 48 kHz it is 1 − exp(−1/4800) ≈ 0.000208.
    void setTime (double ms, double fs) { coefficient = 1.0 - std::exp (-1.0 / (std::max (ms * 0.001, 0.0001) * fs)); }

    void measure (std::size_t c, float x, bool weighted)
    {
        // The peak envelope follows the raw sample with instant attack, while the mean square sees
        // the weighted sample when weighting is on.
        envelope[c] = std::max (static_cast<double> (std::abs (x)), envelope[c] * release);
        const double heard = weighted ? highPass.run (c, shelf.run (c, x)) : x;
        meanSquare[c] = (heard * heard - meanSquare[c]) * coefficient + meanSquare[c];
    }

    // A mean square below 1e-12 reads −120 dB; an unweighted full-scale sine has a mean square of
    // 0.5, which reads −3.01 dB.
    float levelDb (std::size_t c) const { return meanSquare[c] > 1e-12 ? static_cast<float> (10.0 * std::log10 (meanSquare[c])) : -120.0f; }
    // Same −120 dB floor, reached at an envelope of 1e-6.
    float peakDb (std::size_t c) const { return envelope[c] > 1e-6 ? static_cast<float> (20.0 * std::log10 (envelope[c])) : -120.0f; }
};

class ReferenceRider
{
public:
    void setParameters (const Settings& s)
    {
        // The copy is reapplied at once, so a change reaches the delay and limiter before the next
        // sample and the gain logic at the next control step.
        settings = s;
        apply();
    }

    void prepare (double fs, std::size_t channels)
    {
        rate = fs;
        main.prepare (fs, channels);
        // The sidechain meter has two channels only, and process measures at most two sidechain
        // channels.
        side.prepare (fs, 2);
        idle = false;
        slewedDb = smoothedDb = 0.0f;

        // Lookahead bound of 100 ms, which is 4800 samples at 48 kHz; apply clamps the delay to
        // it, so apply must come after this line.
        maxDelay = static_cast<std::uint64_t> (std::ceil (fs * 0.1));
        // Each channel keeps every sample since prepare, and delayed reads back into it by index.
        history.assign (channels, {});
        heard = 0;

        bloomFilter.lowPass (std::min (10000.0, 0.45 * fs), 1.0 / std::sqrt (2.0), fs);
        bloomFilter.clear (channels);
        // Per-sample release factor of the bloom envelope, with a 50 ms time constant.
        bloomRelease = 1.0 - std::exp (-1.0 / (fs * 0.05));
        bloomDc = std::exp (-62.83185307179586 / fs);
        bloomFloor = std::pow (10.0, -2.0);
        bloomEnvelope.assign (channels, 0.0);
        bloomPrevious.assign (channels, 0.0);
        bloomDcBlocked.assign (channels, 0.0);

        // Designed at 0 dB, so the grid passes samples unchanged until a control step redesigns
        // it.
        band2k.peaking (2000.0, 1.0, 0.0, fs);
        band3k.peaking (3000.0, 1.0, 0.0, fs);
        band2k.clear (channels);
        band3k.clear (channels);

        learnState = 0;
        counted = powerSum = 0.0;

        // Glide factor per control step for a 20 ms time constant: at 48 kHz, 1 −
        // exp(−(32/48000)/0.02) ≈ 0.032784.
        stepSmoothing = 1.0 - std::exp (-(32.0 / fs) / 0.02);
        apply();
        // After apply, so the limiter's window starts at the ceiling apply has just set.
        limiter.prepare (fs, channels);

        currentGainDb = 0.0f;
        gain = 1.0f;
        gainStep = 0.0f;
        // Zero makes the first processed sample run a control step.
        toNextStep = 0;
        sidechainDb = -120.0f;
        bloomAmount = gridAmount = bloomMix = bloomMixStep = 0.0f;
        bloomOn = gridOn = false;
        // Starts at the trim's linear gain, so the output does not glide in from unity.
        output = outputTarget = settings.bypass ? 1.0f : std::pow (10.0f, settings.outputTrim * 0.05f);
        outputStep = 0.0f;
        outputPeak = 0.0f;
    }

    void startLearning (double seconds)
    {
        // `needed` counts samples, and learn adds 32 for each counted step, so 6 s at 48 kHz needs
        // 288000 samples, which is 9000 steps.
        needed = std::max (seconds * rate, 1.0);
        learnState = 1;
        counted = powerSum = 0.0;
    }

    // Processes one call in place and returns its records.
    std::vector<Record> process (const std::vector<float*>& mainChannels, const std::vector<const float*>& sideChannels, std::size_t n)
    {
        std::vector<Record> records;
        const auto sides = std::min<std::size_t> (sideChannels.size(), 2);

        for (std::size_t i = 0; i < n; ++i)
        {
            // The step runs before the sample, so the step's record covers the 32 samples before
            // it.
            if (toNextStep == 0)
                records.push_back (controlStep (mainChannels.size(), sides));

            for (std::size_t c = 0; c < mainChannels.size(); ++c)
            {
                auto& x = mainChannels[c][i];
                x = entering (x);
                // The meter reads the sanitized input before the delay and the gain, so the gain
                // it drives is never part of what it measures.
                main.measure (c, x, settings.kWeighting);
            }

            for (std::size_t c = 0; c < sides; ++c)
            {
                const auto s = sideChannels[c][i];
                side.measure (c, entering (s), settings.kWeighting);
            }

            for (std::size_t c = 0; c < mainChannels.size(); ++c)
            {
                auto& x = mainChannels[c][i];
                x = delayed (c, x);
                x = gain * x;
                if (bloomOn)
                    x = bloom (c, x, bloomMix);
                if (gridOn)
                    x = band3k.run (c, band2k.run (c, x));
                x = output * x;
            }

            // Ramps advance after each sample, so the first sample after the next step uses the
            // value reached after 32 increments.
            ++heard;
            gain += gainStep;
            bloomMix += bloomMixStep;
            output += outputStep;

            // The limiter rewrites this one sample in place, after the trim, so the trimmed output
            // is what it holds under the ceiling.
            limiter.process (sampleAt (mainChannels, i), 1);

            for (std::size_t c = 0; c < mainChannels.size(); ++c)
                outputPeak = std::max (outputPeak, std::abs (mainChannels[c][i]));

            --toNextStep;
        }

        return records;
    }

    float currentGainDb = 0.0f;
    int learnState = 0;
    float learnedDb = -18.0f;

private:
    void apply()
    {
        main.setTime (settings.detectorMs, rate);
        side.setTime (settings.detectorMs, rate);
        // Lookahead in samples, rounded: 20 ms at 48 kHz is 960, clamped to maxDelay.
        delay = std::min (maxDelay, static_cast<std::uint64_t> (std::lround (static_cast<double> (settings.lookaheadMs) * 0.001 * rate)));
        limiter.setCeilingDb (settings.ceiling);
        // Off in bypass; the limiter then gets needs of 1, and its gain releases back to unity.
        limiter.enabled = settings.limiter && ! settings.bypass;
    }

    // On both buses not-a-number and infinities enter as silence, finite samples clipped to +-2^15.
    static float entering (float x) { return std::isfinite (x) ? std::clamp (x, -32768.0f, 32768.0f) : 0.0f; }

    float effectiveTarget (bool sidechainOn) const
    {
        // Shifts the target by the sidechain's distance from its calibration: a sensitivity of
        // 0.5, music at −12 dB and a calibration of −18 dB give −18 + 0.5 × 6 = −15 dB.
        if (sidechainOn && settings.musicSensitivity > 0.0f)
            return settings.target + (sidechainDb - settings.musicCalibration) * settings.musicSensitivity;
        return settings.target;
    }

    float desiredGain (float inputDb, bool sidechainOn)
    {
        // Hysteresis: once idle, the input must rise 3 dB above the threshold to leave idle.
        idle = inputDb < settings.idleThreshold + (idle ? 3.0f : 0.0f);

        if (idle)
        {
            if (settings.idleReturn <= 0.0f)
                return currentGainDb;
            // The drift steps from the speed-limited gain; the one-pole after it only adds its lag.
            const float step = std::max (settings.rangeUp, settings.rangeDown) / settings.idleReturn * (32.0f / static_cast<float> (rate));
            // Steps toward 0 from either side and stops at 0 without crossing it.
            return slewedDb > 0.0f ? std::max (slewedDb - step, 0.0f) : std::min (slewedDb + step, 0.0f);
        }

        const float err = effectiveTarget (sidechainOn) - inputDb;
        // The deadband is around the ridden level, the input plus the gain already applied.
        if (std::abs (err - currentGainDb) <= settings.tolerance)
            return currentGainDb;
        // Errors past a range give the range: a target of −18 dB with the input at −24.5 dB is an
        // error of 6.5, capped to +6.
        if (err > settings.rangeUp)
            return settings.rangeUp;
        if (err < -settings.rangeDown)
            return -settings.rangeDown;
        return err;
    }

    Record controlStep (std::size_t mainCount, std::size_t sideCount)
    {
        float inputDb = -120.0f, peakDb = -120.0f;
        for (std::size_t c = 0; c < mainCount; ++c)
        {
            // The loudest channel drives the gain; with no channels, both readings stay at the
            // −120 dB floor.
            inputDb = std::max (inputDb, main.levelDb (c));
            peakDb = std::max (peakDb, main.peakDb (c));
        }

        sidechainDb = -120.0f;
        for (std::size_t c = 0; c < sideCount; ++c)
            sidechainDb = std::max (sidechainDb, side.levelDb (c));

        const bool sidechainOn = settings.sidechainActive && sideCount > 0;
        // Bypass wins over read mode, and read mode wins over the computed gain.
        float desired = settings.bypass ? 0.0f : settings.readMode ? settings.ride : desiredGain (inputDb, sidechainOn);

        // Only boosts are capped, to the room the peak leaves under the ceiling after the trim,
        // and never below 0 dB: a peak of −4, a ceiling of −1 and a trim of 1 give 2 dB.
        if (settings.limiter && ! settings.bypass && ! settings.readMode && desired > 0.0f)
            desired = std::min (desired, std::max (settings.ceiling - peakDb - settings.outputTrim, 0.0f));

        const float dt = 32.0f / static_cast<float> (rate);
        // The rise is limited to `speed` dB per second and the fall to twice that; at 40 dB/s and
        // 48 kHz these are 0.0267 and 0.0533 dB per step.
        const float up = slewedDb + settings.speed * dt;
        const float down = slewedDb - 2.0f * settings.speed * dt;
        slewedDb = desired > up ? up : desired < down ? down : desired;
        // One-pole with a 50 ms time constant per step; its output is both applied and reported.
        const float k = std::exp (-dt / 0.05f);
        smoothedDb = smoothedDb + (1.0f - k) * (slewedDb - smoothedDb);
        currentGainDb = smoothedDb;

        // The learner counts only the steps 3 dB above the idle threshold, the same margin that
        // leaves idle.
        learn (inputDb, inputDb > settings.idleThreshold + 3.0f);

        const float outputPeakDb = outputPeak > 1e-6f ? 20.0f * std::log10 (outputPeak) : -120.0f;
        const auto reduction = limiter.takeMaxReductionDb();
        outputPeak = 0.0f;
        // Built before the ramps change, so it reports the peak and limiter reduction of the
        // samples since the previous step.
        const Record record { inputDb, currentGainDb, effectiveTarget (sidechainOn), outputPeakDb, reduction };

        toNextStep = 32;
        // Linear ramp from the current linear gain to the new one over the next 32 samples.
        gainStep = (std::pow (10.0f, currentGainDb * 0.05f) - gain) / 32.0f;

        const float bloomGoal = settings.bypass ? 0.0f : settings.bloom;
        const float gridGoal = settings.bypass ? 0.0f : settings.grid;
        const auto amountStep = static_cast<float> (stepSmoothing);
        bloomAmount += (bloomGoal - bloomAmount) * amountStep;
        gridAmount += (gridGoal - gridAmount) * amountStep;
        // Once both amount and goal are under 0.001, the amount is set to 0, so the glide ends and
        // the stage can switch off.
        if (bloomAmount < 0.001f && bloomGoal < 0.001f)
            bloomAmount = 0.0f;
        if (gridAmount < 0.001f && gridGoal < 0.001f)
            gridAmount = 0.0f;

        // A full bloom of 100 gives a mix of 100 × 0.0025 = 0.25, reached through a 32-sample
        // ramp.
        bloomMixStep = (bloomAmount * 0.25f * 0.01f - bloomMix) / 32.0f;
        // Bloom turns on as soon as a goal is set, and stays on while the amount glides down to 0.
        bloomOn = bloomAmount > 0.0f || bloomGoal > 0.0f;
        gridOn = gridAmount > 0.0f;
        if (gridOn)
        {
            const double a = static_cast<double> (gridAmount) * 0.01;
            // A grid of 100 gives +2 dB at 2 kHz and +3 dB at 3 kHz; both filters are redesigned
            // at each step while the grid is on.
            band2k.peaking (2000.0, 1.0, 2.0 * a, rate);
            band3k.peaking (3000.0, 1.0, 3.0 * a, rate);
        }

        const float outputGoal = settings.bypass ? 1.0f : std::pow (10.0f, settings.outputTrim * 0.05f);
        outputTarget += (outputGoal - outputTarget) * amountStep;
        // Snaps once within 1e-5, so the target reaches the goal exactly.
        if (std::abs (outputGoal - outputTarget) < 1e-5f)
            outputTarget = outputGoal;
        outputStep = (outputTarget - output) / 32.0f;

        return record;
    }

    void learn (float levelDb, bool singing)
    {
        // Counts only while learning (state 1), and only in loud, finite steps.
        if (learnState != 1 || ! singing || ! std::isfinite (levelDb))
            return;
        // The level is turned back into power and weighted by the 32 samples of its step; the
        // result is the power mean in dB.
        powerSum = std::pow (10.0, static_cast<double> (levelDb) / 10.0) * 32.0 + powerSum;
        counted = 32.0 + counted;
        if (counted >= needed)
        {
            learnedDb = static_cast<float> (10.0 * std::log10 (powerSum / counted));
            learnState = 2;
        }
    }

    // The input `delay` samples ago; silence before the start.
    float delayed (std::size_t c, float x)
    {
        history[c].push_back (x);
        // history[c] holds samples 0 to heard, so index heard − delay is `delay` samples back, and
        // a delay of 0 returns the sample just pushed.
        return heard >= delay ? history[c][heard - delay] : 0.0f;
    }

    float bloom (std::size_t c, float x, float mix)
    {
        // Low-passes the sample, tracks its envelope, divides its square by that envelope, blocks
        // DC and adds the result to the dry sample scaled by mix.
        const double low = bloomFilter.run (c, x);
        auto& env = bloomEnvelope[c];
        // Instant attack: the envelope never sits below the signal.
        env = std::abs (low) > env ? std::abs (low) : env + (std::abs (low) - env) * bloomRelease;
        // Because the envelope is never below |low|, low²/env stays on the scale of the low band's
        // level; the 0.01 floor keeps a near-silent envelope from inflating the quotient.
        const double squared = low * low / std::max (bloomFloor, env);
        // One-pole DC blocker: the change between successive squares plus the decayed previous
        // output, which removes the offset that squaring adds.
        bloomDcBlocked[c] = bloomDcBlocked[c] * bloomDc + (squared - bloomPrevious[c]);
        bloomPrevious[c] = squared;
        return static_cast<float> (mix * bloomDcBlocked[c]) + x;
    }

    // Sample i of every channel, as a one-sample call for the limiter.
    ChannelList sampleAt (const std::vector<float*>& channels, std::size_t i)
    {
        // Reused for every sample; the ChannelList points into this vector, so it stays valid only
        // until the next call.
        samplePointers.resize (channels.size());
        for (std::size_t c = 0; c < channels.size(); ++c)
            samplePointers[c] = channels[c] + i;
        return { samplePointers.data(), channels.size() };
    }

    Settings settings;
    double rate = 44100.0;
    Meter main, side;

    bool idle = false;
    // slewedDb is the speed-limited gain; smoothedDb is that gain after the one-pole, and is the
    // value applied.
    float slewedDb = 0.0f, smoothedDb = 0.0f;

    // `heard` counts the samples processed since prepare and indexes history.
    std::uint64_t maxDelay = 0, delay = 0, heard = 0;
    std::vector<std::vector<float>> history;

    Filter bloomFilter, band2k, band3k;
    double bloomRelease = 0.0, bloomDc = 0.0, bloomFloor = 0.01;
    std::vector<double> bloomEnvelope, bloomPrevious, bloomDcBlocked;

    ReferencePeakLimiter limiter;
    std::vector<float*> samplePointers;

    // All three are in samples: `needed` is the goal, `counted` the samples counted so far, and
    // powerSum their summed power.
    double needed = 0.0, counted = 0.0, powerSum = 0.0;

    double stepSmoothing = 0.0;
    float gain = 1.0f, gainStep = 0.0f;
    std::size_t toNextStep = 0;
    float sidechainDb = -120.0f;
    float bloomAmount = 0.0f, gridAmount = 0.0f, bloomMix = 0.0f, bloomMixStep = 0.0f;
    bool bloomOn = false, gridOn = false;
    float outputTarget = 1.0f, output = 1.0f, outputStep = 0.0f, outputPeak = 0.0f;
};
} // namespace reference
