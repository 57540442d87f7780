#include "PlayerTestSupport.h"

#include <map>
#include <random>
#include <vector>

namespace
{
    constexpr int fileFrames = 96000;
    constexpr int blockSize = 256;

    // What one audio block heard: the request counter around the call and its audible frames.
    struct BlockLog
    {
        int requestBefore = 0, requestAfter = 0;
        int first = -1, last = -1, audible = 0;
        bool contiguous = true, prefix = true;
    };

    BlockLog listen (FilePlayer& player, juce::AudioBuffer<float>& block)
    {
        BlockLog log;
        log.requestBefore = FilePlayerProbe::seeks (player).latest();
        player.pullAudio (block);
        log.requestAfter = FilePlayerProbe::seeks (player).latest();

        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto r = block.getSample (1, i);

            if (r == 0.0f)
                continue;

            const auto index = decodeIndex (block.getSample (0, i), r);

            if (log.audible != i)
                log.prefix = false;
            if (log.audible > 0 && index != (log.last + 1) % fileFrames)
                log.contiguous = false;
            if (log.audible == 0)
                log.first = index;

            log.last = index;
            ++log.audible;
        }

        return log;
    }

    struct PlayingFile
    {
        explicit PlayingFile (const char* name)
            : file (temp[name])
        {
            FilePlayerProbe::formats (player).registerFormat (new GatedFormat (gate), false);
            EXPECT_TRUE (writeWav (file, makeSignal (2, fileFrames, indexSample), 48000.0));
            EXPECT_EQ (player.open (file), FilePlayer::ok);
            player.setLooping (true);
            player.play();
        }

        ReadGate gate;
        TemporaryFolder temp;
        juce::File file;
        PreparedPlayer p;
        FilePlayer& player = p.player;
        GateOpener opener { gate };
    };
}

// Message, reader and audio threads at once: after every seek the audio thread hears the
// target first and then only its continuation, never a frame from before the seek.
TEST (FilePlayerStress, SeeksAcrossThreadsNeverPlayStaleAudio)
{
    PlayingFile f ("index.wav");
    auto& player = f.player;

    std::map<int, int> targetFrame;  // request number -> first frame
    targetFrame[FilePlayerProbe::seeks (player).latest()] = 0;

    std::vector<BlockLog> logs;
    logs.reserve (1 << 18);
    std::atomic<bool> stop { false };
    std::atomic<int> heardRequest { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);

        while (! stop && logs.size() < logs.capacity())
        {
            const auto log = listen (player, block);

            if (log.audible > 0)
            {
                logs.push_back (log);
                if (log.requestBefore == log.requestAfter)
                    heardRequest = log.requestAfter;
            }
        }
    });

    std::mt19937 random (7);
    std::uniform_int_distribution<int> frames (0, fileFrames - 1);

    for (int n = 0; n < 40; ++n)
    {
        const auto frame = frames (random);
        player.seek (frame / 48000.0);
        const auto request = FilePlayerProbe::seeks (player).latest();
        targetFrame[request] = frame;
        ASSERT_TRUE (waitFor ([&] { return heardRequest.load() >= request; })) << "seek " << n;
    }

    stop = true;
    audio.join();
    ASSERT_LT (logs.size(), logs.capacity());

    int generation = -1, next = -1;

    for (size_t b = 0; b < logs.size(); ++b)
    {
        const auto& log = logs[b];
        SCOPED_TRACE ("block " + std::to_string (b));
        ASSERT_TRUE (log.prefix) << "silence inside the played frames";
        ASSERT_TRUE (log.contiguous);

        // The block played one request between the two it saw, the newest first.
        bool matched = false;

        for (int g = log.requestAfter; g >= std::max (log.requestBefore, generation) && ! matched; --g)
        {
            const auto expected = g == generation ? next : targetFrame.at (g);

            if (log.first == expected)
            {
                generation = g;
                matched = true;
            }
        }

        ASSERT_TRUE (matched) << "heard frame " << log.first << ", requests " << log.requestBefore
                              << " to " << log.requestAfter << ", playing " << generation << " expecting " << next;
        next = (log.last + 1) % fileFrames;
    }
}

// The reader is slowed on purpose: it may read only when the audio thread lets it, far slower
// than the audio thread takes frames. The audio thread never waits, allocates nothing, hears
// every frame once and in order, and silence where the ring ran dry.
TEST (FilePlayerStress, SlowReaderLeavesGapsOfSilenceNeverStaleAudio)
{
    PlayingFile f ("slow.gated");
    auto& player = f.player;
    ASSERT_TRUE (waitForSeek (player));
    f.gate.meter();

    juce::AudioBuffer<float> block (2, 512);
    std::vector<BlockLog> logs;
    logs.reserve (1 << 16);
    long allocated = 0;
    int dryBlocks = 0;

    // The ring holds a second (48000 frames); after that, each read gives at most 1024 frames and
    // one is granted per 1536 taken. In 400 blocks at most 48000 + 135 * 1024 frames come in (134
    // grants and a read under way when the metering began), 18560 fewer than taken: more than
    // twenty blocks run short however the threads are scheduled.
    constexpr int leastBlocks = 400;

    std::thread audio ([&]
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        int heard = 0;

        for (int n = 0; (heard < 100000 || n < leastBlocks) && logs.size() < logs.capacity(); ++n)
        {
            allocations::start();
            const auto log = listen (player, block);
            allocated += allocations::stop();

            if (log.audible < 512)
                ++dryBlocks;

            if (log.audible > 0)
            {
                logs.push_back (log);
                heard += log.audible;
            }

            if (n % 3 == 0)
                f.gate.grant (1);  // one read of at most 1024 frames per 1536 taken

            if (n % 1024 == 0 && std::chrono::steady_clock::now() > deadline)
                break;
        }
    });
    audio.join();

    EXPECT_EQ (allocated, 0);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_FALSE (FilePlayerProbe::finished (player));

    int next = 0, heard = 0;

    for (size_t n = 0; n < logs.size(); ++n)
    {
        const auto& log = logs[n];
        SCOPED_TRACE ("block " + std::to_string (n));
        ASSERT_TRUE (log.prefix);
        ASSERT_TRUE (log.contiguous);
        ASSERT_EQ (log.first, next);
        next = (log.last + 1) % fileFrames;
        heard += log.audible;
    }

    EXPECT_GT (dryBlocks, 20);
    EXPECT_GE (heard, 100000);
}
