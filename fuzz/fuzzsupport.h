#pragma once
// What every fuzz entry shares. An entry is a plain function
//     int Fuzz<Name>(const uint8_t* data, size_t size)
// that hands the bytes to the engine's own reader, the way the engine hands it a file or a
// message, and returns 0. It is linked twice: into its libFuzzer program (fuzzmain.cpp, built
// by clang with coverage, ASan and UBSan) and into the corpus replay test built with the
// engine's own compiler. A fault shows as a crash, a sanitizer report or a broken promise of
// the reader (FUZZ_REQUIRE), never as a return value.
//
// Thread safety: entries are called from one thread at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <glm/glm.hpp>

namespace FuzzSupport
{

// Reads the first planes of the first frames of an opened volume reader, plane by plane as the
// volume conversion reads them. A few are enough: every plane is checked the same way.
template <class VolumeReader>
void ReadFirstPlanes(VolumeReader& reader)
{
    const glm::ivec3 size = reader.GetSize();
    for (int frame = 0; frame < std::min(reader.GetFrameCount(), 2); ++frame)
        for (int z = 0; z < std::min(size.z, 3); ++z)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}

// Once per process: the known folders go below ScratchFolder (the real home is never
// touched), resources come from the source tree, the engine's log formats each line and
// drops it, and message boxes are answered as nobody would (Cancel, or OK on an OK box)
// without printing, so the fuzzer measures the reader and not the console.
void Quiet();

// A folder of this process's own below the system's temporary folder, for readers that take
// a path; removed when the process ends normally.
const std::filesystem::path& ScratchFolder();

// Writes bytes to a file of that name in the scratch folder and returns its path.
std::filesystem::path WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// Prints the broken promise and aborts, so both the fuzzer and the replay test stop on it.
[[noreturn]] void Fail(const char* condition, const char* file, int line);

} // namespace FuzzSupport

#define FUZZ_REQUIRE(condition)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            FuzzSupport::Fail(#condition, __FILE__, __LINE__);                                                         \
    } while (false)
