#pragma once
// Projects with masks for the statistics and slice export tests: a converted volume opened in
// a Core with graphics (EGL), its labels painted into mask-octree blocks or stored as a
// region's mask, and the raw arrays that the independent numpy and tifffile checks read.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "voxelprojecttesting.h"

#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/octreedriver.h"
#include "projectfileio/dbaccessor.h"

namespace MaskTest
{

// Local to each test file, as the volume project fixtures it builds on are: one class of
// the same name over a different base in every file would break the one-definition rule.
namespace
{

using Labels = std::function<uint16_t(int x, int y, int z)>;

class MaskProjectTest : public VoxelProjectTest
{
protected:
    // Converts a volume of the size into a project (blocks of at most blockVoxels voxels) and
    // opens it as the Core's main project.
    VoxelProject* OpenVolume(const std::string& name, Raster::DataType type, glm::ivec3 size,
                             ConversionTest::ValueFunction value, uint64_t blockVoxels)
    {
        m_volumeDesc.type = type;
        m_volumeDesc.size = size;
        m_volumeDesc.value = std::move(value);
        ProjectIO::Project made = OctreeTest::ConvertAndOpen(Parent(), name, m_volumeDesc, blockVoxels);
        const std::string path = made.GetPathToLvgFile().string();
        made.Close();
        m_volume = new VoxelProject(m_core.get(), false);
        m_volume->Init();
        EXPECT_TRUE(m_volume->OpenProjectFile(path, false, false));
        m_core->SetProject(m_volume);
        return m_volume;
    }

    ProjectIO::Project File() { return m_volume->GetProjectFile(); }

    // Paints the labels into every finest-level block of the mask octree whose labels are not
    // all 0 (the others get no record).
    void PaintBlocks(const Labels& labels)
    {
        OctreeDriver* driver = m_volume->GetOctree();
        ProjectIO::Project file = File();
        const glm::ivec3 block = file.GetBlockSize();
        const int height = file.GetPyramidHeight();
        const int k = file.GetTreeK();
        const int first = int((std::pow(double(k), height) - 1) / (k - 1));
        const int count = int(std::pow(double(k), height));
        const glm::ivec3 size = m_volumeDesc.size;
        for (int n = 0; n < count; ++n)
        {
            // The node's voxel offset: base-K digits, most significant first.
            glm::ivec3 origin(0);
            for (int level = 0, rest = n; level < height; ++level)
            {
                const int digit = rest / int(std::pow(double(k), height - 1 - level));
                rest %= int(std::pow(double(k), height - 1 - level));
                const int span = 1 << (height - 1 - level);
                origin += glm::ivec3((digit & 1) ? span : 0, (digit & 2) ? span : 0, (digit & 4) ? span : 0) * block;
            }
            Raster raster = Raster::ConstructEmpty(Raster::R16, block);
            bool any = false;
            for (int z = 0; z < block.z; ++z)
                for (int y = 0; y < block.y; ++y)
                    for (int x = 0; x < block.x; ++x)
                    {
                        const glm::ivec3 p = origin + glm::ivec3(x, y, z);
                        if (p.x >= size.x || p.y >= size.y || p.z >= size.z)
                            continue;
                        const uint16_t v = labels(p.x, p.y, p.z);
                        reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z))[x] = v;
                        any = any || v != 0;
                    }
            if (!any)
                continue;
            driver->AppendMaskBlock(first + n);
            ASSERT_TRUE(OctreeDriver::WriteMaskBytes(driver->GetMaskOctreePath(),
                                                     driver->GetOctreeBlockOffsetByID(first + n), raster));
        }
    }

    // Stores the labels as the mask of region 1, whose box is the whole volume.
    void StoreWholeVolumeRegion(const Labels& labels)
    {
        const glm::ivec3 size = m_volumeDesc.size;
        Raster mask = Raster::ConstructEmpty(Raster::R16, size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z))[x] = labels(x, y, z);
        ProjectIO::DBAccessor store = File().GetDBAccessor();
        ROIManager::RoiMeta meta{1, {-glm::vec3(size) * 0.5f, glm::vec3(size) * 0.5f}};
        ASSERT_TRUE(store.SetValue(store.ScopedKey("roiMeta::1"), meta));
        ASSERT_TRUE(store.SetRaster(store.ScopedKey("roiMask::1"), mask));
    }

    // The volume as raw bytes (z, y, x, channel; elements little-endian) and the labels as
    // raw uint16 (z, y, x).
    void WriteRaw(const std::filesystem::path& volumeFile, const std::filesystem::path& labelFile,
                  const Labels& labels)
    {
        const glm::ivec3 size = m_volumeDesc.size;
        const int channels = m_volumeDesc.Channels();
        const int element = m_volumeDesc.ElementBytes();
        std::ofstream v(volumeFile, std::ios::binary), l(labelFile, std::ios::binary);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    for (int c = 0; c < channels; ++c)
                    {
                        const uint32_t value = m_volumeDesc.At(x, y, z, c, 0);
                        v.write(reinterpret_cast<const char*>(&value), element);
                    }
                    const uint16_t id = labels(x, y, z);
                    l.write(reinterpret_cast<const char*>(&id), 2);
                }
    }

    // Runs /usr/bin/python3 on the script with the arguments; its standard output.
    static std::string Python(const std::string& script, const std::string& arguments)
    {
        const std::string command = "/usr/bin/python3 -c '" + script + "' " + arguments + " 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }

    ConversionTest::Volume m_volumeDesc;
    VoxelProject* m_volume = nullptr;
};

} // namespace

} // namespace MaskTest
