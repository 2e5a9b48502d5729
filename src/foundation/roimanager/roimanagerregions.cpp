// Stored regions of interest: loading, saving, selecting and erasing (see roimanager.h).

#include <algorithm>
#include <cstring>
#include <string>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshset.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/roimanager/maskstoreorder.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sblog.h"

namespace
{

// A four-byte id and the two corners of the box, three four-byte floats each, make 4 + 12 + 12 =
// 28 bytes. InjectDB skips a record shorter than this.
constexpr uint64_t kRoiMetaBytes = 28;
// Four 32-bit integers: the data type at byte 0 and the x, y and z sizes at bytes 4, 8 and 12. The
// voxel rows follow.
constexpr uint64_t kRasterHeaderBytes = 16;

bool DemoMode()
{
    return ConfigManager::m_variables.GetBoolVariable("demoMode");
}

// Copies the bytes out, so the offset needs no alignment. It checks no bounds: the caller must
// have made sure that at + 4 bytes are there.
int32_t ReadInt32(const std::string& bytes, size_t at)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

// Whether a stored raster value holds every byte its header announces.
bool RasterValueFits(const std::string& bytes)
{
    if (bytes.size() < kRasterHeaderBytes)
        return false;
    const int32_t type = ReadInt32(bytes, 0);
    const glm::ivec3 size(ReadInt32(bytes, 4), ReadInt32(bytes, 8), ReadInt32(bytes, 12));
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(Raster::DataType(type));
    // Sizes are signed in the header: a negative one would turn huge once cast to unsigned, and a
    // zero stride or height would be a divisor of zero below.
    if (bytesPerVoxel == 0 || size.x <= 0 || size.y <= 0 || size.z <= 0)
        return false;
    const uint64_t left = bytes.size() - kRasterHeaderBytes;
    // Rows are padded to a multiple of 4 bytes: 5 voxels of 2 bytes take 10 bytes, rounded up to
    // 12.
    const uint64_t stride = (uint64_t(size.x) * bytesPerVoxel + 3) & ~uint64_t(3);
    // Dividing what is left, instead of multiplying the sizes, keeps a huge announced size from
    // overflowing into a small one. With a stride of 12, 10 rows and 360 bytes left, 10 <= 30
    // passes and up to 360 / 120 = 3 slices fit.
    return stride <= left && uint64_t(size.y) <= left / stride && uint64_t(size.z) <= left / (stride * uint64_t(size.y));
}

// An 8-bit mask widened voxel by voxel into a 16-bit raster of the same size (each row keeps
// its own padding, so the rows do not shift when the width is not a multiple of 4).
Raster WidenMask(const Raster& mask)
{
    Raster wide = Raster::ConstructEmpty(Raster::R16, mask.GetSize());
    const glm::ivec3 size = mask.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* from = mask.GetScanLinePtr(y, z);
            auto* to = reinterpret_cast<uint16_t*>(wide.GetScanLinePtr(y, z));
            // The number itself is kept, not scaled to the wider range: 255 stays 255.
            for (int x = 0; x < size.x; ++x)
                to[x] = from[x];
        }
    return wide;
}

} // namespace

// Positive ids come first, rising, then negative ones by growing distance from zero: 1, 2, 5, -1,
// -3. Both places that add to m_roiList sort with it afterwards.
bool ROIManager::RegionOrder(const RoiMeta& a, const RoiMeta& b)
{
    if ((a.id > 0) != (b.id > 0))
        return a.id > 0;
    return a.id > 0 ? a.id < b.id : a.id > b.id;
}

glm::vec3 ROIManager::VoxelSize() const
{
    // A voxel size of 1 leaves boxes unchanged when they are multiplied or divided by it, so
    // callers need no case of their own for a closed store.
    if (m_accessor == nullptr || !m_accessor->IsOpen())
        return glm::vec3(1.0f);
    return m_accessor->GetValue<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// Replaces the list with the regions of another store. Records hold their boxes in voxels and the
// list holds them scaled by the voxel size, the reverse of what SaveRoiMeta does when it writes.
void ROIManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_unique<ProjectIO::DBAccessor>(accessor);
    m_roiList.clear();
    m_roiCount = 0;
    m_nextPositiveId = 1;
    m_nextNegativeId = -1;
    if (!m_accessor->IsOpen())
        return;
    const glm::vec3 voxel = VoxelSize();
    // Starting both at 0 makes an empty store hand out 1 and -1 first. Stored ids 3, 7 and -2 give
    // 8 and -3 as the next ones.
    int largest = 0, smallest = 0;
    m_accessor->VisitPrefix(m_accessor->ScopedKey("roiMeta::"),
                            [&](const std::string& key, SB::FileHandle value)
                            {
                                // A short record would load half-read (and an id 0 breaks the
                                // region order): it is left out.
                                if (value.GetSize() < kRoiMetaBytes)
                                {
                                    Print(LOG_WARNING, "Region record \"%s\" holds %llu bytes, not %llu: skipped",
                                          key.c_str(), static_cast<unsigned long long>(value.GetSize()),
                                          static_cast<unsigned long long>(kRoiMetaBytes));
                                    return;
                                }
                                RoiMeta meta;
                                SB::Deserialise(value, meta);
                                if (meta.id == 0)
                                {
                                    Print(LOG_WARNING, "Region record \"%s\" has the id 0: skipped", key.c_str());
                                    return;
                                }
                                largest = std::max(largest, meta.id);
                                smallest = std::min(smallest, meta.id);
                                meta.bb.first *= voxel;
                                meta.bb.second *= voxel;
                                m_roiList.push_back(meta);
                                ++m_roiCount;
                            });
    std::stable_sort(m_roiList.begin(), m_roiList.end(), RegionOrder);
    m_nextPositiveId = largest + 1;
    m_nextNegativeId = smallest - 1;
}

// Overlapping regions take negative ids and the others positive ones; SelectRoiByID tells the two
// kinds apart by that sign alone.
void ROIManager::SaveRoiMeta(bool overlapping)
{
    // A box with both corners at the origin counts as no region, and returning here uses up no id.
    if (m_min == glm::vec3(0.0f) && m_max == glm::vec3(0.0f))
        return;
    Publish(true, overlapping);
    const int id = overlapping ? m_nextNegativeId-- : m_nextPositiveId++;
    m_selectedRoiID = id;
    const glm::vec3 voxel = VoxelSize();
    m_roiList.push_back({id, {m_min, m_max}});
    std::stable_sort(m_roiList.begin(), m_roiList.end(), RegionOrder);
    ++m_roiCount;
    // Without an open store the region is still listed and selected, but only in memory.
    if (m_accessor == nullptr || !m_accessor->IsOpen())
        return;
    const std::string number = std::to_string(id);
    bool stored = true;
    if (!DemoMode())
        stored = m_accessor->SetValue(m_accessor->ScopedKey("roiMeta::" + number),
                                      RoiMeta{id, {m_min / voxel, m_max / voxel}});
    // The call stands before "&& stored" so that this value is written even when an earlier write
    // failed.
    stored = m_accessor->SetValue(m_accessor->ScopedKey("roiMin::" + number), m_min) && stored;
    stored = m_accessor->SetValue(m_accessor->ScopedKey("roiMax::" + number), m_max) && stored;
    if (!stored)
        Print(LOG_ERROR, "Failed storing region %d", id);
}

// The id counters stay as they are, so an erased number is not given out again until InjectDB
// works them out anew from the stored records.
void ROIManager::EraseROI(int id, bool keepRecord)
{
    auto found = std::find_if(m_roiList.begin(), m_roiList.end(), [id](const RoiMeta& m) { return m.id == id; });
    if (found == m_roiList.end())
        return;
    m_roiList.erase(found);
    --m_roiCount;
    if (DemoMode() || m_accessor == nullptr || !m_accessor->IsOpen())
        return;
    const std::string number = std::to_string(id);
    if (!keepRecord)
        m_accessor->Delete("roiMeta::" + number);
    // After a save of this region still on the pool, which must not bring the mask back.
    RegionMasks::StoreMaskInOrder(this, *m_accessor, m_accessor->ScopedKey("roiMask::" + number), nullptr,
                                  RegionMasks::TakeMaskStoreNumber());
}

// The widened mask is returned even if storing it fails, so the selection can go on with it. Once
// stored, the next selection finds 16 bits and skips this step.
Raster ROIManager::StoreWidened(const Raster& mask, const std::string& entry)
{
    // A mask stored by an older version is rewritten as 16 bits; the region stays listed and
    // selected.
    const Raster wide = WidenMask(mask);
    if (m_accessor != nullptr && !m_accessor->SetRaster(m_accessor->ScopedKey(entry), wide))
        Print(LOG_ERROR, "Failed storing the widened mask \"%s\"", entry.c_str());
    return wide;
}

// Makes a region current: its box first, then its mask, then the histogram and colocalisation that
// are computed anew. An id that is not in the list clears the selection instead.
void ROIManager::SelectRoiByID(int id)
{
    m_selectedRoiID = id;
    const auto found =
        std::find_if(m_roiList.begin(), m_roiList.end(), [id](const RoiMeta& m) { return m.id == id; });
    VoxelProject* project = OwningProject();
    // The project holds the renderer weakly, and either may be absent, so every use below is
    // guarded.
    std::shared_ptr<DenseVoxelRenderer> dvr = project != nullptr ? project->GetDVR().lock() : nullptr;
    if (project != nullptr)
        project->GetOctree()->SetResolutionMode(0);
    // A selected region's mask is the dense one: painting into the octree's mask blocks ends.
    if (dvr != nullptr)
        dvr->SetMaskOctreeMode(false);

    if (found == m_roiList.end())
    {
        m_drawn = false;
        m_locked = false;
        ResetROI();
        if (project != nullptr)
        {
            project->CreateHistogram();
            project->CalculateColoc();
        }
        if (dvr != nullptr)
            dvr->SetOverlappingMasks(false);
        return;
    }

    // A copy, so the box does not depend on the list entry staying put during the calls below.
    const aabbf bb = found->bb;
    SetRoiBB(bb.first, bb.second, true);
    m_drawn = true;
    m_locked = true;
    m_perform = true;
    if (project != nullptr && project->GetMeshSetPtr() != nullptr)
        project->GetMeshSetPtr()->ApplyRoiVisibility();

    Raster mask;
    const std::string entry = "roiMask::" + std::to_string(id);
    std::string bytes;
    // The raw bytes are fetched first so that their length can be checked before GetRaster decodes
    // them. A missing, empty or short value leaves the mask invalid, and the region is then
    // selected by its box alone.
    if (m_accessor != nullptr && m_accessor->IsOpen() && m_accessor->GetRaw(m_accessor->ScopedKey(entry), bytes) &&
        !bytes.empty())
    {
        if (RasterValueFits(bytes))
            mask = m_accessor->GetRaster(m_accessor->ScopedKey(entry), Raster());
        else
            Print(LOG_WARNING, "The stored mask of region %d is shorter than its header says: not loaded", id);
    }

    if (dvr != nullptr)
    {
        if (mask.Valid())
        {
            // The renderer's mask is sized and reset before the stored raster is assigned over it.
            dvr->SetMaskSize(mask.GetSize());
            dvr->ResetMask(false);
            if (mask.GetDataType() == Raster::R16)
                *dvr->GetMaskRaster() = mask;
            else if (mask.GetDataType() == Raster::R8)
                *dvr->GetMaskRaster() = StoreWidened(mask, entry);
            else
                LVASSERT(false, "Unsupported data type!");
            dvr->SetMaskEnabled(true);
            dvr->SetMaskRoiTransform(Normalise(bb.first), Normalise(bb.second), false);
            dvr->ResetMask(true);
        }
        else
            dvr->ResetMask(false);
    }
    else if (mask.Valid() && mask.GetDataType() == Raster::R8)
        StoreWidened(mask, entry);

    m_needRunCountShader = true;
    if (dvr != nullptr)
    {
        dvr->SetOverlappingMasks(id < 0);
        dvr->SetCurrentMaskID(m_maskID);
        dvr->ClearMaskIDPair();
        dvr->ResetOverlapMask(false);
    }
    // The pairs were gathered before this selection and must not be undone on the new region's
    // mask.
    m_undoIdPairs.clear();
    if (project != nullptr)
    {
        project->CreateHistogram();
        project->CalculateColoc();
        // A reference to the map's own slot, so a plot created here is kept in the map.
        std::shared_ptr<MVD::Visualization>& plot =
            project->GetMultivariateDataMap()[MVD::DATA_SOURCE_MASK_STATISTICS];
        if (plot == nullptr)
            plot = std::make_shared<MVD::Visualization>(m_core, MVD::DataSet());
        // Statistics of the mask selected before would otherwise stay on show.
        plot->Clear();
    }
}
