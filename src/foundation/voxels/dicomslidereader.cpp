// The DICOM reader's whole slide images (see dicomreader.h and dicomslideplan.h): the tiles the
// plan places, each decoded on its own when a box of the slide needs it.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/voxels/dicomreader.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

// Serves boxes of voxels from a whole slide image without decoding the whole slide. OpenSlide
// takes a finished plan, decodes one tile to learn the sample type, fills in the reader's
// description and leaves the result in m_slide. ReadSlideBlock then finds the tiles a box touches,
// decodes them one by one and copies the overlapping part of each into the raster. GetChannelNames
// and SetIncludedChannels work on the slide's optical paths and fall back to IReader while m_slide
// is empty. The list of included channels and the channel count in the description have to agree,
// since block reads use both.
struct DICOMReader::Slide
{
    // The plan, its tiles' files counted in m_infos.
    DICOMSlidePlan plan;
    // The samples of a tile (3 for RGB, else 1), and the bytes of one as the reader stores it.
    int tileSamples = 1;
    // 2 when the trial tile decodes as UINT16, else 1.
    int sampleBytes = 1;
    // A place without a tile: the value of each of a tile's samples.
    std::vector<uint16_t> background;
};

// Needs m_infos filled in the order of plan.files. Each throw comes before the first member is
// changed, so a refused slide leaves the reader's description and m_slide as they were.
void DICOMReader::OpenSlide(DICOMSlidePlan plan)
{
    // The plan counts files among the facts it was given; the reader keeps the image's own.
    std::map<int32_t, int32_t> own;
    // Inverts plan.files: with files {4, 7}, a tile of file 7 becomes one of file 1, an index into
    // m_infos. A negative file marks a place without a tile and stays as it is.
    for (size_t k = 0; k < plan.files.size(); ++k)
        own[int32_t(plan.files[k])] = int32_t(k);
    for (DICOMSlideTile& tile : plan.tiles)
        if (tile.file >= 0)
            tile.file = own[tile.file];
    // The trial decode below reads from m_infos.front(), so it needs a frame that belongs to file
    // 0.
    const auto first = std::find_if(plan.tiles.begin(), plan.tiles.end(),
                                    [](const DICOMSlideTile& tile) { return tile.file == 0; });
    if (first == plan.tiles.end())
        throw std::runtime_error("its whole slide image places none of its tiles");

    auto slide = std::make_shared<Slide>();
    slide->tileSamples = plan.samples == 3 ? 3 : 1;
    const Description tile = DecodeTile(m_infos.front(), first->frame);
    // Owns the decoded buffer, so that it is also freed when the check below throws.
    const std::unique_ptr<uint8_t[]> data(tile.m_pData);
    // Block reads compute their offsets from the plan's tile size and sample count, so a tile of
    // another shape would be read at wrong places. Float is refused because samples are kept as
    // one or two bytes.
    if (tile.m_channels != slide->tileSamples || tile.m_width != plan.tileColumns || tile.m_height != plan.tileRows ||
        tile.m_dataType == ProjectIO::FLOAT)
        throw std::runtime_error("its tile (frame " + std::to_string(first->frame + 1) + ") decodes as " +
                                 std::to_string(tile.m_width) + " x " + std::to_string(tile.m_height) + " of " +
                                 std::to_string(tile.m_channels) + " channel(s), not as a tile of " +
                                 std::to_string(plan.tileColumns) + " x " + std::to_string(plan.tileRows) + " of " +
                                 std::to_string(slide->tileSamples) + " sample(s)");
    slide->sampleBytes = tile.m_dataType == ProjectIO::UINT16 ? 2 : 1;
    slide->background.assign(size_t(slide->tileSamples), 0);
    if (plan.backgroundGiven)
        slide->background = DICOMSlideBackground(plan.background, slide->tileSamples, tile.m_bitDepth);

    m_includedChannels.clear();
    // Grey slides start with their first paths, four at most: six paths give 0, 1, 2, 3. For RGB
    // the condition fails at once and the list stays empty.
    for (int c = 0; slide->tileSamples == 1 && c < int(plan.channels.size()) && c < 4; ++c)
        m_includedChannels.push_back(c);
    m_description = Description();
    m_description.m_dataType = tile.m_dataType;
    m_description.m_bitDepth = tile.m_bitDepth;
    m_description.m_width = plan.columns;
    m_description.m_height = plan.rows;
    m_description.m_depth = int(plan.planes.size());
    m_description.m_channels = slide->tileSamples == 3 ? 3 : int(m_includedChannels.size());
    m_description.m_colorchannels = uint16_t(m_description.m_channels);
    {
        std::lock_guard<std::mutex> lock(m_geometryMutex);
        m_voxelSize = plan.voxelSize;
        m_spacingSeen = true;
        m_sliceSpacing = 0;
    }
    // Has to come before the plan is moved away below.
    Print(LOG_INFO,
          "DICOM file %s is a whole slide image: %d x %d pixels of %g x %g mm in %d x %d tiles of %d x %d, %zu focal "
          "plane(s), %zu optical path(s)",
          m_infos.front().m_strFileName.c_str(), plan.columns, plan.rows, double(plan.voxelSize.x),
          double(plan.voxelSize.y), plan.across, plan.down, plan.tileColumns, plan.tileRows, plan.planes.size(),
          plan.channels.size());
    slide->plan = std::move(plan);
    // Set last, so m_slide only ever receives a completely filled Slide.
    m_slide = std::move(slide);
}

// The raster has the full size asked for, even where the box leaves the slide. A box without
// voxels or a tile that can't be used gives an empty Raster; a std::logic_error from decoding is
// thrown on.
Raster DICOMReader::ReadSlideBlock(glm::ivec3 offset, glm::ivec3 size)
{
    // This copy keeps the slide alive for the whole read, even if m_slide is replaced meanwhile.
    const std::shared_ptr<const Slide> held = m_slide;
    const Slide& slide = *held;
    const DICOMSlidePlan& plan = slide.plan;
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
    {
        LVASSERT(false, "A box of (%d, %d, %d) voxels of the whole slide image holds none", size.x, size.y, size.z);
        return Raster();
    }
    // The part of the box inside the slide; the rest (a block of the project's grid reaching past
    // it) stays zero.
    const glm::ivec3 from = glm::max(offset, glm::ivec3(0));
    // The sum is taken in 64 bits, since at + count may exceed an int before it is cut to the
    // extent.
    const auto end = [](int at, int count, int64_t extent) { return int(std::min<int64_t>(int64_t(at) + count, extent)); };
    // Exclusive end: on a slide of 1000 columns, a box at 900 of width 256 gets from.x = 900 and
    // to.x = 1000, and its last 156 columns stay zero.
    const glm::ivec3 to(end(offset.x, size.x, plan.columns), end(offset.y, size.y, plan.rows),
                        end(offset.z, size.z, int64_t(plan.planes.size())));
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(m_description.m_dataType),
        static_cast<ProjectIO::Channels>(m_description.m_channels));
    Raster raster = Raster::ConstructEmpty(type, size);
    const size_t sampleBytes = size_t(slide.sampleBytes);
    const size_t voxelBytes = raster.GetBytesPerVoxel();
    // The channels read: the RGB samples of one path, or one path's grey samples each.
    const std::vector<int> paths = slide.tileSamples == 3 ? std::vector<int>{0} : m_includedChannels;
    // Equals voxelBytes for RGB or a single grey path. Three grey paths of 16 bits give 2 here
    // against 6 bytes per voxel.
    const size_t copied = sampleBytes * size_t(slide.tileSamples); // a tile's bytes of one channel's voxel

    // Places without a tile take the background (zero already when it is 0).
    if (plan.empty > 0 && std::any_of(slide.background.begin(), slide.background.end(), [](uint16_t v) { return v != 0; }))
    {
        std::vector<uint8_t> voxel(voxelBytes);
        for (size_t c = 0; c < voxelBytes / sampleBytes; ++c)
        {
            const uint16_t value = slide.background[slide.tileSamples == 3 ? c : 0];
            std::memcpy(voxel.data() + c * sampleBytes, &value, sampleBytes); // little-endian: the low byte first
        }
        // Fills the whole clipped box, also where tiles exist; their pixels overwrite it
        // afterwards, so this has to run before the tile loop.
        for (int z = from.z; z < to.z; ++z)
            for (int y = from.y; y < to.y; ++y)
            {
                uint8_t* row = raster.GetScanLinePtr(y - offset.y, z - offset.z) + size_t(from.x - offset.x) * voxelBytes;
                for (int x = from.x; x < to.x; ++x, row += voxelBytes)
                    std::memcpy(row, voxel.data(), voxelBytes);
            }
    }

    // Must precede the divisions, which round toward zero: a box ending at to.x = -500 would still
    // select tile column 0 and then copy a negative length.
    if (glm::any(glm::lessThanEqual(to, from)))
        return raster;
    // Both ends are inclusive, hence the - 1: with tiles 512 wide, to.x = 1024 ends in column 1
    // and to.x = 1025 in column 2.
    const int firstColumn = from.x / plan.tileColumns, lastColumn = (to.x - 1) / plan.tileColumns;
    const int firstRow = from.y / plan.tileRows, lastRow = (to.y - 1) / plan.tileRows;
    for (int z = from.z - offset.z; z < to.z - offset.z; ++z)
        for (int tileRow = firstRow; tileRow <= lastRow; ++tileRow)
            for (int tileColumn = firstColumn; tileColumn <= lastColumn; ++tileColumn)
                for (size_t c = 0; c < paths.size(); ++c)
                {
                    // paths[c] picks the optical path, while c is its position in the voxel: with
                    // included channels {2, 0}, path 2 lands in channel 0.
                    const DICOMSlideTile& place = plan.Tile(offset.z + z, paths[c], tileRow, tileColumn);
                    if (place.file < 0)
                        continue;
                    const DICOMFileInfo& info = m_infos[size_t(place.file)];
                    Description tile;
                    try
                    {
                        tile = DecodeTile(info, place.frame);
                    }
                    catch (const std::logic_error& failure)
                    {
                        // The JPEG 2000 decoder's errors go to the caller as they are, naming the file.
                        throw std::logic_error(info.m_strFileName + ": " + failure.what());
                    }
                    catch (const std::exception& failure)
                    {
                        // One failed tile discards the whole block, so no partly filled raster is
                        // returned. std::logic_error has to be caught before this handler, being a
                        // std::exception itself.
                        LVASSERT(false, "Error while reading tile %d of DICOM file %s: %s", place.frame + 1,
                                 info.m_strFileName.c_str(), failure.what());
                        return Raster();
                    }
                    const std::unique_ptr<uint8_t[]> data(tile.m_pData);
                    // Only one tile was checked on opening, so each is checked again before its
                    // bytes are addressed by the plan's sizes.
                    if (tile.m_width != plan.tileColumns || tile.m_height != plan.tileRows ||
                        tile.m_channels != slide.tileSamples || tile.m_dataType != m_description.m_dataType)
                    {
                        LVASSERT(false,
                                 "Tile %d of DICOM file %s decodes as %d x %d of %d channel(s), not as the slide's "
                                 "tiles of %d x %d",
                                 place.frame + 1, info.m_strFileName.c_str(), tile.m_width, tile.m_height,
                                 tile.m_channels, plan.tileColumns, plan.tileRows);
                        return Raster();
                    }
                    // The part of the tile inside the box and the Total Pixel Matrix.
                    const int x0 = std::max(from.x, tileColumn * plan.tileColumns);
                    // Cuts the padding of edge tiles: on 1000 columns with tiles of 512, the
                    // second tile reaches to 1024 but is copied only up to 1000.
                    const int x1 = std::min(to.x, (tileColumn + 1) * plan.tileColumns);
                    const int y0 = std::max(from.y, tileRow * plan.tileRows);
                    const int y1 = std::min(to.y, (tileRow + 1) * plan.tileRows);
                    const size_t tileStride = size_t(plan.tileColumns) * copied;
                    for (int y = y0; y < y1; ++y)
                    {
                        const uint8_t* source = data.get() + size_t(y - tileRow * plan.tileRows) * tileStride +
                                                size_t(x0 - tileColumn * plan.tileColumns) * copied;
                        uint8_t* target = raster.GetScanLinePtr(y - offset.y, z) + size_t(x0 - offset.x) * voxelBytes +
                                          c * sampleBytes;
                        // When a tile's samples fill the voxel, a row is copied in one piece;
                        // otherwise each sample is placed voxel by voxel, leaving the other
                        // channels untouched.
                        if (copied == voxelBytes)
                            std::memcpy(target, source, size_t(x1 - x0) * copied);
                        else
                            for (int x = x0; x < x1; ++x, source += copied, target += voxelBytes)
                                std::memcpy(target, source, copied);
                    }
                }
    return raster;
}

// Names every path of the plan, not just the included ones, so a name's index is the number
// SetIncludedChannels takes.
std::vector<std::string> DICOMReader::GetChannelNames()
{
    const std::shared_ptr<const Slide> slide = m_slide;
    if (!slide || slide->tileSamples == 3)
        return IReader::GetChannelNames();
    std::vector<std::string> names;
    for (size_t c = 0; c < slide->plan.channels.size(); ++c)
    {
        const std::string& description = slide->plan.channelDescriptions[c];
        names.push_back(!description.empty() ? description : "Optical path " + slide->plan.channels[c]);
    }
    return names;
}

// For a slide, an unusable list is ignored without a message and the previous choice stays: RGB
// slides, empty lists, more than four entries or a path out of range. Order and repeats are kept
// as given.
void DICOMReader::SetIncludedChannels(const std::vector<int>& channels)
{
    const std::shared_ptr<const Slide> slide = m_slide;
    if (!slide)
    {
        IReader::SetIncludedChannels(channels);
        return;
    }
    const int paths = int(slide->plan.channels.size());
    if (slide->tileSamples == 3 || channels.empty() || channels.size() > 4 ||
        std::any_of(channels.begin(), channels.end(), [&](int c) { return c < 0 || c >= paths; }))
        return;
    // These three change together: ReadSlideBlock sizes its voxels by m_channels but writes one
    // sample per entry of m_includedChannels, so a longer list would write past the voxel.
    m_includedChannels = channels;
    m_description.m_channels = int(channels.size());
    m_description.m_colorchannels = uint16_t(channels.size());
}
