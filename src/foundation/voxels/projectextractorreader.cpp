/*
 * Cuts a box out of a volume project and hands it out block by block, and carries the matching
 * display settings over to another project. The constructor fills the fields that all later calls
 * rely on, and a reader without a project keeps their zero defaults. A read shifts the
 * box-relative offset to a voxel position in the whole volume, fetches the block there, then
 * splits and recombines its channels if a selection asks for it. The colour copy is static and
 * uses no reader state, so its caller passes the channel list itself.
 */
#include "foundation/voxels/projectextractorreader.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"

namespace
{

// Runs of whitespace count as one separator, so no part is ever empty, and a blank text gives an
// empty list.
std::vector<std::string> SplitAtSpaces(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; stream >> part;)
        parts.push_back(part);
    return parts;
}

std::string JoinWithSpaces(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : " ") + part;
    return text;
}

// The sign is tested before the cast, because a negative index would turn into a huge unsigned
// number.
bool Within(int index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

ProjectExtractorReader::ProjectExtractorReader(Core* core)
{
    VoxelProject* volume = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (volume == nullptr)
    {
        Print(LOG_WARNING, "No main volume project: the region-of-interest source is empty.");
        return;
    }
    m_project = volume->GetProjectFile();
    m_hasProject = true;
    m_channelCount = static_cast<int>(m_project.GetChannelCount());
    m_selectedChannelCount = m_channelCount;
    m_voxelSize = m_project.GetVoxelSize();
    m_projectDimensions = m_project.GetProjectDimensions();
    m_frameCount = m_project.GetFrameCount();
    m_pyramidHeight = m_project.GetPyramidHeight();
    m_dataType = m_project.GetDataType();
    // Without a region manager the box keeps its zero size, so GetSize gives zero and ReadBlock
    // returns an empty raster.
    if (const ROIManager* roi = volume->GetROIManager())
    {
        m_roiMin = roi->GetMin();
        m_roiSize = roi->GetROIDimensions();
    }
}

ProjectExtractorReader::~ProjectExtractorReader() = default;

Raster ProjectExtractorReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // GetSize is also zero when a voxel size is not positive, so this check must come before the
    // division below.
    const glm::ivec3 extent = GetSize();
    if (!m_hasProject || extent.x <= 0 || extent.y <= 0 || extent.z <= 0)
        return Raster();
    // The box's first voxel within the volume: the corner is measured from the volume's centre.
    const glm::vec3 r = 1.0f / m_voxelSize;
    const glm::vec3 corner = m_roiMin * r;
    const glm::vec3 volume = m_projectDimensions * r;
    // For a volume 511 voxels wide and a box corner 20 voxels left of the centre, 255.5 - 20 =
    // 235.5 is cut to 235, and offset 5 then reads from 240. The fraction is dropped before the
    // offset is added, so all blocks of a box share one origin.
    const glm::ivec3 start = glm::ivec3(volume * 0.5f + corner) + offset;
    Raster block = GetCustomBlock(m_project, frame, m_pyramidHeight, glm::vec3(start), glm::vec3(size), false);

    const std::vector<int> channels = GetIncludedChannels();
    if (!block.Valid() || channels.empty() || static_cast<int>(channels.size()) == m_channelCount)
        return block;
    std::vector<Raster> extracted;
    // The limit of four matches the cap in GetChannelsCount, so an extracted block agrees with the
    // announced count.
    for (size_t i = 0; i < channels.size() && i < 4; ++i)
        extracted.push_back(block.ExtractChannel(channels[i]));
    return Raster::Combine(extracted);
}

glm::ivec3 ProjectExtractorReader::GetSize() const
{
    // The comparison is written in the negated form so that a NaN voxel size is refused too.
    if (!m_hasProject || !(m_voxelSize.x > 0.0f && m_voxelSize.y > 0.0f && m_voxelSize.z > 0.0f))
        return glm::ivec3(0);
    // A box 10 units long with voxels of 3 units gives 3.33, hence 4 voxels: a partly covered
    // voxel counts as a whole one.
    const glm::vec3 voxels = glm::ceil(m_roiSize / m_voxelSize);
    // Converting an infinite or NaN float to int is undefined, so such sizes must be caught before
    // the cast.
    if (!std::isfinite(voxels.x) || !std::isfinite(voxels.y) || !std::isfinite(voxels.z))
        return glm::ivec3(0);
    return glm::max(glm::ivec3(voxels), glm::ivec3(0));
}

int ProjectExtractorReader::GetFrameCount() const
{
    return m_frameCount;
}

ProjectIO::DataType ProjectExtractorReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels ProjectExtractorReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_selectedChannelCount > 4 ? 4 : m_selectedChannelCount);
}

bool ProjectExtractorReader::HasSupportOfArbitraryReads() const
{
    return true;
}

void ProjectExtractorReader::SetIncludedChannels(const std::vector<int>& channels)
{
    // The whole list is checked before anything is stored, so a refusal leaves both the list and
    // its count untouched.
    for (const int channel : channels)
        if (!Within(channel, static_cast<size_t>(m_channelCount)))
        {
            Print(LOG_WARNING, "Channel selection refused: the project has no channel %d (it has %d).", channel,
                  m_channelCount);
            return;
        }
    m_includedChannels = channels;
    // An empty list undoes a selection and brings back the full channel count. Duplicates are
    // accepted and counted, so {1, 1} gives two.
    m_selectedChannelCount = channels.empty() ? m_channelCount : static_cast<int>(channels.size());
}

void ProjectExtractorReader::CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                                                    std::vector<int>& channels)
{
    if (source == nullptr || channels.empty())
    {
        Print(LOG_WARNING, "No colours copied: %s.", source == nullptr ? "no source project" : "no channels selected");
        return;
    }
    ProjectIO::Project sourceProject = ProjectIO::OpenProject(source->GetProjectFilePath());
    const ProjectIO::DBAccessor from = sourceProject.GetDBAccessor();
    ProjectIO::DBAccessor to = roiProject.GetDBAccessor();

    // The colour switch: one entry per selected channel.
    const std::string switchKey = VoxelProject::ColorSwitchKey(preset);
    const std::vector<int32_t> stored =
        switchKey.empty() ? std::vector<int32_t>() : from.GetValue(from.ScopedKey(switchKey), std::vector<int32_t>());
    if (switchKey.empty())
        Print(LOG_WARNING, "No colour switch copied: there is no shader preset %d.", preset);
    // A source that stores no switch shows every channel by default, and so does the extract
    // without one: nothing is copied, nothing is missing.
    else if (!stored.empty())
    {
        std::vector<int32_t> mapped;
        // With a stored list of 1 0 1 1 and channels {3, 1}, the copy holds 1 0.
        for (const int channel : channels)
        {
            if (Within(channel, stored.size()))
                mapped.push_back(stored[static_cast<size_t>(channel)]);
            else
                Print(LOG_WARNING, "Colour switch: channel %d is not in the source's list of %zu.", channel,
                      stored.size());
        }
        to.SetValue(to.ScopedKey(switchKey), mapped);
    }

    // The current render's values, mapped to the selection.
    RenderSchemes* schemes = source->GetRenderSchemes();
    RenderSchemes::Render* render = schemes != nullptr ? schemes->GetCurrentRender() : nullptr;
    // The colour switch has already been written at this point and stays, even if no render values
    // follow.
    if (render == nullptr)
    {
        Print(LOG_WARNING, "No render values copied: the source has no current render.");
        return;
    }
    const std::string prefix = RenderSchemes::RenderSettingsPrefix(preset, render->GetName());
    const std::map<std::string, std::string> values = render->ToMap();
    auto write = [&to, &prefix](const std::string& name, const std::string& text)
    { to.SetValue(to.ScopedKey(prefix + name), text); };
    // Fetches one channel's component of a named value; on failure it returns false and leaves the
    // output as it was.
    auto component = [&values](const std::string& name, int channel, std::string& out)
    {
        const auto found = values.find(name);
        if (found == values.end())
            return false;
        const std::vector<std::string> parts = SplitAtSpaces(found->second);
        if (!Within(channel, parts.size()))
            return false;
        out = parts[static_cast<size_t>(channel)];
        return true;
    };
    for (const auto& [name, text] : values)
    {
        const std::vector<std::string> parts = SplitAtSpaces(text);
        // Only values of three or four components are treated as per-channel; a single number such
        // as 0.5 is not copied by this loop.
        if (parts.size() != 3 && parts.size() != 4)
            continue;
        // With one channel, the per-channel vectors shrink to values under other names. Names not
        // handled here are not written at all.
        if (channels.size() == 1)
        {
            const int c = channels[0];
            std::string value, low;
            if (name == "u_channelContrasts")
            {
                if (component(name, c, value))
                    write("u_contrast", value);
                else
                    Print(LOG_WARNING, "%s has no component %d: skipped.", name.c_str(), c);
            }
            else if (name == "u_channelThresholdsHigh")
            {
                // The pair is written low first: for channel 1, highs 0.9 0.8 0.7 and lows 0.1 0.2
                // 0.3 give "0.2 0.8". Both must exist, or nothing is written.
                if (component(name, c, value) && component("u_channelThresholdsLow", c, low))
                    write("u_threshold", low + " " + value);
                else
                    Print(LOG_WARNING, "%s: no component %d of it and u_channelThresholdsLow: skipped.",
                          name.c_str(), c);
            }
            else if (name == "u_intensity_rgb")
            {
                // Channel 3 has its intensity in a value of its own, which is taken whole; the
                // other channels index into the rgb value.
                const auto alpha = values.find("u_intensity_alpha");
                if (c == 3 && alpha != values.end())
                    write("u_intensity", alpha->second);
                else if (c != 3 && component(name, c, value))
                    write("u_intensity", value);
                else
                    Print(LOG_WARNING, "%s: no intensity for channel %d: skipped.", name.c_str(), c);
            }
            continue;
        }
        // Starting from a copy keeps the component count and fills the places past the selection:
        // channels {2, 0} turn 0.1 0.2 0.3 into 0.3 0.1 0.3.
        std::vector<std::string> mapped = parts;
        bool complete = true;
        for (size_t j = 0; j < parts.size() && j < channels.size(); ++j)
        {
            // One unmappable channel drops the whole value, so a half-mapped one is never stored:
            // channel 3 in the first place fails on a three-component value.
            if (!Within(channels[j], parts.size()))
            {
                complete = false;
                break;
            }
            mapped[j] = parts[static_cast<size_t>(channels[j])];
        }
        if (complete)
            write(name, JoinWithSpaces(mapped));
        else
            Print(LOG_WARNING, "%s has fewer components than the selected channels need: skipped.", name.c_str());
    }
}

// Each call builds a new reader, so the provider serves the box as it stood at this call.
DataProvider GetProjectExtractorDataProvider(Core* core)
{
    return DataProvider(std::make_shared<ProjectExtractorReader>(core));
}
