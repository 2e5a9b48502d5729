// The ND2 reader through a scripted SDK backend: files described by JSON texts and loops,
// images whose values name their sequence index. The loop order decides which image a slice
// of a frame reads; types, channels, calibration, clipping and the SDK's failures are checked;
// without a backend ".nd2" files do not open.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/nd2sdk.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vendortesthelpers.h"

namespace fs = std::filesystem;

namespace
{

// Script of one file, served by ScriptedNd2Sdk; the defaults describe a readable single image of
// 12 by 7 pixels with 16 bits and one component.
struct FakeNd2File
{
    int width = 12, height = 7, bits = 16, components = 1;
    // Loop type and count, outermost first: with TimeLoop 5 before ZStackLoop 20 the slices run
    // fastest, so image 20 is slice 0 of frame 1.
    std::vector<std::pair<std::string, uint32_t>> loops;
    std::string attributes; // empty: made from the fields above
    std::string metadata;
    // Sequence index whose decode reports failure; -1 matches none of the indices used here.
    int failDecodeAt = -1;
    bool badPicture = false;

    // The sequence index goes into the noise, so a read that picks the wrong image shows up as
    // differing pixels, not just as a wrong index.
    uint32_t Value(int x, int y, uint32_t index, int c) const { return ConversionTest::Noise(x, y, int(index), c, 0); }
};

// File handles are pointers to the entries of `files`. A std::map keeps its entries in place when
// others are added, so a handle stays good while more files are scripted; scripting the same name
// again changes the entry under any reader that still has it open.
class ScriptedNd2Sdk : public Nd2Sdk
{
public:
    std::map<std::string, FakeNd2File> files;
    // Indices in the order they were decoded. The vector has no lock of its own, so it relies on
    // image reads coming one at a time, which `overlapping` checks.
    std::vector<uint32_t> decoded;
    // Texts handed out and not yet freed; zero once every string has gone back through
    // Lim_FileFreeString.
    std::atomic<int> openTexts{0};
    std::atomic<int> openFiles{0};
    // Image reads in progress. The count is shared by all files of this backend, so reading two
    // different files at once would fail a test as well.
    std::atomic<int> overlapping{0};

    FileHandle Lim_FileOpenForReadUtf8(const char* path) override
    {
        // Looked up by file name alone, so a bare name and a full path reach the same script and
        // the folder plays no part.
        const auto found = files.find(fs::path(path).filename().string());
        if (found == files.end())
            return nullptr;
        ++openFiles;
        return &found->second;
    }
    void Lim_FileClose(FileHandle) override { --openFiles; }
    char* Lim_FileGetAttributes(FileHandle file) override
    {
        const FakeNd2File& f = *static_cast<FakeNd2File*>(file);
        const std::string text = !f.attributes.empty()
                                     ? f.attributes
                                     : "{\"widthPx\": " + std::to_string(f.width) + ", \"heightPx\": " + std::to_string(f.height) +
                                           ", \"bitsPerComponentInMemory\": " + std::to_string(f.bits) +
                                           ", \"componentCount\": " + std::to_string(f.components) + "}";
        return Copy(text);
    }
    char* Lim_FileGetMetadata(FileHandle file) override
    {
        const FakeNd2File& f = *static_cast<FakeNd2File*>(file);
        // Empty metadata is handed out as null without counting a text, so the reader has to cope
        // with a file that has none.
        return f.metadata.empty() ? nullptr : Copy(f.metadata);
    }
    // Counts down for a null pointer too, so passing back the null of absent metadata would leave
    // openTexts below zero and fail the check for freed texts.
    void Lim_FileFreeString(char* text) override
    {
        --openTexts;
        delete[] text;
    }
    uint32_t Lim_FileGetCoordSize(FileHandle file) override
    {
        return uint32_t(static_cast<FakeNd2File*>(file)->loops.size());
    }
    uint32_t Lim_FileGetCoordInfo(FileHandle file, uint32_t coordinate, char* type, uint32_t typeSize) override
    {
        const auto& loop = static_cast<FakeNd2File*>(file)->loops.at(coordinate);
        std::snprintf(type, typeSize, "%s", loop.first.c_str());
        return loop.second;
    }
    uint64_t Lim_InitPicture(Nd2Picture* picture, uint32_t width, uint32_t height, uint32_t bits, uint32_t components) override
    {
        // Bytes per component in memory: 12 bits take 2 bytes like 16, and anything above 16 takes
        // 4. Lim_FileGetImageData repeats this rule and must agree with it, or its writes would
        // not fit the buffer.
        const uint64_t bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
        picture->width = width;
        picture->height = height;
        picture->bitsPerComponent = bits;
        // Rounded up to 4 bytes, then 8 more: 19 pixels of 2 bytes make 38, rounded to 40, giving
        // a pitch of 48. A reader that assumed packed rows would drift from the second row on.
        picture->components = components;
        // Rows a little wider than needed, so the pitch matters.
        picture->widthBytes = ((width * components * bytes + 3) & ~uint64_t(3)) + 8;
        picture->imageSize = picture->widthBytes * height;
        // Zero-filled, and owned by the picture until Lim_DestroyPicture.
        picture->imageData = new uint8_t[picture->imageSize]();
        return picture->imageSize;
    }
    int Lim_FileGetImageData(FileHandle file, uint32_t index, Nd2Picture* picture) override
    {
        FakeNd2File& f = *static_cast<FakeNd2File*>(file);
        // Counted up on entry and down after the copy, so a second caller arriving in between sees
        // 2 and fails the test.
        if (++overlapping > 1)
            ADD_FAILURE() << "two images of one file at once";
        decoded.push_back(index);
        const uint64_t bytes = f.bits <= 8 ? 1 : f.bits <= 16 ? 2 : 4;
        // A pitch of 1 is too short for a row. It is set during the decode, after the reader's
        // buffer was made, and the call still reports success, so only a check of the picture
        // afterwards can catch it. The writes below stay inside the buffer because the pitch only
        // shrinks.
        if (f.badPicture)
            picture->widthBytes = 1;
        auto* pixels = static_cast<uint8_t*>(picture->imageData);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                for (int c = 0; c < f.components; ++c)
                {
                    const uint32_t value = f.Value(x, y, index, c);
                    // Copies the low bytes of the value, which holds on a little-endian machine.
                    // With 4-byte components these are the bits of an integer, not a converted
                    // float.
                    std::memcpy(pixels + y * picture->widthBytes + (x * f.components + c) * bytes, &value, bytes);
                }
        --overlapping;
        // The pixels are already written when 3 is returned, so the result code is the sole sign
        // of the failure.
        return int(index) == f.failDecodeAt ? 3 : 0;
    }
    void Lim_DestroyPicture(Nd2Picture* picture) override
    {
        delete[] static_cast<uint8_t*>(picture->imageData);
        // Nulled so that destroying the same picture twice deletes nothing the second time.
        picture->imageData = nullptr;
    }

private:
    char* Copy(const std::string& text)
    {
        ++openTexts;
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    }
};

// Installs a scripted backend for the test's lifetime.
class Nd2Test : public testing::Test
{
protected:
    // The backend is installed for the whole process, so the destructor takes it out again;
    // otherwise later tests would still find it.
    Nd2Test() : sdk(std::make_shared<ScriptedNd2Sdk>()) { InstallNd2Sdk(sdk); }
    ~Nd2Test() override { InstallNd2Sdk(nullptr); }

    // Scripts the file, then opens it by bare name; nothing is written to disk. The reader comes
    // back even when opening failed, so callers check LastOpenFileSucceeded where it matters.
    std::unique_ptr<Nd2Reader> Open(const std::string& name, const FakeNd2File& file)
    {
        sdk->files[name] = file;
        auto reader = std::make_unique<Nd2Reader>();
        reader->OpenFile(name);
        return reader;
    }

    // The volume the reader must present: slice z of frame f is the image of index(z, f).
    static ConversionTest::Volume Expected(const FakeNd2File& file, Raster::DataType type, glm::ivec3 size, int frames,
                                           std::function<int(int, int)> index)
    {
        ConversionTest::Volume volume;
        volume.type = type;
        volume.size = size;
        volume.frames = frames;
        // Captures the script by value, so the volume stays usable after the caller's FakeNd2File
        // changes or goes. The index comes from the test's own formula, not from the reader's
        // SequenceIndex.
        volume.value = [file, index](int x, int y, int z, int c, int f) { return file.Value(x, y, uint32_t(index(z, f)), c); };
        return volume;
    }

    LvTest::ScopedLogCapture log;
    std::shared_ptr<ScriptedNd2Sdk> sdk;
};

} // namespace

TEST_F(Nd2Test, LoopOrderChoosesTheImage)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, uint32_t>> loops;
        int depth, frames;
        std::function<int(int, int)> index;
        glm::ivec2 probe; // slice, frame
        int expected;
    };
    // The probe is slice 3 of frame 2: with time outside it is image 2 * 20 + 3 = 43, with z
    // outside 3 * 5 + 2 = 17. A position loop adds neither slices nor frames, so its file shows
    // just image 0.
    const Case cases[] = {
        {"time outside", {{"TimeLoop", 5}, {"ZStackLoop", 20}}, 20, 5, [](int z, int f) { return f * 20 + z; }, {3, 2}, 43},
        {"z outside", {{"ZStackLoop", 20}, {"TimeLoop", 5}}, 20, 5, [](int z, int f) { return z * 5 + f; }, {3, 2}, 17},
        {"z only", {{"ZStackLoop", 30}}, 30, 1, [](int z, int) { return z; }, {7, 0}, 7},
        {"neither", {{"XYPosLoop", 4}}, 1, 1, [](int, int) { return 0; }, {0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        FakeNd2File file;
        file.loops = c.loops;
        auto reader = Open("run.nd2", file);
        ASSERT_TRUE(reader->LastOpenFileSucceeded()) << c.name;
        EXPECT_EQ(reader->GetSize(), glm::ivec3(12, 7, c.depth)) << c.name;
        EXPECT_EQ(reader->GetFrameCount(), c.frames) << c.name;
        EXPECT_EQ(reader->SequenceIndex(c.probe.x, c.probe.y), c.expected) << c.name;
        // Cleared so that the list holds what the next one-slice read decodes, which must be
        // exactly one image.
        sdk->decoded.clear();
        const ConversionTest::Volume volume = Expected(file, Raster::R16, {12, 7, c.depth}, c.frames, c.index);
        EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, c.probe.x}, {12, 7, 1}, c.probe.y), volume,
                                         {0, 0, c.probe.x}, c.probe.y),
                  0)
            << c.name;
        EXPECT_EQ(sdk->decoded, std::vector<uint32_t>{uint32_t(c.expected)}) << c.name;
    }
    EXPECT_EQ(sdk->openTexts.load(), 0) << "every text freed";
}

TEST_F(Nd2Test, TypesChannelsAndCalibration)
{
    struct Case
    {
        int bits, components;
        ProjectIO::DataType type;
        ProjectIO::Channels channels;
        Raster::DataType raster;
    };
    const Case cases[] = {
        {8, 1, ProjectIO::UINT8, ProjectIO::SingleChannel, Raster::R8},
        {12, 1, ProjectIO::UINT16, ProjectIO::SingleChannel, Raster::R16},
        {16, 3, ProjectIO::UINT16, ProjectIO::ThreeChannels, Raster::RGB16},
        {32, 2, ProjectIO::FLOAT, ProjectIO::TwoChannels, Raster::RGF},
        {8, 6, ProjectIO::UINT8, ProjectIO::FourChannels, Raster::RGBA8}, // the first four at the picture's pitch
    };
    for (const Case& c : cases)
    {
        FakeNd2File file;
        file.bits = c.bits;
        file.components = c.components;
        file.loops = {{"ZStackLoop", 3}};
        auto reader = Open("typed.nd2", file);
        EXPECT_EQ(reader->GetDataType(), c.type) << c.bits;
        EXPECT_EQ(reader->GetChannelsCount(), c.channels) << c.components;
        // Starts at slice 1, so a reader that ignored the box's z offset would return the wrong
        // images.
        const Raster block = reader->ReadBlock({0, 0, 1}, {12, 7, 2}, 0);
        ASSERT_TRUE(block.Valid());
        EXPECT_EQ(block.GetDataType(), c.raster);
        // The scripted 32-bit components hold integer bits, which read as floats are not the noise
        // values, so only type and channels are checked for that case.
        if (c.type != ProjectIO::FLOAT)
        {
            EXPECT_EQ(VendorTest::Mismatches(block, Expected(file, c.raster, {12, 7, 3}, 1, [](int z, int) { return z; }),
                                             {0, 0, 1}, 0),
                      0)
                << c.bits << " " << c.components;
        }
    }
    FakeNd2File calibrated;
    calibrated.metadata = R"({"channels": [{"volume": {"axesCalibration": [0.65, 0.65, 2.0]}}]})";
    EXPECT_EQ(Open("a.nd2", calibrated)->GetVoxelDimensions(), glm::vec3(0.65f, 0.65f, 2.0f));
    // Members of other types read as absent: nothing throws.
    for (const char* metadata : {R"({"channels": [{"volume": {"axesCalibration": "0.65"}}]})", R"({"channels": 3})",
                                 R"({"channels": [{"volume": 1}]})", R"([1, 2])", "not json"})
    {
        FakeNd2File odd;
        odd.metadata = metadata;
        EXPECT_EQ(Open("b.nd2", odd)->GetVoxelDimensions(), glm::vec3(1.0f)) << metadata;
    }
    FakeNd2File strings;
    // The width is a string here. Unlike the calibration, which falls back to 1, a size that
    // cannot be read makes the whole file refused.
    strings.attributes = R"({"widthPx": "12", "heightPx": 7, "bitsPerComponentInMemory": 16, "componentCount": 1})";
    auto refused = Open("c.nd2", strings);
    EXPECT_FALSE(refused->LastOpenFileSucceeded());
    EXPECT_EQ(refused->GetSize(), glm::ivec3(0));
    EXPECT_FALSE(refused->ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
    // `refused` is still alive at this point, so its handle must have been closed by the failed
    // open itself and not by the destructor.
    EXPECT_EQ(sdk->openFiles.load(), 0) << "the refused file was closed";
}

TEST_F(Nd2Test, BoxesAreClippedAndFailuresReported)
{
    FakeNd2File file;
    file.loops = {{"ZStackLoop", 4}};
    auto reader = Open("clip.nd2", file);
    const ConversionTest::Volume volume = Expected(file, Raster::R16, {12, 7, 4}, 1, [](int z, int) { return z; });
    // A box reaching beyond the picture: the part inside is the picture's, the rest zero.
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({9, 5, 1}, {6, 4, 2}, 0), volume, {9, 5, 1}, 0), 0);
    // This box starts at x = 20, past the width of 12, so no pixel of it lies in the picture and
    // all of it is expected to be zero.
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({20, 0, 0}, {3, 3, 1}, 0), volume, {20, 0, 0}, 0), 0);
    // Slices 3 and 4 of a stack of 4: unlike x and y, a box that leaves the stack in z is not
    // clipped but refused whole.
    EXPECT_FALSE(reader->ReadBlock({0, 0, 3}, {12, 7, 2}, 0).Valid()) << "slices beyond the stack";
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {12, 7, 1}, 1).Valid()) << "a frame beyond the time loop";

    FakeNd2File failing = file;
    failing.failDecodeAt = 2;
    auto broken = Open("fail.nd2", failing);
    // Slices 0 and 1 avoid the failing image 2. The next read takes slices 1 and 2, and the one
    // failure makes the whole block invalid although slice 1 decodes.
    EXPECT_TRUE(broken->ReadBlock({0, 0, 0}, {12, 7, 2}, 0).Valid());
    EXPECT_FALSE(broken->ReadBlock({0, 0, 1}, {12, 7, 2}, 0).Valid());
    EXPECT_NE(log.Text().find("could not decode image 2 (result 3)"), std::string::npos);

    FakeNd2File bad = file;
    bad.badPicture = true;
    EXPECT_FALSE(Open("bad.nd2", bad)->ReadBlock({0, 0, 0}, {12, 7, 1}, 0).Valid());
}

TEST_F(Nd2Test, FolderDescriptionAndConversion)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    const fs::path path = root.Path() / "run.2.nd2";
    LvTest::WriteWholeFile(path, "nd2");
    FakeNd2File file;
    file.width = 19;
    file.height = 13;
    // Z is the outer loop, so slice z of frame f is image z * 2 + f; slice 5 of frame 1 is image
    // 11, the last of 12.
    file.loops = {{"ZStackLoop", 6}, {"TimeLoop", 2}};
    sdk->files["run.2.nd2"] = file;
    DirectoryDescription description;
    description.InspectByReferenceFile(path.string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::ND2);
    // Only the last extension is cut off; the dot inside the name stays.
    EXPECT_EQ(description.GetFileList(), std::vector<std::string>{"run.2"});

    DataProvider provider = OpenNd2(path.string());
    ASSERT_TRUE(provider.Valid());
    const ConversionTest::Volume volume = Expected(file, Raster::R16, {19, 13, 6}, 2, [](int z, int f) { return z * 2 + f; });
    // Three threads read every plane through one provider. The backend fails the test if two
    // decodes overlap, so the reader has to serialise them itself.
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] { VendorTest::ExpectPlanes(provider, volume, "concurrent planes"); });
    for (std::thread& thread : threads)
        thread.join();
    VendorTest::ExpectConversionEqual(provider, volume, root.Path() / "projects", "ND2");

    // Without a backend the file is not ND2 and does not open.
    InstallNd2Sdk(nullptr);
    // The same description object is inspected again, so its earlier ND2 type must be replaced and
    // not kept.
    description.InspectByReferenceFile(path.string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid);
    // Emptied first, so the message looked for below can only come from this attempt to open.
    log.Clear();
    EXPECT_FALSE(OpenNd2(path.string()).Valid());
    EXPECT_NE(log.Text().find("the ND2 format is not supported"), std::string::npos);
}
