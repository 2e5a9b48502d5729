#pragma once
// Helpers for the tests of native project blocks: deterministic block contents, bounded
// polling of GetBlock, byte comparison and raw access to a project's blocks file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/blockindex.h"
#include "projectfileio/blocksfile.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

// A block whose bytes follow from (seed): with `compressible` long runs that LZ4 shrinks,
// otherwise noise that LZ4 cannot shrink (stored raw). Row padding stays zero.
inline Raster MakeBlock(Raster::DataType type, glm::ivec3 size, uint32_t seed, bool compressible)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    const uint64_t row = raster.GetScanLineSize();
    uint32_t state = seed * 2654435761u + 12345u;
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* line = raster.GetScanLinePtr(y, z);
            for (uint64_t i = 0; i < row; ++i)
            {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                line[i] = compressible ? static_cast<uint8_t>(seed + (i / 16)) : static_cast<uint8_t>(state);
            }
        }
    }
    return raster;
}

// The content of block (t, p) in tests that derive it from its place.
inline uint32_t SeedOf(int t, int p)
{
    return static_cast<uint32_t>(t * 1000 + p + 1);
}

inline bool SameBytes(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetSize() == b.GetSize() && a.GetDataType() == b.GetDataType() &&
           a.GetDataSize() == b.GetDataSize() && std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

// Asks for a block until it arrives, for at most `timeout`; an empty raster when it did not.
// Every request may load (a block evicted right after it arrived is read again); requests
// while a read is pending queue nothing.
inline Raster PollBlock(ProjectIO::Project& project, int t, int p,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Raster block = project.GetBlock(t, p, true);
    while (!block.Valid() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        block = project.GetBlock(t, p, true);
    }
    return block;
}

// Waits for a condition for at most `timeout`; whether it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A private root for every known folder, recorded dialogs and log, and a folder for projects.
class ProjectFolderTest : public ::testing::Test
{
protected:
    std::filesystem::path Parent() const { return m_root.Path() / "projects"; }

    ScopedLumivoxRoot m_root;
    ScopedDialogRecorder m_recorder;
    ScopedLogCapture m_log;
};

// A finished project <parent>/<name> whose block (t, p) is MakeBlock(type, size, SeedOf(t, p),
// p odd), with the citation in its metadata when one is given. Returns its blocks file.
inline std::filesystem::path CreateFinishedProject(const std::filesystem::path& parent, const std::string& name,
                                                   Raster::DataType type, glm::ivec3 size, int frames, int height,
                                                   const std::string& citation = "")
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
    ProjectIO::Project project = ProjectIO::CreateProject(parent, name);
    project.Init(dataType, channels, size, frames, height);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERTING);
    int nodes = 0;
    for (int level = 0, count = 1; level <= height; ++level, count *= 8)
        nodes += count;
    for (int t = 0; t < frames; ++t)
        for (int p = 0; p < nodes; ++p)
            EXPECT_TRUE(
                project.AddBlock(MakeBlock(type, size, SeedOf(t, p), p % 2 == 1), t, p, MemoryReservation(), false));
    project.FinilizeConversion();
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    EXPECT_EQ(project.GetWriteError(), "");
    if (!citation.empty())
        project.SetCitation(citation);
    return parent / name / (name + ".lvg");
}

// A reservation for one block on the project's own budget.
inline MemoryReservation ReserveFor(ProjectIO::Project& project, const Raster& block)
{
    return project.GetReserver().Reserve(block.GetDataSize() * 3 + 64);
}

// The block index stored at the end of a finished blocks file.
inline ProjectIO::BlockIndex ReadStoredIndex(const std::filesystem::path& lvg)
{
    ProjectIO::BlockIndex index;
    SB::FileHandle file = SB::FileSystem::OpenFile(lvg, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    ProjectIO::FirstHeader first;
    EXPECT_TRUE(ProjectIO::ReadFirstHeader(file, first));
    ProjectIO::BlocksFileTail tail;
    EXPECT_TRUE(ProjectIO::FindBlockIndex(file, first.version, tail)) << lvg;
    file.Seek(tail.indexOffset);
    EXPECT_TRUE(ProjectIO::ReadBlockIndex(file, index));
    return index;
}

inline void PatchBytes(const std::filesystem::path& file, uint64_t offset, const std::string& bytes)
{
    std::string content = ReadWholeFile(file);
    ASSERT_LE(offset + bytes.size(), content.size());
    content.replace(offset, bytes.size(), bytes);
    WriteWholeFile(file, content);
}

inline std::string Le32(uint32_t v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

inline std::string Le64(uint64_t v)
{
    return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32));
}

} // namespace LvTest
