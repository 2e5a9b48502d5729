#include "foundation/voxels/hdf5reader.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "foundation/voxels/readerfactory.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

constexpr int MaxResolutionLevels = 8;
constexpr int MaxChannelProbe = 4096;
// Attribute texts are numbers and words; anything longer is not one of ours.
constexpr uint64_t MaxAttributeTextBytes = 1 << 20;
// Scene tables beyond this many rows are not plausible and are skipped, not allocated.
constexpr hsize_t MaxSceneRows = hsize_t(1) << 26;
// No compression the library offers expands its stored bytes by more than this (deflate's
// limit is about 1032): a table announcing more values than its stored bytes could hold,
// such as one never written, is not read.
constexpr hsize_t MaxStoredExpansion = 2048;
constexpr int HistogramBins = 256;

// HDF5 built without its thread-safety option must never be entered by two threads at once,
// whichever file they work on.
std::recursive_mutex& Hdf5LibraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

bool LibraryIsThreadSafe()
{
    static const bool safe = []
    {
        hbool_t threadSafe = 0;
        return H5is_library_threadsafe(&threadSafe) >= 0 && threadSafe != 0;
    }();
    return safe;
}

// Our own code checks every result; the library's error stacks would only clutter the
// console. A thread-safe library keeps the printing setting per thread, so every thread that
// calls it (the workers of a conversion among them) switches it off before its first call.
void QuietLibraryErrors()
{
    thread_local bool quiet = false;
    if (!quiet)
    {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        quiet = true;
    }
}

class LibraryLock
{
public:
    LibraryLock()
    {
        if (!LibraryIsThreadSafe())
            m_lock = std::unique_lock<std::recursive_mutex>(Hdf5LibraryMutex());
        QuietLibraryErrors();
    }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// Closes an HDF5 identifier of one kind when it goes out of scope.
template <herr_t (*Close)(hid_t)> class H5Handle
{
public:
    explicit H5Handle(hid_t id = -1) : m_id(id) {}
    ~H5Handle()
    {
        if (m_id >= 0)
            Close(m_id);
    }
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;
    hid_t get() const { return m_id; }
    bool valid() const { return m_id >= 0; }

private:
    hid_t m_id;
};

using Group = H5Handle<H5Gclose>;
using DataSet = H5Handle<H5Dclose>;
using Space = H5Handle<H5Sclose>;
using Type = H5Handle<H5Tclose>;
using Attribute = H5Handle<H5Aclose>;

hid_t OpenGroup(hid_t owner, const std::string& name)
{
    if (owner < 0)
        return -1;
    return H5Gopen2(owner, name.c_str(), H5P_DEFAULT);
}

hid_t OpenDataSet(hid_t owner, const std::string& name)
{
    if (owner < 0)
        return -1;
    return H5Dopen2(owner, name.c_str(), H5P_DEFAULT);
}

// The text of a string attribute of any shape: an array of one-character strings, a fixed
// string, or variable-length strings; each element ends at its first zero byte. False (and
// an empty text) for a missing attribute or one that holds no text.
bool ReadTextAttribute(hid_t owner, const char* name, std::string& text)
{
    text.clear();
    if (owner < 0 || H5Aexists(owner, name) <= 0)
        return false;
    Attribute attribute(H5Aopen(owner, name, H5P_DEFAULT));
    if (!attribute.valid())
        return false;
    Type type(H5Aget_type(attribute.get()));
    Space space(H5Aget_space(attribute.get()));
    if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING)
        return false;
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points <= 0 || static_cast<uint64_t>(points) > MaxAttributeTextBytes)
        return false;

    if (H5Tis_variable_str(type.get()) > 0)
    {
        std::vector<char*> values(static_cast<size_t>(points), nullptr);
        Type memoryType(H5Tcopy(H5T_C_S1));
        // The library converts no text between character sets: read in the stored one.
        if (!memoryType.valid() || H5Tset_size(memoryType.get(), H5T_VARIABLE) < 0 ||
            H5Tset_cset(memoryType.get(), H5Tget_cset(type.get())) < 0 ||
            H5Aread(attribute.get(), memoryType.get(), values.data()) < 0)
            return false;
        for (char* value : values)
        {
            if (value && text.size() < MaxAttributeTextBytes)
                text.append(value, strnlen(value, MaxAttributeTextBytes - text.size()));
        }
        H5Dvlen_reclaim(memoryType.get(), space.get(), H5P_DEFAULT, values.data());
        return true;
    }

    const size_t width = H5Tget_size(type.get());
    if (width == 0 || width > MaxAttributeTextBytes / static_cast<uint64_t>(points))
        return false;
    // Read in the stored type itself: converting a one-byte string to a terminated C string
    // would leave no room for its character.
    std::vector<char> buffer(width * static_cast<size_t>(points), '\0');
    if (H5Aread(attribute.get(), type.get(), buffer.data()) < 0)
        return false;
    for (hssize_t i = 0; i < points; ++i)
    {
        const char* element = buffer.data() + static_cast<size_t>(i) * width;
        text.append(element, strnlen(element, width));
    }
    return true;
}

// The leading number of a text as the C++ streams read it; 0 when there is none.
template <typename T>
T ParseNumber(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value = 0;
    stream >> value;
    return stream.fail() ? T(0) : value;
}

std::string FirstWord(const std::string& text)
{
    std::istringstream stream(text);
    std::string word;
    stream >> word;
    return word;
}

// The dimensions of a data set's simple space, empty when it has none.
std::vector<hsize_t> Dimensions(hid_t dataSet)
{
    Space space(H5Dget_space(dataSet));
    if (!space.valid())
        return {};
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank <= 0 || rank > 8)
        return {};
    std::vector<hsize_t> dims(static_cast<size_t>(rank));
    if (H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) < 0)
        return {};
    return dims;
}

// All values of a table of `columns` columns, read as the memory type; false when the data
// set is missing, has another shape or cannot be read.
template <typename T>
bool ReadTable(hid_t owner, const char* name, hsize_t columns, hid_t memoryType, std::vector<T>& values,
               hsize_t& rows)
{
    values.clear();
    rows = 0;
    DataSet dataSet(OpenDataSet(owner, name));
    if (!dataSet.valid())
        return false;
    const std::vector<hsize_t> dims = Dimensions(dataSet.get());
    if (dims.size() != 2 || dims[1] != columns || dims[0] > MaxSceneRows)
        return false;
    if (dims[0] == 0)
        return true;
    const hsize_t bytes = dims[0] * columns * H5Tget_size(memoryType);
    const hsize_t stored = H5Dget_storage_size(dataSet.get());
    if (bytes / MaxStoredExpansion >= stored)
    {
        Print(LOG_WARNING, "The scene table %s announces %llu rows but stores only %llu bytes; it is skipped.", name,
              static_cast<unsigned long long>(dims[0]), static_cast<unsigned long long>(stored));
        return false;
    }
    rows = dims[0];
    values.resize(static_cast<size_t>(rows * columns));
    if (H5Dread(dataSet.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    {
        values.clear();
        rows = 0;
        return false;
    }
    return true;
}

hid_t MemoryTypeOf(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT16:
        return H5T_NATIVE_USHORT;
    case ProjectIO::UINT32:
        return H5T_NATIVE_UINT32;
    case ProjectIO::FLOAT:
        return H5T_NATIVE_FLOAT;
    default:
        return H5T_NATIVE_UCHAR;
    }
}

std::string LevelName(int level)
{
    return "ResolutionLevel " + std::to_string(level);
}

std::string FramePath(int frame, int channel)
{
    return "TimePoint " + std::to_string(frame) + "/Channel " + std::to_string(channel);
}

} // namespace

HDF5Reader::HDF5Reader() = default;

HDF5Reader::~HDF5Reader()
{
    LibraryLock lock;
    if (m_infoGroup >= 0)
        H5Gclose(m_infoGroup);
    if (m_dataSetGroup >= 0)
        H5Gclose(m_dataSetGroup);
    if (m_fileId >= 0)
        H5Fclose(m_fileId);
}

namespace
{

[[noreturn]] void RefuseImaris(const std::string& reason)
{
    throw std::invalid_argument(reason);
}

// The element type of a voxel data set, or the reason it is not read.
ProjectIO::DataType VoxelType(hid_t data, const std::string& name)
{
    Type type(H5Dget_type(data));
    const H5T_class_t typeClass = type.valid() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    const size_t size = type.valid() ? H5Tget_size(type.get()) : 0;
    // The format's voxels are unsigned; read as unsigned, signed ones would lose their
    // negative values to the library's conversion.
    if (typeClass == H5T_INTEGER && H5Tget_sign(type.get()) == H5T_SGN_2)
        RefuseImaris("the data set " + name + " holds signed " + std::to_string(size * 8) +
                     "-bit integers (unsigned integers and floats are read)");
    if (typeClass == H5T_INTEGER && size == 1)
        return ProjectIO::UINT8;
    if (typeClass == H5T_INTEGER && size == 2)
        return ProjectIO::UINT16;
    if (typeClass == H5T_INTEGER && size == 4)
        return ProjectIO::UINT32;
    if (typeClass == H5T_FLOAT)
    {
        // Wider floats are converted by the library as they are read.
        LVASSERT(size == 4, "Only 32b floats supported");
        return ProjectIO::FLOAT;
    }
    if (typeClass == H5T_INTEGER)
        RefuseImaris("the data set " + name + " holds " + std::to_string(size * 8) +
                     "-bit integers (8, 16 and 32 bits are read)");
    RefuseImaris("the data set " + name + " holds values of HDF5 type class " + std::to_string(int(typeClass)) +
                 " (integers and floats are read)");
}

// The names of the filters an Imaris file may name, by their registered number.
std::string FilterName(H5Z_filter_t id)
{
    switch (id)
    {
    case H5Z_FILTER_DEFLATE:
        return "deflate";
    case H5Z_FILTER_SHUFFLE:
        return "shuffle";
    case H5Z_FILTER_FLETCHER32:
        return "Fletcher-32";
    case H5Z_FILTER_SZIP:
        return "szip";
    case 307:
        return "bzip2";
    case 32001:
        return "Blosc";
    case 32004:
        return "LZ4";
    case 32008:
        return "bitshuffle";
    case 32015:
        return "Zstandard";
    default:
        return "";
    }
}

// A data set whose filter this library cannot load would read as nothing at all: the file is
// refused naming the filter. The library looks for filter plugins itself (HDF5_PLUGIN_PATH, or
// its own plugin folder, where Debian's hdf5-filter-plugin puts LZ4 and bzip2).
void RefuseMissingFilters(hid_t data, const std::string& name)
{
    H5Handle<H5Pclose> creation(H5Dget_create_plist(data));
    const int filters = creation.valid() ? H5Pget_nfilters(creation.get()) : 0;
    for (int i = 0; i < filters; ++i)
    {
        unsigned flags = 0;
        size_t values = 0;
        char stored[128] = {};
        unsigned config = 0;
        const H5Z_filter_t id =
            H5Pget_filter2(creation.get(), static_cast<unsigned>(i), &flags, &values, nullptr, sizeof(stored), stored,
                           &config);
        if (id < 0 || H5Zfilter_avail(id) > 0)
            continue;
        std::string known = FilterName(id);
        if (known.empty())
            known = strnlen(stored, sizeof(stored)) != 0 ? std::string(stored, strnlen(stored, sizeof(stored)))
                                                         : std::string("not known here");
        RefuseImaris("the data set " + name + " is compressed with the HDF5 filter " + std::to_string(id) + " (" +
                     known + "), which this HDF5 library cannot load (its plugin is not installed: Debian's "
                     "hdf5-filter-plugin holds LZ4 and bzip2; HDF5_PLUGIN_PATH names other folders)");
    }
}

} // namespace

void HDF5Reader::OpenFile(std::string path)
{
    LibraryLock lock;
    H5open();
    // The headers we were built with must match the library loaded.
    H5check();
    const std::string native = SB::FileSystem::GetNativePathString(std::filesystem::path(path));
    m_fileId = H5Fopen(native.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    LVASSERT(-1 != m_fileId, "Can not open file!");
    if (m_fileId < 0)
        RefuseImaris("it does not open as an HDF5 file");

    m_dataSetGroup = OpenGroup(m_fileId, "DataSet");
    m_infoGroup = OpenGroup(m_fileId, "DataSetInfo");

    // What makes an Imaris file: its size attributes and a full-resolution level. The size is
    // DataSetInfo/Image's X, Y, Z; the format's description also puts it in each channel group
    // of the full resolution as ImageSizeX, Y, Z, and files written to that description alone
    // (the vendor's minimal file) give it only there.
    Group image(OpenGroup(m_infoGroup, "Image"));
    Group firstChannel(OpenGroup(m_dataSetGroup, LevelName(0) + "/" + FramePath(0, 0)));
    const char* const sizeNames[3] = {"X", "Y", "Z"};
    std::string sizeTexts[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        std::string where = "DataSetInfo/Image";
        std::string name = sizeNames[axis];
        if (!ReadTextAttribute(image.get(), sizeNames[axis], sizeTexts[axis]))
        {
            where = "DataSet/" + LevelName(0) + "/" + FramePath(0, 0);
            name = std::string("ImageSize") + sizeNames[axis];
            if (!ReadTextAttribute(firstChannel.get(), name.c_str(), sizeTexts[axis]))
                RefuseImaris(std::string("it is not an Imaris file: the attribute ") + sizeNames[axis] +
                             " of DataSetInfo/Image (the volume's size) is missing, and so is " + name + " of " +
                             where);
        }
        try
        {
            m_size[axis] = std::stoi(sizeTexts[axis]);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range("the attribute " + name + " of " + where + " (\"" + sizeTexts[axis] +
                                    "\") is out of range");
        }
        catch (const std::invalid_argument&)
        {
            RefuseImaris("the attribute " + name + " of " + where + " (\"" + sizeTexts[axis] + "\") is no number");
        }
        m_sizeAsFloats[axis] = ParseNumber<float>(sizeTexts[axis]);
    }

    m_resolutionLayers = 0;
    while (m_resolutionLayers < MaxResolutionLevels)
    {
        Group level(OpenGroup(m_dataSetGroup, LevelName(m_resolutionLayers)));
        if (!level.valid())
            break;
        ++m_resolutionLayers;
    }
    Group level0(OpenGroup(m_dataSetGroup, LevelName(0)));
    if (!level0.valid())
        RefuseImaris("it is not an Imaris file: the group DataSet/" + LevelName(0) + " is missing");

    Group timeInfo(OpenGroup(m_infoGroup, "TimeInfo"));
    std::string text;
    if (ReadTextAttribute(timeInfo.get(), "FileTimePoints", text))
    {
        m_frameCount = ParseNumber<int>(text);
    }
    else
    {
        // Without the attribute the time points present under the full-resolution level count.
        m_frameCount = 0;
        while (H5Lexists(level0.get(), ("TimePoint " + std::to_string(m_frameCount)).c_str(), H5P_DEFAULT) > 0)
            ++m_frameCount;
    }
    m_frameCount = std::max(m_frameCount, 0);

    m_fileChannelCount = 0;
    {
        Group time0(OpenGroup(level0.get(), "TimePoint 0"));
        while (time0.valid() && m_fileChannelCount < MaxChannelProbe &&
               H5Lexists(time0.get(), ("Channel " + std::to_string(m_fileChannelCount)).c_str(), H5P_DEFAULT) > 0)
            ++m_fileChannelCount;
    }
    m_channelCount = m_includedChannels.empty() ? m_fileChannelCount : static_cast<int>(m_includedChannels.size());

    // Every full-resolution data set must open, and all hold one type: a damaged one would
    // convert as zeros, and reading the others through another one's type would clip them.
    bool typed = false;
    for (int t = 0; t < m_frameCount; ++t)
    {
        for (int c = 0; c < m_fileChannelCount; ++c)
        {
            const std::string name = "DataSet/" + LevelName(0) + "/" + FramePath(t, c) + "/Data";
            if (H5Lexists(level0.get(), ("TimePoint " + std::to_string(t)).c_str(), H5P_DEFAULT) <= 0)
                RefuseImaris("the time point group DataSet/" + LevelName(0) + "/TimePoint " + std::to_string(t) +
                             " is missing (the file announces " + std::to_string(m_frameCount) + " time points)");
            DataSet data(OpenDataSet(level0.get(), FramePath(t, c) + "/Data"));
            if (!data.valid())
                RefuseImaris("the data set " + name + " does not open (missing or damaged)");
            RefuseMissingFilters(data.get(), name);
            const ProjectIO::DataType type = VoxelType(data.get(), name);
            if (!typed)
            {
                m_dataType = type;
                typed = true;
            }
            else if (type != m_dataType)
            {
                RefuseImaris("the data set " + name + " holds another voxel type than " + "DataSet/" + LevelName(0) +
                             "/" + FramePath(0, 0) + "/Data");
            }
        }
    }
    if (!typed)
        RefuseImaris("it holds no voxel data set under DataSet/" + LevelName(0) + "/TimePoint 0");

    glm::vec3 extMin(0.0f);
    glm::vec3 extMax(0.0f);
    for (int axis = 0; axis < 3; ++axis)
    {
        ReadTextAttribute(image.get(), ("ExtMin" + std::to_string(axis)).c_str(), text);
        extMin[axis] = ParseNumber<float>(text);
        ReadTextAttribute(image.get(), ("ExtMax" + std::to_string(axis)).c_str(), text);
        extMax[axis] = ParseNumber<float>(text);
    }
    ReadTextAttribute(image.get(), "Unit", text);
    m_unit = FirstWord(text);
    m_originOffset = -extMin;
    m_voxelSize = (extMax - extMin) / m_sizeAsFloats;
    if (m_unit == "um")
        m_unit = "\xB5m";
}

ProjectIO::Channels HDF5Reader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(std::clamp(m_channelCount, 0, 4));
}

void HDF5Reader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    m_channelCount = channels.empty() ? m_fileChannelCount : static_cast<int>(channels.size());
}

std::vector<int> HDF5Reader::SelectedChannels() const
{
    std::vector<int> channels = m_includedChannels;
    if (channels.empty())
    {
        for (int c = 0; c < m_fileChannelCount; ++c)
            channels.push_back(c);
    }
    return channels;
}

Raster HDF5Reader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return ReadBlock(offset, size, frame, 0);
}

Raster HDF5Reader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level)
{
    const int resolutionLayer = level;
    const int resolutionLayers = m_resolutionLayers;
    LVASSERT(resolutionLayer >= 0 && resolutionLayer < resolutionLayers, "Wrong resolution layer");

    std::vector<int> channels = SelectedChannels();
    if (channels.size() > 4)
        channels.resize(4);
    std::vector<Raster> parts;
    for (int channel : channels)
    {
        parts.push_back(ReadBlockOfChannel(offset, size, frame, channel, level));
        // A channel that could not be read makes the whole box unreadable: zeros in its place
        // would convert as if they were the file's.
        if (!parts.back().Valid())
            return Raster();
    }
    switch (parts.size())
    {
    case 0:
        return ReadBlockOfChannel(offset, size, frame, -1, level);
    case 1:
        return parts[0];
    case 2:
        return Raster::Combine(parts[0], parts[1]);
    case 3:
        return Raster::Combine(parts[0], parts[1], parts[2]);
    default:
        return Raster::Combine(parts[0], parts[1], parts[2], parts[3]);
    }
}

Raster HDF5Reader::ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, int level)
{
    Raster raster =
        Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel), size);
    if (!raster.Valid() || frame < 0 || frame >= m_frameCount || channel < 0 || level < 0 ||
        level >= m_resolutionLayers)
        return raster;

    const uint64_t bytesPerVoxel = raster.GetBytesPerVoxel();
    int64_t low[3] = {0, 0, 0};
    hsize_t count[3] = {0, 0, 0}; // x, y, z
    std::vector<uint8_t> packed;
    {
        LibraryLock lock;
        Group levelGroup(OpenGroup(m_dataSetGroup, LevelName(level)));
        DataSet data(OpenDataSet(levelGroup.get(), FramePath(frame, channel) + "/Data"));
        if (!data.valid() && level == 0 && channel < m_fileChannelCount)
        {
            // The open checked every full-resolution data set: one that fails now is as
            // unreadable as a block that fails.
            Print(LOG_ERROR, "The Imaris data set DataSet/%s/%s/Data does not open.", LevelName(level).c_str(),
                  FramePath(frame, channel).c_str());
            return Raster();
        }
        if (!data.valid())
        {
            // A data set the file should have (a coarser level's, damaged or missing) reads as
            // zero; that is said once per file, not for every block.
            if (channel < m_fileChannelCount && !m_warnedUnreadable.exchange(true))
                Print(LOG_WARNING, "The Imaris data set DataSet/%s/%s/Data does not open; its blocks read as zero.",
                      LevelName(level).c_str(), FramePath(frame, channel).c_str());
            return raster;
        }
        const std::vector<hsize_t> dims = Dimensions(data.get()); // z, y, x
        if (dims.size() != 3)
            return raster;
        // The part of the box inside the data set; the rest of the raster stays zero.
        for (int axis = 0; axis < 3; ++axis)
        {
            const int64_t extent = static_cast<int64_t>(std::min<hsize_t>(dims[2 - axis], INT32_MAX));
            const int64_t lo = std::max<int64_t>(offset[axis], 0);
            const int64_t hi = std::min<int64_t>(static_cast<int64_t>(offset[axis]) + size[axis], extent);
            if (hi <= lo)
                return raster;
            low[axis] = lo;
            count[axis] = static_cast<hsize_t>(hi - lo);
        }
        const hsize_t memoryDims[3] = {count[2], count[1], count[0]};
        const hsize_t start[3] = {static_cast<hsize_t>(low[2]), static_cast<hsize_t>(low[1]),
                                  static_cast<hsize_t>(low[0])};
        Space fileSpace(H5Dget_space(data.get()));
        Space memorySpace(H5Screate_simple(3, memoryDims, nullptr));
        if (!fileSpace.valid() || !memorySpace.valid() ||
            H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, memoryDims, nullptr) < 0)
            return raster;
        packed.resize(static_cast<size_t>(count[0] * count[1] * count[2] * bytesPerVoxel));
        if (H5Dread(data.get(), MemoryTypeOf(m_dataType), memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
                    packed.data()) < 0)
        {
            // A damaged chunk or a filter that fails: the box is not read, never zeros.
            Print(LOG_ERROR, "A block of the Imaris data set DataSet/%s/%s/Data could not be read.",
                  LevelName(level).c_str(), FramePath(frame, channel).c_str());
            return Raster();
        }
    }

    const size_t rowBytes = static_cast<size_t>(count[0] * bytesPerVoxel);
    const size_t xOffset = static_cast<size_t>((low[0] - offset.x) * static_cast<int64_t>(bytesPerVoxel));
    for (hsize_t z = 0; z < count[2]; ++z)
    {
        for (hsize_t y = 0; y < count[1]; ++y)
        {
            uint8_t* target = raster.GetScanLinePtr(static_cast<int>(low[1] - offset.y + static_cast<int64_t>(y)),
                                                    static_cast<int>(low[2] - offset.z + static_cast<int64_t>(z)));
            std::memcpy(target + xOffset, packed.data() + (z * count[1] + y) * rowBytes, rowBytes);
        }
    }
    return raster;
}

std::vector<std::string> HDF5Reader::GetChannelNames()
{
    LibraryLock lock;
    std::vector<std::string> names;
    for (int c : SelectedChannels())
    {
        // Labels count from 1, the groups of the file from 0.
        Group channel(OpenGroup(m_infoGroup, "Channel " + std::to_string(c)));
        std::string name;
        ReadTextAttribute(channel.get(), "Name", name);
        names.push_back("Channel " + std::to_string(c + 1) + ": " + name);
    }
    return names;
}

float HDF5Reader::GetDataRangeUsage()
{
    LibraryLock lock;
    Group level0(OpenGroup(m_dataSetGroup, LevelName(0)));
    int highest = 0;
    const std::vector<int> channels = SelectedChannels();
    for (int t = 0; t < m_frameCount && level0.valid(); ++t)
    {
        for (int c : channels)
        {
            DataSet histogram(OpenDataSet(level0.get(), FramePath(t, c) + "/Histogram"));
            if (!histogram.valid())
                continue;
            const std::vector<hsize_t> dims = Dimensions(histogram.get());
            // A histogram of another length is not one we can read bin for bin.
            if (dims.size() != 1 || dims[0] != HistogramBins)
                continue;
            int bins[HistogramBins] = {};
            if (H5Dread(histogram.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, bins) < 0)
                continue;
            for (int bin = HistogramBins - 1; bin > highest; --bin)
            {
                if (bins[bin] > 0)
                {
                    highest = bin;
                    break;
                }
            }
        }
    }
    return static_cast<float>(highest) * 0.003921569f;
}

std::vector<std::vector<glm::vec3>> HDF5Reader::GetCounts()
{
    LibraryLock lock;
    std::vector<std::vector<glm::vec3>> sets;
    Group content(OpenGroup(m_fileId, "Scene/Content"));
    for (int i = 0; content.valid(); ++i)
    {
        Group points(OpenGroup(content.get(), "Points" + std::to_string(i)));
        if (!points.valid())
            break;
        std::vector<float> values;
        hsize_t rows = 0;
        if (!ReadTable(points.get(), "CoordsXYZR", 4, H5T_NATIVE_FLOAT, values, rows))
            continue;
        std::vector<glm::vec3> spots;
        spots.reserve(static_cast<size_t>(rows));
        for (hsize_t r = 0; r < rows; ++r)
            spots.push_back(glm::vec3(values[r * 4], values[r * 4 + 1], values[r * 4 + 2]) + m_originOffset);
        sets.push_back(std::move(spots));
    }
    return sets;
}

SWCP::Graph HDF5Reader::GetSWCGraph()
{
    LibraryLock lock;
    SWCP::Graph graph;
    Group content(OpenGroup(m_fileId, "Scene/Content"));
    for (int i = 0; content.valid(); ++i)
    {
        Group filaments(OpenGroup(content.get(), "Filaments" + std::to_string(i)));
        if (!filaments.valid())
            break;
        Group graphs(OpenGroup(filaments.get(), "Graphs"));
        std::vector<float> vertices;
        std::vector<int64_t> segments;
        hsize_t vertexCount = 0;
        hsize_t segmentCount = 0;
        if (!graphs.valid() || !ReadTable(graphs.get(), "Vertices", 5, H5T_NATIVE_FLOAT, vertices, vertexCount) ||
            !ReadTable(graphs.get(), "Segments", 2, H5T_NATIVE_INT64, segments, segmentCount))
            continue;
        // Every set numbers its vertices from 0; ids continue after the sets before it so that
        // one set's segments never reach into another's vertices.
        const int64_t base = static_cast<int64_t>(graph.vertices.size());
        for (hsize_t r = 0; r < vertexCount; ++r)
        {
            SWCP::Vertex vertex;
            vertex.id = base + static_cast<int64_t>(r);
            vertex.x = static_cast<double>(vertices[r * 5] + m_originOffset.x);
            vertex.y = static_cast<double>(vertices[r * 5 + 1] + m_originOffset.y);
            vertex.z = static_cast<double>(vertices[r * 5 + 2] + m_originOffset.z);
            vertex.radius = vertices[r * 5 + 3];
            graph.vertices.push_back(vertex);
        }
        const int64_t rows = static_cast<int64_t>(vertexCount);
        for (hsize_t s = 0; s < segmentCount; ++s)
        {
            const int64_t parent = segments[s * 2];
            const int64_t child = segments[s * 2 + 1];
            if (parent < 0 || parent >= rows || child < 0 || child >= rows)
                continue;
            graph.edges.push_back(SWCP::Edge{base + parent, base + child});
        }
    }
    return graph;
}

ReaderOpeners HDF5ReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path)
    {
        auto reader = std::make_shared<HDF5Reader>();
        reader->OpenFile(path);
        return IReaderPtr(reader);
    };
    return openers;
}
