#pragma once

// The sample rates a recording may have to be played or exported; any other is refused. The
// export runs the engine at the recording's own rate: from 8 kHz, the lowest rate recordings
// use, its K-weighting shelf and Grid's bands at 2 and 3 kHz lie below Nyquist. 768 kHz is the
// highest rate that audio files and devices use: a header that claims more describes no
// recording, and the lookahead's memory and the player's resampling grow with the rate.
struct RecordingRates
{
    static constexpr double lowestHz = 8000.0;
    static constexpr double highestHz = 768000.0;

    static constexpr bool contains (double rate) noexcept { return rate >= lowestHz && rate <= highestHz; }
};
