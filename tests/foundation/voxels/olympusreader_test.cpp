// The Olympus reader through a scripted library backend: areas described by their properties
// (image size, axes, enabled and image channels, regions of interest), images whose values
// name their channel and frame position. The frame axes each image is asked with, the channel
// positions of a selection, clipping, the checks of image bodies, the serialised library and
// its lifetime, and a conversion equal to the served voxels.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "foundation/voxels/olympuslibrary.h"
#include "foundation/voxels/olympusreader.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vendortesthelpers.h"

namespace
{

using Handle = OlympusLibrary::Handle;

// One enabled channel of a scripted area. An image id must belong to a single channel, because
// Depth and Lookup take an id and search the channels for it.
struct FakeChannel
{
    std::u16string id;
    std::vector<std::u16string> images; // empty: the channel has no image-channel list
    std::u16string name;
    // Bytes per sample. Voxels can be served for at most 4, since GetImageBody copies the sample
    // out of a uint32_t; the test with depth 8 therefore opens the file without reading a block.
    int depth = 2;
};

// The library hands out raw pointers to these areas as group and area handles, so the vector that
// holds them must stay unchanged while a reader has the file open.
struct FakeArea
{
    int width = 11, height = 6;
    // Axis name and number of positions, in the order in which the Axes property lists them.
    std::vector<std::pair<std::u16string, int>> axes;
    std::vector<FakeChannel> channels;
    // Region types by position. Lookup names them roi0, roi1 and so on, and finds the type again
    // from the last character of the id: for roi1, '1' - '0' gives regions[1].
    std::vector<std::u16string> regions;
    int salt = 0; // makes the images of other areas differ
};

// The served value of one image sample.
uint32_t Sample(const FakeArea& area, const std::u16string& image, const std::vector<OlympusFrameAxis>& axes, int x, int y)
{
    // A kind missing from the request counts as position 0, so a request without a Z axis gets the
    // values of slice 0. Any kind other than Z and Time lands in k.
    int z = 0, t = 0, k = 0;
    for (const OlympusFrameAxis& axis : axes)
        (axis.kind == OlympusFrameAxis::Z ? z : axis.kind == OlympusFrameAxis::Time ? t : k) = int(axis.index);
    // The last character of the image id tells channels apart, so ids within an area must differ
    // there: c3a and c3b do. Time and lambda share one number, t * 10 + k, so time 1 with lambda 3
    // gives 13; this stays unique while k is below 10.
    return ConversionTest::Noise(x, y, z, int(image.back()) + area.salt, t * 10 + k);
}

// Stands in for the vendor library. Accessor and file handles both point to the vector of areas in
// files, and group and area handles both point to a FakeArea within it, so none of these needs
// freeing. Property and image handles are heap objects that live until their Release call and are
// counted in outstanding. A result of 0 means success.
class ScriptedOlympusLibrary : public OlympusLibrary
{
public:
    std::map<std::u16string, std::vector<FakeArea>> files; // areas by group (one level, one area each)
    // The id and frame axes of the GetImage calls in the order they arrive; a test clears it to
    // look at the requests of a single read.
    std::vector<std::pair<std::u16string, std::vector<OlympusFrameAxis>>> asked;
    // Number of calls currently running inside Enter; a second one at the same time is a test
    // failure.
    std::atomic<int> inside{0};
    std::atomic<int> initialised{0};
    std::atomic<int> terminated{0};
    // Properties and images handed out and not yet released; it must be back at 0 once the reader
    // has finished its calls.
    std::atomic<int> outstanding{0};
    // Makes GetImageBody report one byte more than the image holds, in the size query as well as
    // in the filling call.
    bool lieAboutBody = false;
    // Fails the call that fills the buffer with code 7, while the size query before it still
    // succeeds.
    bool failBody = false;

    int Initialize(int) override { return Enter([&] { ++initialised; return 0; }); }
    void Terminate() override { Enter([&] { ++terminated; return 0; }); }
    int GetAccessor(const std::u16string& path, Handle* accessor) override
    {
        return Enter([&]
                     {
                         // Only the part after the last slash is looked up. Without a slash, rfind
                         // gives npos and npos + 1 wraps to 0, so the whole path is the key.
                         const auto found = files.find(path.substr(path.rfind(u'/') + 1));
                         *accessor = found == files.end() ? nullptr : &found->second;
                         return found == files.end() ? 1 : 0;
                     });
    }
    int Connect(Handle) override { return 0; }
    int Disconnect(Handle) override { return 0; }
    int ReleaseAccessor(Handle* accessor) override
    {
        *accessor = nullptr;
        return 0;
    }
    // The file handle is the accessor handle again, which is why Areas can cast it back to the
    // vector of areas.
    int Open(Handle accessor, const std::u16string&, int, Handle* file) override
    {
        *file = accessor;
        return 0;
    }
    int Close(Handle, Handle) override { return 0; }
    int GetNumOfGroups(Handle, Handle file, int* count) override
    {
        *count = int(Areas(file).size());
        return 0;
    }
    int GetGroup(Handle, Handle file, int index, Handle* group) override
    {
        *group = index < int(Areas(file).size()) ? &Areas(file)[size_t(index)] : nullptr;
        // An index past the last area gives a null group and code 1.
        return *group ? 0 : 1;
    }
    int ReleaseGroup(Handle, Handle) override { return 0; }
    int GetNumOfLevels(Handle, Handle, int* count) override
    {
        *count = 1;
        return 0;
    }
    int GetNumOfArea(Handle, Handle, int, int* count) override
    {
        *count = 1;
        return 0;
    }
    // With one level and one area per group, the group handle doubles as the area handle; other
    // indices give null and code 1.
    int GetArea(Handle, Handle group, int level, int index, Handle* area) override
    {
        *area = level == 0 && index == 0 ? group : nullptr;
        return *area ? 0 : 1;
    }
    int ReleaseArea(Handle, Handle) override { return 0; }

    // Remembers what was asked for; the answer is worked out in GetPropertyValue. The area is
    // borrowed from files, not owned.
    struct Property
    {
        const FakeArea* area;
        std::u16string name;
        std::u16string key;
    };
    int GetAreaProperty(Handle, Handle area, const std::u16string& name, const std::vector<OlympusKey>& keys,
                        Handle* property) override
    {
        return Enter([&]
                     {
                         ++outstanding;
                         *property = new Property{static_cast<FakeArea*>(area), name, keys.empty() ? u"" : keys[0].value};
                         return 0;
                     });
    }
    // Serves both halves of the usual two-step query: with null values it reports just the count,
    // otherwise it also copies up to capacity entries. The count is the full number either way, so
    // a caller can tell when its array was too short.
    int GetPropertyValue(Handle, Handle handle, const std::u16string& name, OlympusValue* values, int capacity,
                         int* count) override
    {
        return Enter([&]
                     {
                         std::vector<OlympusValue> out;
                         // A failed lookup returns before count is written, so the caller's count
                         // keeps its old value.
                         if (!Lookup(*static_cast<Property*>(handle), name, out))
                             return 1;
                         *count = int(out.size());
                         if (values)
                             for (int i = 0; i < std::min(capacity, *count); ++i)
                                 values[i] = out[size_t(i)];
                         return 0;
                     });
    }
    int ReleaseProperty(Handle, Handle property) override
    {
        --outstanding;
        delete static_cast<Property*>(property);
        return 0;
    }
    // Reports an empty table, so these tests run without colour data from the file.
    int GetLUT(Handle, Handle, const std::u16string&, int32_t*, int32_t*, int32_t*, int, int* count) override
    {
        *count = 0;
        return 0;
    }

    // Holds its own copy of the axes, because the samples are computed later, in GetImageBody,
    // when the caller's array may be gone.
    struct Image
    {
        const FakeArea* area;
        std::u16string id;
        std::vector<OlympusFrameAxis> axes;
    };
    int GetImage(Handle, Handle area, const std::u16string& id, const OlympusFrameAxis* axes, int axisCount,
                 Handle* image) override
    {
        return Enter([&]
                     {
                         std::vector<OlympusFrameAxis> list(axes, axes + axisCount);
                         asked.emplace_back(id, list);
                         ++outstanding;
                         *image = new Image{static_cast<FakeArea*>(area), id, list};
                         return 0;
                     });
    }
    int GetImageBody(Handle, Handle handle, const OlympusRect& r, uint8_t* buffer, uint64_t bufferSize,
                     uint64_t* size) override
    {
        return Enter([&]
                     {
                         const Image& image = *static_cast<Image*>(handle);
                         // Depth is 0 for an id that no channel owns, which makes the reported
                         // size 0 as well. An 11 x 6 image at 2 bytes reports 132, or 133 with
                         // lieAboutBody.
                         const int depth = Depth(*image.area, image.id);
                         *size = uint64_t(r.width * r.height * depth) + (lieAboutBody ? 1 : 0);
                         // The size query ends here, ahead of the failBody check, so that the
                         // failure hits the second call.
                         if (!buffer)
                             return 0;
                         if (failBody)
                             return 7;
                         for (int64_t y = 0; y < r.height; ++y)
                             for (int64_t x = 0; x < r.width; ++x)
                             {
                                 // Samples are taken at positions in the whole image, not in the
                                 // rectangle, so a clipped read must give the same values as the
                                 // matching part of a full one.
                                 const uint32_t value = Sample(*image.area, image.id, image.axes, int(r.x + x), int(r.y + y));
                                 // Rows are packed without padding. In a rectangle 3 wide at 2
                                 // bytes, the sample at x = 1, y = 2 starts at byte (2 * 3 + 1) *
                                 // 2 = 14.
                                 const uint64_t at = uint64_t((y * r.width + x) * depth);
                                 // A sample that would not fit completely is left out, so a buffer
                                 // that is too small is never overrun.
                                 if (at + uint64_t(depth) <= bufferSize)
                                     std::memcpy(buffer + at, &value, size_t(depth));
                             }
                         return 0;
                     });
    }
    int ReleaseImage(Handle, Handle image) override
    {
        --outstanding;
        delete static_cast<Image*>(image);
        return 0;
    }

private:
    // Detects overlapping calls instead of preventing them: a mutex here would hide a reader that
    // fails to serialise its own. The body f must not call another method that uses Enter, because
    // the nested call would count as a second thread.
    template <typename F> int Enter(F f)
    {
        if (++inside > 1)
            ADD_FAILURE() << "the library was entered by two threads at once";
        const int result = f();
        --inside;
        return result;
    }

    static std::vector<FakeArea>& Areas(Handle file) { return *static_cast<std::vector<FakeArea>*>(file); }

    // An image id may be the enabled channel's own id or one of its image channels; both give the
    // depth of the enabled channel.
    static int Depth(const FakeArea& area, const std::u16string& image)
    {
        for (const FakeChannel& channel : area.channels)
            if (channel.id == image || std::find(channel.images.begin(), channel.images.end(), image) != channel.images.end())
                return channel.depth;
        return 0;
    }

    // Answers one value name of one property. False means the property or name is not known here
    // and becomes code 1; true with an empty list is a valid answer, for instance the axes of an
    // area that has none. Matching goes by property name, value name and, for the per-item
    // properties, the key.
    static bool Lookup(const Property& p, const std::u16string& name, std::vector<OlympusValue>& out)
    {
        const FakeArea& area = *p.area;
        const auto text = [&](const std::u16string& value)
        {
            OlympusValue v;
            v.text = value;
            out.push_back(v);
        };
        const auto integer = [&](int value)
        {
            OlympusValue v;
            v.integer = value;
            out.push_back(v);
        };
        if (p.name == u"ImageSize" && name == u"size")
        {
            // Width and height travel in a single value, as integer and second, so the count for
            // the size is 1 and not 2.
            OlympusValue v;
            v.integer = area.width;
            v.second = area.height;
            out.push_back(v);
        }
        else if (p.name == u"Axes" && name == u"axisName")
            for (const auto& axis : area.axes)
                text(axis.first);
        else if (p.name == u"AxisInfo")
        {
            for (const auto& axis : area.axes)
                if (axis.first == p.key)
                {
                    // Other value names of a known axis get a default value rather than an error,
                    // so asking for them does not stop the reader.
                    if (name == u"maxSize")
                        integer(axis.second);
                    else
                        out.push_back(OlympusValue());
                }
        }
        else if (p.name == u"EnabledChannelIdList" && name == u"id")
            for (const FakeChannel& channel : area.channels)
                text(channel.id);
        else if (p.name == u"ImageChannelIdList" && name == u"id")
        {
            for (const FakeChannel& channel : area.channels)
                if (channel.id == p.key)
                {
                    // A channel without image channels fails the query instead of returning an
                    // empty list. The reader is then expected to ask for images by the enabled
                    // channel's own id, as the c0, c1 and c2 expectations show.
                    if (channel.images.empty())
                        return false;
                    for (const std::u16string& image : channel.images)
                        text(image);
                }
        }
        else if (p.name == u"ChannelInfo")
        {
            // Accepts image-channel ids too, so c3, c3a and c3b would all report the name and
            // depth of c3.
            for (const FakeChannel& channel : area.channels)
                if (channel.id == p.key || std::find(channel.images.begin(), channel.images.end(), p.key) != channel.images.end())
                {
                    if (name == u"name")
                        text(channel.name);
                    else if (name == u"depth")
                        integer(channel.depth);
                    else
                        return false;
                }
        }
        else if (p.name == u"ImagingROIList" && name == u"id")
            for (size_t i = 0; i < area.regions.size(); ++i)
                text(u"roi" + std::u16string(1, char16_t(u'0' + i)));
        else if (p.name == u"ImagingROIInfo" && name == u"type")
            text(area.regions.at(size_t(p.key.back() - u'0')));
        else
            return false;
        return true;
    }
};

// Gives each test a fresh scripted library with counters at 0, installed before any reader is made
// and uninstalled afterwards. Readers must be gone by the end of the test body, since their
// handles point into that library.
class OlympusTest : public testing::Test
{
protected:
    OlympusTest() : library(std::make_shared<ScriptedOlympusLibrary>()) { InstallOlympusLibrary(library); }
    ~OlympusTest() override { InstallOlympusLibrary(nullptr); }

    // Replaces the areas stored under the name, so a reader still open on the same name would be
    // left with dangling handles; other names are unaffected, as map entries do not move. Names
    // must be ASCII, because they are narrowed character by character. The reader is returned even
    // when opening fails, and the failure is recorded.
    std::shared_ptr<OlympusReader> Open(const std::u16string& name, std::vector<FakeArea> groups)
    {
        library->files[name] = std::move(groups);
        auto reader = std::make_shared<OlympusReader>();
        EXPECT_TRUE(reader->OpenFile("/data/" + std::string(name.begin(), name.end())));
        return reader;
    }

    // The 4 slices and 2 frames are repeated as constants in Expected, so both places must change
    // together.
    static FakeArea ThreeChannels()
    {
        FakeArea area;
        area.axes = {{u"ZSTACK", 4}, {u"TIMELAPSE", 2}};
        area.channels = {{u"c0", {}, u"DAPI", 2}, {u"c1", {}, u"GFP", 2}, {u"c2", {}, u"RFP", 2}};
        return area;
    }

    // The volume a reader of these channels must present (the last lambda index wins).
    static ConversionTest::Volume Expected(const FakeArea& area, Raster::DataType type, std::vector<std::u16string> images,
                                           int lambdas = 1)
    {
        ConversionTest::Volume volume;
        volume.type = type;
        volume.size = {area.width, area.height, 4};
        volume.frames = 2;
        // Area and ids are captured by value, because the volume outlives the arguments. Channel c
        // of the voxels is images[c], so the order of the ids passed in is the channel order being
        // checked.
        volume.value = [area, images, lambdas](int x, int y, int z, int c, int f)
        {
            // With the default of one lambda the index is 0, which gives the same sample as a
            // request that has no lambda axis.
            std::vector<OlympusFrameAxis> axes = {{OlympusFrameAxis::Lambda, lambdas - 1}, {OlympusFrameAxis::Z, z},
                                                  {OlympusFrameAxis::Time, f}};
            return Sample(area, images[size_t(c)], axes, x, y);
        };
        return volume;
    }

    LvTest::ScopedLogCapture log;
    std::shared_ptr<ScriptedOlympusLibrary> library;
};

} // namespace

TEST_F(OlympusTest, FrameAxesFollowTheAreasAxesAndRegions)
{
    using A = OlympusFrameAxis;
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::u16string, int>> axes;
        std::vector<std::u16string> regions;
        glm::ivec3 size;
        int frames;
        glm::ivec2 probe; // slice, frame
        // One inner list per expected image request, in order; the order of the axes within a list
        // matters as well.
        std::vector<std::vector<A>> expected;
    };
    // The rows differ in which axes reach the library. Four lambdas mean four requests for one
    // slice. A point region keeps its 3 slices in the reported size, yet its request carries time
    // alone. A mapping region adds time 0 although it has no time axis, and an area without any
    // axes is asked for time 0.
    const Case cases[] = {
        {"z stack and time lapse", {{u"ZSTACK", 30}, {u"TIMELAPSE", 5}}, {}, {11, 6, 30}, 5, {7, 2}, {{{A::Z, 7}, {A::Time, 2}}}},
        {"lambda and z stack",
         {{u"LAMBDA", 4}, {u"ZSTACK", 10}},
         {},
         {11, 6, 10},
         1,
         {2, 0},
         {{{A::Lambda, 0}, {A::Z, 2}}, {{A::Lambda, 1}, {A::Z, 2}}, {{A::Lambda, 2}, {A::Z, 2}}, {{A::Lambda, 3}, {A::Z, 2}}}},
        {"a point region", {{u"ZSTACK", 3}, {u"TIMELAPSE", 4}}, {u"PointROI"}, {11, 6, 3}, 4, {1, 3}, {{{A::Time, 3}}}},
        {"a mapping region", {{u"ZSTACK", 3}}, {u"MappingROI"}, {11, 6, 3}, 1, {2, 0}, {{{A::Z, 2}, {A::Time, 0}}}},
        {"a line region", {{u"TIMELAPSE", 3}}, {u"LineROI"}, {11, 6, 1}, 3, {0, 2}, {{{A::Time, 2}}}},
        {"a line region with lambda", {{u"LAMBDA", 1}}, {u"FreeLineROI"}, {11, 6, 1}, 1, {0, 0}, {{{A::Lambda, 0}}}},
        {"no axes", {}, {}, {11, 6, 1}, 1, {0, 0}, {{{A::Time, 0}}}},
    };
    for (const Case& c : cases)
    {
        FakeArea area;
        area.axes = c.axes;
        area.regions = c.regions;
        // A single channel, so that the requests recorded for one slice come from the frame axes
        // and not from several channels.
        area.channels = {{u"c0", {}, u"only", 1}};
        auto reader = Open(u"axes.oir", {area});
        EXPECT_EQ(reader->GetSize(), c.size) << c.name;
        EXPECT_EQ(reader->GetFrameCount(), c.frames) << c.name;
        // Drops whatever was recorded earlier, leaving the requests of the one-slice read below.
        library->asked.clear();
        ASSERT_TRUE(reader->ReadBlock({0, 0, c.probe.x}, {11, 6, 1}, c.probe.y).Valid()) << c.name;
        std::vector<std::vector<A>> asked;
        for (const auto& request : library->asked)
            asked.push_back(request.second);
        EXPECT_EQ(asked, c.expected) << c.name;
    }
    // Checked after the loop, when the reader of each case has been destroyed.
    EXPECT_EQ(library->outstanding.load(), 0) << "every property and image released";
}

TEST_F(OlympusTest, ChannelsTypesAndSelection)
{
    auto reader = Open(u"three.oir", {ThreeChannels()});
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"DAPI", "GFP", "RFP"}));
    // No selection: every enabled channel.
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {11, 6, 4}, 1),
                                     Expected(ThreeChannels(), Raster::RGB16, {u"c0", u"c1", u"c2"}), {0, 0, 0}, 1),
              0);
    // (2, 0): the listed channels in ascending order.
    reader->SetIncludedChannels({2, 0});
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {11, 6, 4}, 0),
                                     Expected(ThreeChannels(), Raster::RG16, {u"c0", u"c2"}), {0, 0, 0}, 0),
              0);
    // A box beyond the image: the columns and rows inside it.
    reader->SetIncludedChannels({1});
    // The box starts at (8, 4) and is 6 x 5, but the image is 11 x 6, so columns 8 to 10 and rows
    // 4 and 5 remain: 3 x 2 samples in each of slices 2 and 3.
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({8, 4, 2}, {6, 5, 2}, 1),
                                     Expected(ThreeChannels(), Raster::R16, {u"c1"}), {8, 4, 2}, 1),
              0);

    struct Depth
    {
        int depth;
        ProjectIO::DataType type;
    };
    for (const Depth& d : {Depth{1, ProjectIO::UINT8}, Depth{2, ProjectIO::UINT16}, Depth{4, ProjectIO::UINT32},
                           Depth{8, ProjectIO::FLOAT}})
    {
        FakeArea area = ThreeChannels();
        // Just the first channel changes while the others stay at 2 bytes, which shows that the
        // data type follows the first enabled channel.
        area.channels[0].depth = d.depth;
        EXPECT_EQ(Open(u"depth.oir", {area})->GetDataType(), d.type) << d.depth;
    }
    // Six enabled channels: four are read; several image channels of one enabled channel.
    FakeArea six = ThreeChannels();
    // Both image channels belong to one voxel channel, and the block below expects c3b there: the
    // last one in the list wins.
    six.channels.push_back({u"c3", {u"c3a", u"c3b"}, u"Cy5", 2});
    six.channels.push_back({u"c4", {}, u"Cy7", 2});
    six.channels.push_back({u"c5", {}, u"IR", 2});
    auto many = Open(u"six.oir", {six});
    EXPECT_EQ(many->GetChannelsCount(), ProjectIO::FourChannels);
    // The names are not cut to four: all six enabled channels are listed although the voxels hold
    // the first four.
    EXPECT_EQ(many->GetChannelNames(), (std::vector<std::string>{"DAPI", "GFP", "RFP", "Cy5", "Cy7", "IR"}));
    EXPECT_EQ(VendorTest::Mismatches(many->ReadBlock({0, 0, 0}, {11, 6, 4}, 0),
                                     Expected(six, Raster::RGBA16, {u"c0", u"c1", u"c2", u"c3b"}), {0, 0, 0}, 0),
              0);
}

TEST_F(OlympusTest, OnlyTheFirstAreaAndCheckedBodies)
{
    FakeArea first = ThreeChannels();
    FakeArea second = ThreeChannels();
    // The salt and the shorter stack make the second area differ in values and in size, so mixing
    // it in would show up in the comparison.
    second.salt = 50;
    second.axes = {{u"ZSTACK", 2}};
    auto reader = Open(u"groups.oir", {first, second});
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {11, 6, 4}, 1),
                                     Expected(first, Raster::RGB16, {u"c0", u"c1", u"c2"}), {0, 0, 0}, 1),
              0);
    library->lieAboutBody = true;
    // The library reports 133 bytes where 11 x 6 samples of 2 bytes need 132; a body of unexpected
    // size must make the block invalid.
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {11, 6, 1}, 0).Valid());
    library->lieAboutBody = false;
    library->failBody = true;
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {11, 6, 1}, 0).Valid());
    // The library's code has to reach the log along with the name of the call that failed.
    EXPECT_NE(log.Text().find("Error:GetImageBody: error code: 7"), std::string::npos);
    library->failBody = false;
    // The reader is still open here, so this shows that images are released on the failing paths
    // too and that no property is held between reads.
    EXPECT_EQ(library->outstanding.load(), 0);
    // A file the library does not know.
    auto missing = std::make_shared<OlympusReader>();
    EXPECT_FALSE(missing->OpenFile("/data/none.oir"));
    // A reader whose open failed must stay harmless to use: no channels, and an invalid block
    // instead of a call on a null handle.
    EXPECT_EQ(missing->GetChannelsCount(), 0);
    EXPECT_FALSE(missing->ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
}

TEST_F(OlympusTest, SerialisedLibraryAndConversion)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    library->files[u"cells.oir"] = {ThreeChannels()};
    {
        // The provider lives in an inner block so that its reader is gone before the final counts
        // are checked.
        DataProvider provider = OpenOlympus("/data/cells.oir");
        ASSERT_TRUE(provider.Valid());
        const ConversionTest::Volume volume = Expected(ThreeChannels(), Raster::RGB16, {u"c0", u"c1", u"c2"});
        // Readers made and dropped on several threads while others read: the library is
        // entered by one thread at a time and initialised once.
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back(
                [&]
                {
                    // The three threads share the provider for reading, while each also opens a
                    // file through a reader of its own that is dropped when the thread's function
                    // ends.
                    VendorTest::ExpectPlanes(provider, volume, "concurrent planes");
                    OlympusReader passing;
                    passing.OpenFile("/data/cells.oir");
                });
        for (std::thread& thread : threads)
            thread.join();
        // The counters are read after the joins. The short-lived readers are gone by then, but the
        // provider still holds the library, so it must not have been terminated.
        EXPECT_EQ(library->initialised.load(), 1);
        EXPECT_EQ(library->terminated.load(), 0);
        VendorTest::ExpectConversionEqual(provider, volume, root.Path() / "projects", "Olympus");
    }
    // The instance count is static and shared by the whole process, so a reader leaked by an
    // earlier test would also fail here. Once it falls to 0 the library is terminated, exactly
    // once.
    EXPECT_EQ(OlympusReader::s_instanceCount, 0);
    EXPECT_EQ(library->terminated.load(), 1);
}
