#pragma once
// Helpers of the sound and speech tests: writing 16-bit WAV files, running a tool and taking
// its output, and finding the strongest frequency of a stretch of samples.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace AudioTest
{

inline void WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& samples, int rate)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
}

// The command's standard output (its standard error is dropped).
inline std::string RunOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r"))
    {
        char chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            text.append(chunk, n);
        pclose(pipe);
    }
    return text;
}

// The frequency (whole hertz, from lowHz to highHz) with the most energy in count samples
// from first, by a plain discrete Fourier sum under a Hann window.
inline int DominantFrequency(const int16_t* first, int count, int stride, int rate, int lowHz = 20, int highHz = 2000)
{
    const double pi = 3.14159265358979323846;
    int best = lowHz;
    double bestPower = -1.0;
    for (int f = lowHz; f <= highHz; ++f)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (count - 1));
            const double phase = 2.0 * pi * f * i / rate;
            re += w * first[i * stride] * std::cos(phase);
            im += w * first[i * stride] * std::sin(phase);
        }
        const double power = re * re + im * im;
        if (power > bestPower)
            bestPower = power, best = f;
    }
    return best;
}

inline double Rms(const int16_t* first, int count, int stride)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += double(first[i * stride]) * first[i * stride];
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

} // namespace AudioTest
