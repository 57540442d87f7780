#include "FilePlayer.h"

void FilePlayer::prepare (double) {}

void FilePlayer::pullAudio (juce::AudioBuffer<float>&) noexcept {}

void FilePlayer::rewindIfFinished()
{
    finished.exchange (false);
}
