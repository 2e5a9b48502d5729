// The region manager's life, its worker pool and its masks (see roimanager.h).

#include "foundation/roimanager/roimanager.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "configsettings/configmanager.h"
#include "foundation/roimanager/maskstoreorder.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/collisionmesh.h"
#include "taskmanager/taskmanager.h"

ROIManager::ROIManager(Core* core, bool attached)
    : m_core(core), m_attached(attached)
{
}

TaskManager& ROIManager::Pool()
{
    if (m_pool == nullptr)
        m_pool = std::make_unique<TaskManager>();
    return *m_pool;
}

ROIManager::~ROIManager()
{
    m_stopping = true;
    // Saves already handed to the pool are written, not dropped: they are the user's strokes.
    // A mesh fill still running sees the stopping flag and ends early.
    if (m_pool != nullptr)
    {
        m_pool->WaitUntilIdle();
        m_pool->Stop();
        m_pool.reset();
    }
    if (m_attached || m_driver == nullptr)
        return;
    for (int node = m_driver->GetNextMaskBlockToSave(true); node >= 0; node = m_driver->GetNextMaskBlockToSave(true))
        SaveMaskBlock(node, false);
    std::unordered_set<int> fold = m_driver->GetBlockIDsForDownSample();
    m_driver->DownSampleMaskBlocks(fold, false);
}

void ROIManager::SetOctreeDriver(OctreeDriver* driver, bool isAttached)
{
    m_driver = driver;
    m_attached = isAttached;
}

void ROIManager::AddRunningTask(int delta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runningTasks += delta;
}

bool ROIManager::GetHasRunningTasks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runningTasks != 0;
}

void ROIManager::WaitForSaves()
{
    if (m_pool == nullptr)
        return;
    m_pool->WaitUntilIdle();
    m_pool->Update();
}

void ROIManager::SetColocChannels(int index, int channel)
{
    if (index != 0 && index != 1)
    {
        Print(LOG_WARNING, "Colocalisation channel index %d refused (0 or 1)", index);
        return;
    }
    m_colocChannels[index] = channel;
}

bool ROIManager::ResetNeedRunCountShader()
{
    const bool need = m_needRunCountShader;
    m_needRunCountShader = false;
    return need;
}

void ROIManager::PushUndoIdPair(glm::uvec2 pair)
{
    if (pair.x == 0 || pair.x == pair.y || (!m_undoIdPairs.empty() && m_undoIdPairs.back() == pair))
        return;
    m_undoIdPairs.push_back(pair);
}

glm::uvec2 ROIManager::PopUndoIdPair()
{
    if (m_undoIdPairs.empty())
        return glm::uvec2(0);
    const glm::uvec2 pair = m_undoIdPairs.back();
    m_undoIdPairs.pop_back();
    return pair;
}

void ROIManager::SaveMaskBlock(int node, bool onWorker)
{
    if (m_driver == nullptr)
        return;
    OctreeDriver* driver = m_driver;
    // The read-back needs the GL context and the record's place the driver's index: both stay
    // on this thread; the worker only writes the bytes.
    Raster raster = driver->ReadMaskBlockRaster(node);
    uint64_t offset = 0;
    if (raster.Valid())
    {
        driver->AppendMaskBlock(node);
        offset = driver->GetOctreeBlockOffsetByID(node);
    }
    auto work = [driver, node, offset, raster = std::move(raster),
                 path = driver->GetMaskOctreePath()](TaskManager::CompletionFunction& completion)
    {
        if (!OctreeDriver::WriteMaskBytes(path, offset, raster))
            Print(LOG_INFO, "Failed saving mask block %d", node);
        completion = [driver]()
        {
            Print(LOG_INFO, "Mask raster saved.");
            driver->SetIsSavingMaskBlock(false);
        };
    };
    if (onWorker && !m_stopping)
    {
        Pool().AddTask(std::make_unique<TaskManager::Task>(std::move(work)));
        return;
    }
    TaskManager::CompletionFunction dropped;
    work(dropped);
}

namespace RegionMasks
{

namespace
{

std::mutex& StoreMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The number of the last store done per manager and scoped key. Numbers grow over the whole
// process, so a manager built where an old one lived never finds its stores superseded.
std::map<std::pair<const void*, std::string>, uint64_t>& DoneNumbers()
{
    static std::map<std::pair<const void*, std::string>, uint64_t> done;
    return done;
}

} // namespace

uint64_t TakeMaskStoreNumber()
{
    static std::atomic<uint64_t> next{1};
    return next++;
}

bool StoreMaskInOrder(const void* manager, ProjectIO::DBAccessor& accessor, const std::string& key,
                      const Raster* raster, uint64_t number)
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    uint64_t& done = DoneNumbers()[{manager, key}];
    if (done > number)
        return true;
    done = number;
    return raster != nullptr ? accessor.SetRaster(key, *raster) : accessor.DeleteRaw(key);
}

} // namespace RegionMasks

void ROIManager::SaveRoiMask(bool markMenusDirty)
{
    if (ConfigManager::m_variables.GetBoolVariable("demoMode") || m_renderer == nullptr || m_accessor == nullptr)
        return;
    // The key is taken now: a region or an experiment selected before the worker runs must not
    // receive this mask (and the worker must not read the experiment while it is switched).
    const std::string key = m_accessor->ScopedKey("roiMask::" + std::to_string(m_selectedRoiID));
    const uint64_t number = RegionMasks::TakeMaskStoreNumber();
    if (!m_renderer->IsMaskEnabled())
    {
        RegionMasks::StoreMaskInOrder(this, *m_accessor, key, nullptr, number);
        return;
    }
    // A copy read back from the texture: painting goes on on this thread while a worker
    // serialises it. Only a grid that holds the mask at its size is saved (a region as small as
    // 4 x 4 x 4 voxels too): the zero grid a renderer starts with, before its first mask pass
    // allocates the mask, never replaces the region's stored mask.
    const VoxelGrid grid = m_renderer->GetMaskGrid();
    if (grid.GetSize() != m_renderer->GetMaskSize())
        return;
    Raster raster = OctreeDriver::ReadMaskTexture(grid);
    if (!raster.Valid())
        return;
    if (GetHasRunningTasks() || m_stopping)
    {
        if (!RegionMasks::StoreMaskInOrder(this, *m_accessor, key, &raster, number))
            Print(LOG_ERROR, "Failed storing the mask raster of region %d", m_selectedRoiID);
        if (markMenusDirty)
            SetAreMenusDirty(true, true);
        Print(LOG_INFO, "Mask raster saved from the main thread.");
        return;
    }
    AddRunningTask(1);
    Print(LOG_INFO, "Saving mask raster from a sub-thread.");
    auto work = [this, accessor = *m_accessor, key, number, raster = std::move(raster), markMenusDirty,
                 id = m_selectedRoiID](TaskManager::CompletionFunction& completion) mutable
    {
        const bool stored = RegionMasks::StoreMaskInOrder(this, accessor, key, &raster, number);
        completion = [this, stored, markMenusDirty, id]()
        {
            if (stored)
                Print(LOG_INFO, "Mask raster saved.");
            else
                Print(LOG_ERROR, "Failed storing the mask raster of region %d", id);
            if (markMenusDirty)
                SetAreMenusDirty(true, true);
            AddRunningTask(-1);
        };
    };
    Pool().AddTask(std::make_unique<TaskManager::Task>(std::move(work)));
}

void ROIManager::MeshToMask(aabbf region, aabbf volume, glm::mat4 voxelToMesh, dvrPtr renderer, SB::CollisionMesh* mesh)
{
    if (GetHasRunningTasks() || renderer == nullptr || mesh == nullptr || m_stopping)
        return;
    AddRunningTask(1);
    renderer->ResetMask(false);
    std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    const glm::ivec3 size = renderer->GetMaskSize();
    const uint16_t id = m_maskID;
    auto work = [this, region, volume, voxelToMesh, renderer, mesh, mask, size,
                 id](TaskManager::CompletionFunction& completion)
    {
        const glm::vec3 c0(voxelToMesh[0]), c1(voxelToMesh[1]), c2(voxelToMesh[2]), c3(voxelToMesh[3]);
        const bool fits = mask != nullptr && mask->GetDataType() == Raster::R16 && mask->GetSize() == size;
        for (int x = 0; fits && x < size.x && !m_stopping; ++x)
            for (int y = 0; y < size.y && !m_stopping; ++y)
            {
                auto* row = reinterpret_cast<uint16_t*>(mask->GetScanLinePtr(y, 0));
                const uint64_t sliceWords = mask->GetScanLineSizeAligned() / 2 * uint64_t(size.y);
                for (int z = 0; z < size.z && !m_stopping; ++z)
                {
                    const glm::vec3 p = c3 + float(x) * c0 + float(y) * c1 + float(z) * c2;
                    float distance = 0.0f;
                    int32_t crossings = 0;
                    if (mesh->RayCastWithHitCount(p, c0, distance, crossings) && crossings > 0 && (crossings & 1))
                        row[uint64_t(z) * sliceWords + uint64_t(x)] = id;
                }
            }
        completion = [this, region, volume]() { ApplyRoiBox(region, volume); };
    };
    Pool().AddTask(std::make_unique<TaskManager::Task>(std::move(work)));
}

namespace
{

// The first two numbers of "low high" (exponents), or false.
bool ParseThresholdRange(const std::string& value, float& low, float& high)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    for (size_t space = value.find(' '); space != std::string::npos; space = value.find(' ', start))
    {
        tokens.push_back(value.substr(start, space - start));
        start = space + 1;
    }
    tokens.push_back(value.substr(start));
    if (tokens.size() < 2)
        return false;
    try
    {
        low = std::exp(std::stof(tokens[0]));
        high = std::exp(std::stof(tokens[1]));
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

template <typename T> void ApplyThreshold(Raster& mask, const Raster& image, double low, double high)
{
    const glm::ivec3 size = mask.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            auto* m = reinterpret_cast<T*>(mask.GetScanLinePtr(y, z));
            const auto* v = reinterpret_cast<const T*>(image.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                if (double(v[x]) < low || double(v[x]) > high)
                    m[x] = 0;
        }
}

} // namespace

Raster ROIManager::ThresholdMask(Raster mask, Raster image, const ProjectIO::DBAccessor& database)
{
    const Raster::DataType type = mask.GetDataType();
    if (type != Raster::R8 && type != Raster::R16)
        return mask;
    // The image is read with the mask's element size, row by row with its own stride: it must
    // hold at least as many rows and bytes per row.
    const uint64_t element = Raster::GetBytesPerVoxel(type);
    if (!mask.Valid() || !image.Valid() || image.GetSize().y < mask.GetSize().y || image.GetSize().z < mask.GetSize().z ||
        image.GetScanLineSize() < uint64_t(mask.GetSize().x) * element)
    {
        Print(LOG_WARNING, "Threshold mask: the image does not cover the mask; the mask is left unchanged");
        return mask;
    }
    const std::string active = database.GetValue<std::string>(database.ScopedKey("activeRenderer"), std::string());
    std::vector<std::pair<std::string, std::string>> entries;
    database.GetStringsWithPrefix(database.ScopedKey("renders::" + active + "::"), entries);
    const std::pair<std::string, std::string>* threshold = nullptr;
    for (const auto& entry : entries)
    {
        const size_t colon = entry.first.rfind(':');
        if (entry.first.substr(colon == std::string::npos ? 0 : colon + 1) == "u_threshold")
        {
            threshold = &entry;
            break;
        }
    }
    float low = 0.0f, high = 0.0f;
    if (threshold == nullptr || !ParseThresholdRange(threshold->second, low, high))
    {
        Print(LOG_WARNING, "Threshold mask: the render \"%s\" has no readable \"u_threshold\"; the mask is left unchanged",
              active.c_str());
        return mask;
    }
    const double scale = type == Raster::R8 ? 255.0 : 65535.0;
    if (type == Raster::R8)
        ApplyThreshold<uint8_t>(mask, image, double(low) * scale, double(high) * scale);
    else
        ApplyThreshold<uint16_t>(mask, image, double(low) * scale, double(high) * scale);
    return mask;
}
