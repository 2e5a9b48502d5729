/*
 * Extracts the first channel of a 16-bit PCM WAV file from its bytes in memory. ReadWavFile loads
 * the file and hands the bytes to ParseWav, which walks the chunks in order, takes the layout from
 * the format chunk and stops at the first data chunk. The format must therefore come before the
 * data. Failures are reported through the return value and a message, to which ReadWavFile adds
 * the path.
 */
#include "audio/capture/wavfile.h"

#include <cstring>

#include "sbframework/sbfilesystem/filebytes.h"

namespace Audio
{

namespace
{

uint32_t ReadU32(const uint8_t* p)
{
    // Assembling the value byte by byte reads little-endian numbers on any host and at any
    // alignment; 10 00 00 00 in hex gives 16.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool ParseWav(const uint8_t* bytes, size_t size, WavData& data, std::string& error)
{
    // Clears what an earlier call left. A parse that fails later may still leave the channels and
    // rate filled in.
    data = WavData();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    int bits = 0;
    size_t at = 12;
    // The offset never exceeds the size, so this subtraction cannot wrap; the check on step below
    // preserves that.
    while (size - at >= 8)
    {
        const uint8_t* chunk = bytes + at;
        // Held in 64 bits so that adding the header and padding to the largest 32-bit size cannot
        // overflow.
        const uint64_t chunkSize = ReadU32(chunk + 4);
        const size_t present = size - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            // The fields read below end 24 bytes into the chunk, so both the claimed size and the
            // bytes present must cover 16 after the header.
            if (chunkSize < 16 || present < 16)
            {
                error = "short format chunk";
                return false;
            }
            const uint16_t tag = ReadU16(chunk + 8);
            data.channels = ReadU16(chunk + 10);
            data.sampleRate = int(ReadU32(chunk + 12));
            bits = ReadU16(chunk + 22);
            // 1 is PCM; 0xFFFE (extensible) carries PCM in its sub-format here.
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || data.channels < 1 || data.sampleRate <= 0)
            {
                error = "only 16-bit PCM is read";
                return false;
            }
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat)
            {
                error = "data before format";
                return false;
            }
            const size_t length = size_t(std::min<uint64_t>(chunkSize, present));
            const size_t frameBytes = size_t(data.channels) * 2;
            // An incomplete last frame is dropped: 10 bytes of stereo hold 2 frames of 4 bytes,
            // and 2 bytes are left over.
            const size_t frames = length / frameBytes;
            data.samples.resize(frames);
            for (size_t i = 0; i < frames; ++i)
                data.samples[i] = int16_t(ReadU16(chunk + 8 + i * frameBytes));
            return true;
        }
        // Chunks are padded to an even size.
        const uint64_t step = 8 + chunkSize + (chunkSize & 1);
        // A chunk running past the end finishes the walk. A 5-byte chunk takes 8 + 5 + 1 = 14
        // bytes.
        if (step > size - at)
            break;
        at += size_t(step);
    }
    error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

bool ReadWavFile(const std::filesystem::path& path, WavData& data, std::string& error)
{
    SB::FileBytes bytes;
    if (!bytes.Read(path))
    {
        error = path.string() + ": " + bytes.Error();
        return false;
    }
    if (!ParseWav(bytes.Data(), bytes.Size(), data, error))
    {
        error = path.string() + ": " + error;
        return false;
    }
    return true;
}

} // namespace Audio
