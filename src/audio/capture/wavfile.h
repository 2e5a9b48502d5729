#pragma once
// Reading of RIFF/WAVE files holding 16-bit signed PCM samples: the microphone stand-in of
// the audio scene and the file input of the speech recogniser read them. Only the "fmt " and
// "data" chunks are used; every chunk size is checked against the bytes present, a data
// chunk that claims more than is there is cut to what is there.
//
// Thread safety: the functions keep no state.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Audio
{

struct WavData
{
    int sampleRate = 0;
    int channels = 0;
    // The samples of the first channel (the file's other channels are dropped).
    std::vector<int16_t> samples;
};

// Reads the file. False with a message in error when it cannot be read, is no RIFF/WAVE
// file, or holds anything but 16-bit PCM.
bool ReadWavFile(const std::filesystem::path& path, WavData& data, std::string& error);
// Parses the bytes of a whole file (as ReadWavFile).
bool ParseWav(const uint8_t* bytes, size_t size, WavData& data, std::string& error);

} // namespace Audio
