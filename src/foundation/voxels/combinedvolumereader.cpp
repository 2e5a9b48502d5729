#include "foundation/voxels/combinedvolumereader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/mat4x4.hpp>

#include "core/core.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/octreedriver.h"
#include "projectfileio/projectio.h"
#include "projects/usercoordinateframetransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"

// One of the two projects as the reader samples it. The driver is declared after the project
// and the placement it is bound to, so that it goes first.
struct CombinedVolumeReader::Source
{
    ProjectIO::Project project;
    UserCoordinateFrameTransformation placement;
    glm::mat4 sceneToModel{1.0f};
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    glm::vec3 voxelSize{1.0f};
    int channels = 0;
    int frames = 0;
    ProjectIO::DataType type = ProjectIO::UINT8;
    // The box's extent in whole voxels.
    glm::ivec3 voxelExtent{0};
    OctreeDriver driver;

    // The voxel of the box that holds the model position; false outside. The box is [min, max)
    // on each axis, so its lower face holds the first plane of voxels. Positions within a
    // thousandth of a voxel of a voxel boundary count as on it, so that rounding in the
    // placement's inverse does not move a grid point that lies on a boundary (the box's lower
    // face, for one) into the neighbouring voxel or out of the box.
    bool VoxelAt(const glm::vec3& model, glm::ivec3& voxel) const
    {
        glm::vec3 p = (model - boundsMin) / voxelSize;
        const glm::vec3 nearest = glm::round(p);
        for (int a = 0; a < 3; ++a)
            if (std::abs(p[a] - nearest[a]) < 1.0e-3f)
                p[a] = nearest[a];
        const glm::vec3 floor = glm::floor(p);
        if (!glm::all(glm::greaterThanEqual(floor, glm::vec3(0.0f))) ||
            !glm::all(glm::lessThan(floor, glm::vec3(voxelExtent))))
            return false;
        voxel = glm::ivec3(floor);
        return true;
    }
};

namespace
{

// The sample written in the element type at the address; integers rounded to the nearest
// whole number and held within the type's range.
void Store(double sample, ProjectIO::DataType type, uint8_t* element)
{
    auto whole = [sample](double top) { return std::clamp(std::nearbyint(sample), 0.0, top); };
    switch (type)
    {
    case ProjectIO::UINT8:
        element[0] = static_cast<uint8_t>(whole(255.0));
        break;
    case ProjectIO::UINT16:
    {
        const auto v = static_cast<uint16_t>(whole(65535.0));
        std::memcpy(element, &v, 2);
        break;
    }
    case ProjectIO::UINT32:
    {
        const auto v = static_cast<uint32_t>(whole(4294967295.0));
        std::memcpy(element, &v, 4);
        break;
    }
    case ProjectIO::HALF_FLOAT:
    {
        const uint16_t v = glm::packHalf1x16(static_cast<float>(sample));
        std::memcpy(element, &v, 2);
        break;
    }
    case ProjectIO::FLOAT:
    {
        const auto v = static_cast<float>(sample);
        std::memcpy(element, &v, 4);
        break;
    }
    }
}

uint64_t ElementBytes(ProjectIO::DataType type)
{
    return type == ProjectIO::UINT8 ? 1 : (type == ProjectIO::UINT16 || type == ProjectIO::HALF_FLOAT) ? 2 : 4;
}

} // namespace

CombinedVolumeReader::CombinedVolumeReader(Core* core)
    : m_sceneMin(FLT_MAX, FLT_MAX, FLT_MAX), m_sceneMax(-FLT_MAX, -FLT_MAX, -FLT_MAX)
{
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    VoxelProject* attached = core != nullptr ? core->GetAttachedProject() : nullptr;
    if (main == nullptr || attached == nullptr)
        return;
    m_main = std::make_unique<Source>();
    m_attached = std::make_unique<Source>();
    const std::pair<VoxelProject*, Source*> pairs[2] = {{main, m_main.get()}, {attached, m_attached.get()}};
    for (const auto& [volume, source] : pairs)
    {
        source->project = ProjectIO::OpenProject(volume->GetProjectFilePath());
        source->placement = volume->GetProjectTransformation();
        source->channels = static_cast<int>(source->project.GetChannelCount());
        source->frames = source->project.GetFrameCount();
        source->type = source->project.GetDataType();
        source->voxelSize = source->project.GetVoxelSize();
        source->driver.Init(source->project, &source->placement, nullptr, nullptr, core, false);
        const ITransformation::Box box = source->placement.GetBoundingBox();
        const glm::mat4 model = source->placement.GetTransform();
        for (int corner = 0; corner < 8; ++corner)
        {
            const glm::vec3 local((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                                  (corner & 4) ? box.max.z : box.min.z);
            const glm::vec3 scene(model * glm::vec4(local, 1.0f));
            m_sceneMin = glm::min(m_sceneMin, scene);
            m_sceneMax = glm::max(m_sceneMax, scene);
        }
        // The box's diagonal measured in the project's voxels.
        const glm::vec3 diagonal = (box.max - box.min) / source->voxelSize;
        const float n = glm::length(diagonal);
        if (std::isfinite(n))
            m_sampleMagnitude = std::max(m_sampleMagnitude, n);
        source->sceneToModel = glm::inverse(model);
        source->boundsMin = box.min;
        source->boundsMax = box.max;
        source->voxelExtent = glm::ivec3(glm::round((box.max - box.min) / source->voxelSize));
    }
    const int channels = m_main->channels + m_attached->channels;
    if (channels > 4)
    {
        Print(LOG_WARNING, "The combined volume would have %d channels; at most 4 can be combined.", channels);
        return;
    }
    const glm::vec3 extent = glm::abs(m_sceneMax - m_sceneMin);
    const float length = glm::length(extent);
    if (!(length > 0.0f) || !std::isfinite(length) || !(m_sampleMagnitude > 0.0f))
    {
        Print(LOG_WARNING, "The combined volume has no extent.");
        return;
    }
    m_direction = extent / length;
    m_usable = true;
    m_step = glm::vec3(length / m_sampleMagnitude);
}

CombinedVolumeReader::~CombinedVolumeReader()
{
    // The attached project's driver and project go first, then the main project's.
    m_attached.reset();
    m_main.reset();
}

Raster CombinedVolumeReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    if (!m_usable || size.x <= 0 || size.y <= 0 || size.z <= 0 || frame < 0)
        return Raster();
    const ProjectIO::DataType type = GetDataType();
    const ProjectIO::Channels channels = GetChannelsCount();
    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(type, channels), size);
    if (!result.Valid())
        return result;
    const uint64_t elementBytes = ElementBytes(type);
    const uint64_t voxelBytes = elementBytes * static_cast<uint64_t>(channels);
    Source* const sources[2] = {m_main.get(), m_attached.get()};
    // Each source's last block: a row of voxels crosses a block in many steps.
    OctreeDriver::SampleBlock lastBlocks[2];
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = result.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                const glm::vec3 scene = m_sceneMin + glm::vec3(offset + glm::ivec3(x, y, z)) * m_step;
                uint64_t channel = 0;
                for (int s = 0; s < 2; ++s)
                {
                    Source* const source = sources[s];
                    const glm::vec3 model(source->sceneToModel * glm::vec4(scene, 1.0f));
                    glm::ivec3 voxel(0);
                    const bool inside = source->VoxelAt(model, voxel);
                    // Frames past a project's end show its last frame.
                    const int sourceFrame = std::min(frame, source->frames - 1);
                    // The voxel's centre, measured from the volume's centre as the driver takes it.
                    const glm::vec3 position = glm::vec3(voxel) + 0.5f - glm::vec3(source->voxelExtent) * 0.5f;
                    for (int c = 0; c < source->channels; ++c, ++channel)
                    {
                        if (!inside || sourceFrame < 0)
                            continue;
                        const double sample = source->driver.GetSampleAtPosition(sourceFrame, c, position, lastBlocks[s]);
                        Store(sample, type, row + static_cast<uint64_t>(x) * voxelBytes + channel * elementBytes);
                    }
                }
            }
        }
    return result;
}

glm::ivec3 CombinedVolumeReader::GetSize() const
{
    if (!m_usable)
        return glm::ivec3(0);
    // Truncated; a count a rounding error short of a whole number (16 sqrt(3) / sqrt(3) in
    // floats) is that number, or the last plane of an exactly covered box would be lost.
    const glm::vec3 points = m_sampleMagnitude * m_direction;
    const glm::vec3 nearest = glm::round(points);
    const glm::vec3 counts = glm::mix(glm::floor(points), nearest,
                                      glm::lessThan(glm::abs(points - nearest), glm::vec3(1.0e-3f)));
    return glm::ivec3(counts);
}

int CombinedVolumeReader::GetFrameCount() const
{
    return m_main != nullptr ? std::max(m_main->frames, m_attached->frames) : 0;
}

ProjectIO::DataType CombinedVolumeReader::GetDataType() const
{
    return m_main != nullptr ? std::max(m_main->type, m_attached->type) : ProjectIO::UINT8;
}

ProjectIO::Channels CombinedVolumeReader::GetChannelsCount() const
{
    return m_main != nullptr ? static_cast<ProjectIO::Channels>(m_main->channels + m_attached->channels)
                             : static_cast<ProjectIO::Channels>(0);
}

bool CombinedVolumeReader::HasSupportOfArbitraryReads() const
{
    return false;
}

float CombinedVolumeReader::GetSampleMagnitude() const
{
    return m_sampleMagnitude;
}

void CombinedVolumeReader::SetSampleMagnitude(float magnitude)
{
    if (!std::isfinite(magnitude) || !(magnitude > 0.0f))
    {
        Print(LOG_WARNING, "Sample magnitude %g refused: it must be a finite number above 0.", double(magnitude));
        return;
    }
    m_sampleMagnitude = magnitude;
    if (m_usable)
        m_step = glm::vec3(glm::length(glm::abs(m_sceneMax - m_sceneMin)) / magnitude);
}

DataProvider GetCombinedDataProvider(Core* core)
{
    return DataProvider(std::make_shared<CombinedVolumeReader>(core));
}
