/*
 * Opens an Olympus image file through a replaceable library backend, keeps a table of its first
 * area, and turns requests for a box of voxels into rasters with interleaved channels. OpenFile
 * obtains the handles and lets AreaReader fill the Description; the size, type and channel getters
 * answer from that table without calling the library. ReadBlock fetches the group and area again,
 * asks FrameAxes how to address each slice, and copies the image bodies into their channel
 * positions. CloseAccessor and AreaReader take no lock themselves: their callers already hold the
 * library mutex.
 */
#include "foundation/voxels/olympusreader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <glm/vector_relational.hpp>

#include "foundation/voxels/olympuslibrary.h"
#include "misc/textconversion.h"
#include "foundation/voxels/vendorbackend.h"
#include "sbframework/sblog.h"

namespace
{

using OlympusHandle = OlympusLibrary::Handle;

// No property of an area has anywhere near this many values.
constexpr int kMaxValues = 65536;

// The backend of a build without the library: no file opens.
class MissingOlympusLibrary : public OlympusLibrary
{
public:
    int Initialize(int) override { return 0; }
    void Terminate() override {}
    int GetAccessor(const std::u16string&, OlympusHandle* accessor) override
    {
        // OpenFile calls GetAccessor before anything else on a file, so the reason is logged here
        // and the other stubs fail silently.
        Print(LOG_ERROR, "Cannot open the file: the Olympus image-data access library is not available in this build.");
        *accessor = nullptr;
        // Zero means success throughout this interface. A nonzero result with a null accessor
        // makes OpenFile return false.
        return 1;
    }
    int Connect(OlympusHandle) override { return 1; }
    int Disconnect(OlympusHandle) override { return 1; }
    int ReleaseAccessor(OlympusHandle*) override { return 1; }
    int Open(OlympusHandle, const std::u16string&, int, OlympusHandle* file) override
    {
        *file = nullptr;
        return 1;
    }
    int Close(OlympusHandle, OlympusHandle) override { return 1; }
    int GetNumOfGroups(OlympusHandle, OlympusHandle, int*) override { return 1; }
    int GetGroup(OlympusHandle, OlympusHandle, int, OlympusHandle*) override { return 1; }
    int ReleaseGroup(OlympusHandle, OlympusHandle) override { return 1; }
    int GetNumOfLevels(OlympusHandle, OlympusHandle, int*) override { return 1; }
    int GetNumOfArea(OlympusHandle, OlympusHandle, int, int*) override { return 1; }
    int GetArea(OlympusHandle, OlympusHandle, int, int, OlympusHandle*) override { return 1; }
    int ReleaseArea(OlympusHandle, OlympusHandle) override { return 1; }
    int GetAreaProperty(OlympusHandle, OlympusHandle, const std::u16string&, const std::vector<OlympusKey>&,
                        OlympusHandle*) override
    {
        return 1;
    }
    int GetPropertyValue(OlympusHandle, OlympusHandle, const std::u16string&, OlympusValue*, int, int*) override
    {
        return 1;
    }
    int ReleaseProperty(OlympusHandle, OlympusHandle) override { return 1; }
    int GetLUT(OlympusHandle, OlympusHandle, const std::u16string&, int32_t*, int32_t*, int32_t*, int, int*) override
    {
        return 1;
    }
    int GetImage(OlympusHandle, OlympusHandle, const std::u16string&, const OlympusFrameAxis*, int,
                 OlympusHandle*) override
    {
        return 1;
    }
    int GetImageBody(OlympusHandle, OlympusHandle, const OlympusRect&, uint8_t*, uint64_t, uint64_t*) override
    {
        return 1;
    }
    int ReleaseImage(OlympusHandle, OlympusHandle) override { return 1; }
};

VendorBackend<OlympusLibrary, MissingOlympusLibrary>& OlympusBackend()
{
    // Built on first use, so an install or a lookup made during static initialisation still finds
    // a constructed backend.
    static VendorBackend<OlympusLibrary, MissingOlympusLibrary> backend;
    return backend;
}

// Every call into the library, from every reader, is made under this lock.
std::mutex& OlympusLibraryMutex()
{
    // Not recursive: a function that runs with the lock held, such as CloseAccessor, would
    // deadlock if it locked again.
    static std::mutex mutex;
    return mutex;
}

struct Axis
{
    double start = 0.0, end = 0.0, step = 0.0;
    // Number of positions along the axis; 0 when the library gives no size or a negative one.
    int maxSize = 0;
};

} // namespace

// The defaults describe an area of which nothing could be read, and the getters work on them, so a
// reader can be queried before any file is open.
struct OlympusReader::Description
{
    int width = 0;
    int height = 0;
    std::map<std::u16string, Axis> axes;
    // Runs parallel to imageChannels: entry i of both belongs to the same enabled channel.
    std::vector<std::u16string> enabled;
    // Per enabled channel, its image channel ids; per image channel id, its name and depth.
    std::vector<std::vector<std::u16string>> imageChannels;
    std::map<std::u16string, std::u16string> names;
    std::map<std::u16string, int> depths;
    // One entry per region whose type could be read, so positions here need not match the
    // library's region list.
    std::vector<std::u16string> regionTypes;

    // The axis's size, or `absent` when the table lacks it.
    int Size(const char16_t* name, int absent) const
    {
        // An axis that is listed with size 0 returns 0, not `absent`, which is why callers wanting
        // a count also clamp the result to at least 1.
        const auto found = axes.find(name);
        return found == axes.end() ? absent : found->second.maxSize;
    }
    // True even for a listed axis of size 0, unlike the Size() != 0 tests at the end of FrameAxes.
    bool Has(const char16_t* name) const { return axes.count(name) != 0; }
    bool HasRegion(std::initializer_list<const char16_t*> types) const
    {
        for (const std::u16string& type : regionTypes)
            for (const char16_t* wanted : types)
                if (type == wanted)
                    return true;
        return false;
    }
    // The first image channel of the first enabled channel sets the sample depth for the whole
    // file. Without one the result is 0, which GetDataType maps to FLOAT.
    int FirstDepth() const
    {
        if (imageChannels.empty() || imageChannels.front().empty())
            return 0;
        const auto found = depths.find(imageChannels.front().front());
        return found == depths.end() ? 0 : found->second;
    }

    // The frame axes of an image of lambda index k, slice z and frame t.
    std::vector<OlympusFrameAxis> FrameAxes(int k, int z, int t) const
    {
        using A = OlympusFrameAxis;
        const bool zStack = Has(u"ZSTACK");
        const bool timeLapse = Has(u"TIMELAPSE");
        // The first matching rule wins, so an area holding both a point and a line region is
        // addressed by time alone.
        if (HasRegion({u"PointROI", u"MultiPointROI"}))
            return {{A::Time, t}};
        if (HasRegion({u"MappingROI"}))
            return zStack ? std::vector<A>{{A::Z, z}, {A::Time, t}} : std::vector<A>{{A::Time, t}};
        // A line region with a lambda axis, or with neither z nor time, must fall through to the
        // general rule below.
        if (HasRegion({u"LineROI", u"FreeLineROI"}) && !Has(u"LAMBDA") && (zStack || timeLapse))
        {
            std::vector<A> axesOut;
            if (zStack)
                axesOut.push_back({A::Z, z});
            if (timeLapse)
                axesOut.push_back({A::Time, t});
            return axesOut;
        }
        // Every other area, line regions with a lambda axis or with neither a z nor a time
        // axis included: the axes the area has.
        std::vector<A> axesOut;
        // Axes are added in the order lambda, z, time. With LAMBDA 32, no ZSTACK and TIMELAPSE 5,
        // the call (3, 0, 2) gives lambda 3 and time 2.
        if (Size(u"LAMBDA", 0) != 0)
            axesOut.push_back({A::Lambda, k});
        if (Size(u"ZSTACK", 0) != 0)
            axesOut.push_back({A::Z, z});
        if (Size(u"TIMELAPSE", 0) != 0)
            axesOut.push_back({A::Time, t});
        // An area with none of the three axes is still addressed by time, so the list handed to
        // GetImage is not empty.
        if (Size(u"ZSTACK", 0) == 0 && Size(u"TIMELAPSE", 0) == 0 && axesOut.empty())
            axesOut.push_back({A::Time, t});
        return axesOut;
    }
};

namespace
{

// Reads the properties of one area. REQUIRES: the library lock is held.
class AreaReader
{
public:
    // Borrows the library and both handles; the caller releases the area after the reader is done.
    AreaReader(OlympusLibrary& library, OlympusHandle accessor, OlympusHandle area)
        : m_library(library), m_accessor(accessor), m_area(area)
    {
    }

    // The values of one value name of a property; empty on any failure or an implausible count.
    std::vector<OlympusValue> Values(const std::u16string& property, const std::vector<OlympusKey>& keys,
                                     const std::u16string& name, bool* failed = nullptr)
    {
        std::vector<OlympusValue> values;
        OlympusHandle handle = nullptr;
        // Set before the first call so that every early exit reports failure; only a successful
        // fill clears it. A count of zero therefore reports failure too.
        if (failed)
            *failed = true;
        if (m_library.GetAreaProperty(m_accessor, m_area, property, keys, &handle) != 0 || !handle)
            return values;
        int count = 0;
        // The first call passes no buffer and only asks for the count. A count of 65536 is
        // accepted; 65537 is refused before anything is allocated.
        if (m_library.GetPropertyValue(m_accessor, handle, name, nullptr, 0, &count) == 0 && count > 0 &&
            count <= kMaxValues)
        {
            values.resize(size_t(count));
            int filled = 0;
            if (m_library.GetPropertyValue(m_accessor, handle, name, values.data(), count, &filled) == 0)
            {
                // The second call may report another count than the first. Of 10 announced, 7
                // filled keeps 7, and 12 filled keeps 10, the size of the buffer.
                values.resize(size_t(std::clamp(filled, 0, count)));
                if (failed)
                    *failed = false;
            }
            else
                values.clear();
        }
        // Reached on success and on failure alike once the property handle exists.
        m_library.ReleaseProperty(m_accessor, handle);
        return values;
    }

    std::vector<std::u16string> Texts(const std::u16string& property, const std::vector<OlympusKey>& keys,
                                      const std::u16string& name, bool* failed = nullptr)
    {
        std::vector<std::u16string> texts;
        for (const OlympusValue& value : Values(property, keys, name, failed))
            texts.push_back(value.text);
        return texts;
    }

    // Appends to the description's lists, so it needs a fresh one, as OpenFile provides. A
    // property that cannot be read leaves its default and does not stop the rest.
    void Describe(OlympusReader::Description& description)
    {
        const std::vector<OlympusValue> size = Values(u"ImageSize", {}, u"size");
        if (!size.empty())
        {
            // One value carries both extents: width in its first integer, height in its second.
            // Negative extents become 0, which OpenFile reports as no image.
            description.width = std::max(size.front().integer, 0);
            description.height = std::max(size.front().second, 0);
        }
        for (const std::u16string& name : Texts(u"Axes", {}, u"axisName"))
        {
            const std::vector<OlympusKey> key = {{u"axisName", name}};
            Axis axis;
            // Fetches one floating-point value of this axis, 0.0 when it is missing. The size
            // below is an integer value and is read separately.
            const auto number = [&](const char16_t* value)
            {
                const std::vector<OlympusValue> values = Values(u"AxisInfo", key, value);
                return values.empty() ? 0.0 : values.front().number;
            };
            axis.start = number(u"start");
            axis.end = number(u"end");
            axis.step = number(u"step");
            const std::vector<OlympusValue> maxSize = Values(u"AxisInfo", key, u"maxSize");
            axis.maxSize = maxSize.empty() ? 0 : std::max(maxSize.front().integer, 0);
            description.axes[name] = axis;
        }
        description.enabled = Texts(u"EnabledChannelIdList", {}, u"id");
        for (const std::u16string& id : description.enabled)
        {
            bool failed = false;
            std::vector<std::u16string> images = Texts(u"ImageChannelIdList", {{u"channelId", id}}, u"id", &failed);
            // A channel without a list of its own is its only image channel.
            if (failed || images.empty())
                images = {id};
            for (const std::u16string& image : images)
            {
                const std::vector<OlympusKey> key = {{u"channelId", image}};
                const std::vector<std::u16string> name = Texts(u"ChannelInfo", key, u"name");
                // An entry is stored even when the name is missing, so GetChannelNames returns an
                // empty string for that channel.
                description.names[image] = name.empty() ? std::u16string() : name.front();
                const std::vector<OlympusValue> depth = Values(u"ChannelInfo", key, u"depth");
                // Bytes per sample, as GetDataType reads it: 1, 2 and 4 are the integer types. A
                // missing depth is stored as 0.
                description.depths[image] = depth.empty() ? 0 : depth.front().integer;
            }
            // Exactly one list per enabled id, which keeps the indices aligned with `enabled` and
            // with the channel numbers ReadBlock selects by.
            description.imageChannels.push_back(images);
        }
        for (const std::u16string& id : Texts(u"ImagingROIList", {}, u"id"))
        {
            const std::vector<std::u16string> type = Texts(u"ImagingROIInfo", {{u"roiId", id}}, u"type");
            if (!type.empty())
                description.regionTypes.push_back(type.front());
        }
    }

private:
    OlympusLibrary& m_library;
    OlympusHandle m_accessor;
    OlympusHandle m_area;
};

std::u16string ToUtf16(const std::string& utf8)
{
    std::u16string out;
    for (wchar_t c : StringToWString(utf8))
    {
        // Where wchar_t has 32 bits, a code point above 0xFFFF needs a surrogate pair: 0x1F600
        // leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00. Where it has 16 bits, the
        // units arrive already split and pass through unchanged.
        const auto code = static_cast<uint32_t>(c);
        if (code >= 0x10000)
        {
            out += char16_t(0xD800 + ((code - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        else
            out += char16_t(code);
    }
    return out;
}

} // namespace

OlympusLibrary::~OlympusLibrary() = default;

std::shared_ptr<OlympusLibrary> GetOlympusLibrary()
{
    // The returned pointer shares ownership, so a reader keeps its library alive even if another
    // one is installed later.
    return OlympusBackend().Get();
}

void InstallOlympusLibrary(std::shared_ptr<OlympusLibrary> library)
{
    OlympusBackend().Install(std::move(library), READER_FORMAT_OLYMPUS, OlympusReaderOpeners());
}

// The constructor and destructor change it under the library lock, so the first and last reader
// are told apart reliably across threads.
int OlympusReader::s_instanceCount = 0;

OlympusReader::OlympusReader() : m_library(GetOlympusLibrary()), m_description(std::make_unique<Description>())
{
    std::lock_guard<std::mutex> lock(OlympusLibraryMutex());
    // With readers A and then B, only A's constructor initialises; whichever of the two is
    // destroyed last terminates.
    if (s_instanceCount++ == 0)
        m_library->Initialize(0);
}

OlympusReader::~OlympusReader()
{
    std::lock_guard<std::mutex> lock(OlympusLibraryMutex());
    // Must come before Terminate, since closing the file and releasing the accessor are themselves
    // library calls.
    CloseAccessor();
    if (--s_instanceCount == 0)
        m_library->Terminate();
}

// REQUIRES: the library lock is held. Null handles are skipped and the others are nulled
// afterwards, so repeated calls and calls after a partial open do nothing extra.
void OlympusReader::CloseAccessor()
{
    // The file is closed through the accessor, so this has to happen before the accessor is
    // disconnected and released.
    if (m_file)
        m_library->Close(m_accessor, m_file);
    m_file = nullptr;
    if (m_accessor)
    {
        m_library->Disconnect(m_accessor);
        m_library->ReleaseAccessor(&m_accessor);
    }
    m_accessor = nullptr;
}

bool OlympusReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(OlympusLibraryMutex());
    // The earlier file goes first, and the table is reset with it, so a failed open leaves no size
    // or channels of the old file behind.
    CloseAccessor();
    *m_description = Description();
    const std::u16string wide = ToUtf16(path);
    if (m_library->GetAccessor(wide, &m_accessor) != 0 || !m_accessor)
    {
        m_accessor = nullptr;
        return false;
    }
    m_library->Connect(m_accessor);
    if (m_library->Open(m_accessor, wide, 0, &m_file) != 0 || !m_file)
    {
        Print(LOG_ERROR, "The Olympus library could not open %s.", path.c_str());
        m_file = nullptr;
        // No file was opened, so this only disconnects and releases the accessor.
        CloseAccessor();
        return false;
    }
    // The first area: group 0, level 0, area 0.
    OlympusHandle group = nullptr;
    OlympusHandle area = nullptr;
    if (m_library->GetGroup(m_accessor, m_file, 0, &group) == 0 && group)
    {
        if (m_library->GetArea(m_accessor, group, 0, 0, &area) == 0 && area)
        {
            // Copies all that is needed into the description, which lets the area and group be
            // released at once; ReadBlock fetches them again.
            AreaReader(*m_library, m_accessor, area).Describe(*m_description);
            m_library->ReleaseArea(m_accessor, area);
        }
        m_library->ReleaseGroup(m_accessor, group);
    }
    // The area handle is already released here and is only tested for null. A file that opened but
    // describes no image is logged and still counts as open.
    if (!area || m_description->width <= 0 || m_description->height <= 0)
        Print(LOG_ERROR, "The Olympus file %s describes no image.", path.c_str());
    return true;
}

glm::ivec3 OlympusReader::GetSize() const
{
    // A missing or zero-sized z axis counts as one slice: a 512 x 512 area without ZSTACK gives
    // (512, 512, 1). Width and height may be 0.
    return glm::ivec3(m_description->width, m_description->height, std::max(m_description->Size(u"ZSTACK", 1), 1));
}

int OlympusReader::GetFrameCount() const
{
    return std::max(m_description->Size(u"TIMELAPSE", 1), 1);
}

ProjectIO::DataType OlympusReader::GetDataType() const
{
    // The type fixes the sample size ReadBlock expects, so a body of other-sized samples fails its
    // byte check there.
    switch (m_description->FirstDepth())
    {
    case 1:
        return ProjectIO::UINT8;
    case 2:
        return ProjectIO::UINT16;
    case 4:
        return ProjectIO::UINT32;
    default:
        return ProjectIO::FLOAT;
    }
}

ProjectIO::Channels OlympusReader::GetChannelsCount() const
{
    // A selection replaces the number of enabled channels, and both are capped at four: six
    // enabled channels give 4, a selection of two gives 2.
    const int count = m_channelCountOverride > 0 ? m_channelCountOverride
                                                 : static_cast<int>(m_description->enabled.size());
    return static_cast<ProjectIO::Channels>(std::min(count, 4));
}

bool OlympusReader::HasSupportOfArbitraryReads() const
{
    return true;
}

std::vector<std::string> OlympusReader::GetChannelNames()
{
    std::vector<std::string> names;
    // Lists every enabled channel, whatever the current selection and even beyond the four that
    // can be read at once.
    for (const std::vector<std::u16string>& images : m_description->imageChannels)
    {
        std::string name;
        // The enabled channel is named by its first image channel; each unit's low byte.
        if (!images.empty())
            for (char16_t c : m_description->names[images.front()])
                name += char(c & 0xFF);
        names.push_back(name);
    }
    return names;
}

void OlympusReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    // An empty selection sets the override to 0, which brings back the count of enabled channels.
    m_channelCountOverride = static_cast<int>(channels.size());
}

Raster OlympusReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    const Description& d = *m_description;
    const int c = static_cast<int>(GetChannelsCount());
    // An empty or negative box, or a reader without a file, gives an invalid raster. A box
    // starting past the image's edge passes and is clipped below.
    if (!m_file || c <= 0 || glm::any(glm::lessThan(size, glm::ivec3(1))) ||
        glm::any(glm::lessThan(offset, glm::ivec3(0))))
        return Raster();
    // Without a selection every enabled channel is read, at most four.
    std::vector<int> selected = GetIncludedChannels();
    if (selected.empty())
        for (int l = 0; l < c; ++l)
            selected.push_back(l);
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), static_cast<ProjectIO::Channels>(c)), size);
    const uint64_t B = raster.GetBytesPerVoxel();
    // Bytes of one sample: three 16-bit channels have B = 6 and c = 3, so s = 2.
    const uint64_t s = B / uint64_t(c);
    // Clips the box to the image. With width 1000, offset 900 and size 256, 100 columns are read;
    // offset 1200 gives a negative remainder, clamped to 0.
    const int width = std::clamp(d.width - offset.x, 0, size.x);
    const int height = std::clamp(d.height - offset.y, 0, size.y);
    if (width == 0 || height == 0)
        return raster;
    const int lambdas = std::max(d.Size(u"LAMBDA", 1), 1);
    const int depth = std::max(d.Size(u"ZSTACK", 1), 1);
    // Widened before multiplying, so a large rectangle does not overflow int.
    const uint64_t bodyBytes = uint64_t(width) * uint64_t(height) * s;
    std::vector<uint8_t> body;

    // Held until the return, because the group, area and image handles are used throughout; other
    // readers wait for the whole block.
    std::lock_guard<std::mutex> lock(OlympusLibraryMutex());
    OlympusHandle group = nullptr;
    OlympusHandle area = nullptr;
    if (m_library->GetGroup(m_accessor, m_file, 0, &group) != 0 || !group)
        return Raster();
    bool ok = m_library->GetArea(m_accessor, group, 0, 0, &area) == 0 && area;
    // Every loop also tests `ok`, so a failed body ends the reading but still reaches the releases
    // at the end.
    for (int k = 0; ok && k < lambdas; ++k)
        for (int z = offset.z; ok && z < depth && z < offset.z + size.z; ++z)
        {
            const std::vector<OlympusFrameAxis> axes = d.FrameAxes(k, z, frame);
            // Position within the voxel, counted separately from the channel index l: with
            // channels 0 and 2 selected, channel 2 is written at position 1.
            int n = 0;
            for (int l = 0; ok && l < static_cast<int>(d.imageChannels.size()) && n < c; ++l)
            {
                if (std::find(selected.begin(), selected.end(), l) == selected.end())
                    continue;
                for (const std::u16string& id : d.imageChannels[size_t(l)])
                {
                    OlympusHandle image = nullptr;
                    // An image that cannot be fetched is skipped, not treated as an error: its
                    // samples stay as the raster was constructed, and later channels keep their
                    // positions.
                    if (m_library->GetImage(m_accessor, area, id, axes.data(), int(axes.size()), &image) != 0 || !image)
                        continue;
                    const OlympusRect rectangle{offset.x, offset.y, width, height};
                    uint64_t announced = 0;
                    // Without a buffer the call only announces the body's size, which is checked
                    // before any pixel is fetched.
                    const int sized = m_library->GetImageBody(m_accessor, image, rectangle, nullptr, 0, &announced);
                    // The body must hold exactly the rectangle's samples of one channel.
                    if (sized != 0 || announced != bodyBytes)
                    {
                        Print(LOG_ERROR, "Olympus image body of %llu bytes for a %d x %d rectangle of %llu-byte samples "
                                         "(result %d).",
                              static_cast<unsigned long long>(announced), width, height,
                              static_cast<unsigned long long>(s), sized);
                        // Recorded rather than returned, because the image handle must still be
                        // released below.
                        ok = false;
                    }
                    uint64_t filled = 0;
                    if (ok)
                    {
                        body.assign(bodyBytes, 0);
                        const int result =
                            m_library->GetImageBody(m_accessor, image, rectangle, body.data(), bodyBytes, &filled);
                        if (result != 0 || filled != bodyBytes)
                        {
                            Print(LOG_ERROR, "Error:GetImageBody: error code: %d", result);
                            ok = false;
                        }
                    }
                    // Comes before the break, so the image is released after a failure as well.
                    m_library->ReleaseImage(m_accessor, image);
                    if (!ok)
                        break;
                    for (int r = 0; r < height; ++r)
                    {
                        // z counts slices of the file, while the raster's slices start at the
                        // box's offset.
                        uint8_t* row = raster.GetScanLinePtr(r, z - offset.z);
                        const uint8_t* from = body.data() + uint64_t(r) * uint64_t(width) * s;
                        for (int x = 0; x < width; ++x)
                            std::memcpy(row + uint64_t(x) * B + uint64_t(n) * s, from + uint64_t(x) * s, s);
                    }
                }
                ++n;
            }
        }
    // Null when GetArea failed; the group was obtained and is released either way.
    if (area)
        m_library->ReleaseArea(m_accessor, area);
    m_library->ReleaseGroup(m_accessor, group);
    // One failed body discards the whole block, so a caller does not receive a partly filled
    // raster as a valid one.
    return ok ? raster : Raster();
}

ReaderOpeners OlympusReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path)
    {
        auto reader = std::make_shared<OlympusReader>();
        // The reader is returned even if the open fails. It then has no file, reports a size of 0
        // x 0 x 1, and its ReadBlock gives an invalid raster.
        reader->OpenFile(path);
        return IReaderPtr(reader);
    };
    return openers;
}
