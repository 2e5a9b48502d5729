// The presentation file record: a round trip of both format versions, damaged files, and
// Save's refusal of titles that are no file names.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "sbframework/sbserialise.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// A serialised picture of width x 1 RGB8 pixels.
std::string Picture(int width)
{
    // The width is what tells pictures apart in these tests: the preview uses 1 and the narration
    // thumbnail 2, so mixing the two up would fail the comparison.
    SB::FileHandle file = NewMemoryFileHandle();
    SB::Serialise(file, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, 1, 1)));
    return file.ReadWholeFile();
}

// Fills each part of the record with short, known values. The lengths of the strings and the
// number of tags go into the offset that the damaged count test adds up by hand, so a change here
// has to be made there too.
PresentationFile Sample(uint16_t version)
{
    PresentationFile record;
    record.header.formatVersion = version;
    record.header.minBuildNumber = 99;
    record.header.title = "Talk";
    record.header.author = "Ann";
    record.header.creationDateString = "2022-01-28T13:05:09Z";
    record.header.description = "d";
    record.tags = {"a", "b"};
    // data() and size() come from two separate temporaries, both alive until Write returns. This
    // works because equal widths serialise to the same number of bytes.
    record.preview.Write(Picture(1).data(), Picture(1).size());
    record.projects.push_back({"Brain", "h1", "u"});
    PresentationFile::SupplementaryFile file;
    file.name = "s.png";
    file.format = 0;
    file.file.Write("png", 3);
    record.files.push_back(file);
    PresentationFile::Narration narration;
    narration.narrationName = "n1";
    narration.narrationDurationSeconds = 12;
    narration.narrationRecording.Write("rec", 3);
    narration.narrationThumbnail.Write(Picture(2).data(), Picture(2).size());
    record.narrations.push_back(narration);
    return record;
}

SB::FileHandle MemoryOf(const std::string& bytes)
{
    SB::FileHandle file = NewMemoryFileHandle();
    file.Write(bytes.data(), bytes.size());
    // Writing leaves the position at the end; without going back a reader would start behind the
    // data.
    file.Seek(0);
    return file;
}

} // namespace

TEST(PresentationFileTest, RoundTripOfBothVersionsCarriesThumbnailsOnlyFromVersionTwo)
{
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
    {
        SCOPED_TRACE(version);
        const PresentationFile written = Sample(version);
        const std::string bytes = written.ToBytes();
        PresentationFile read;
        read.Read(MemoryOf(bytes));
        EXPECT_EQ(read.header.formatVersion, version);
        EXPECT_EQ(read.header.title, "Talk");
        EXPECT_EQ(read.header.creationDateString, "2022-01-28T13:05:09Z");
        EXPECT_EQ(read.tags, written.tags);
        EXPECT_EQ(read.preview.ReadWholeFile(), Picture(1));
        ASSERT_EQ(read.projects.size(), 1u);
        EXPECT_EQ(read.projects[0].hash, "h1");
        ASSERT_EQ(read.files.size(), 1u);
        EXPECT_EQ(read.files[0].file.ReadWholeFile(), "png");
        ASSERT_EQ(read.narrations.size(), 1u);
        EXPECT_EQ(read.narrations[0].narrationDurationSeconds, 12);
        EXPECT_EQ(read.narrations[0].narrationRecording.ReadWholeFile(), "rec");
        // Sample sets a thumbnail for both versions, but version 1 has no place for it, so it
        // comes back empty there.
        EXPECT_EQ(read.narrations[0].narrationThumbnail.ReadWholeFile(), version >= 2 ? Picture(2) : "");
        // Writing the read record again has to give the same bytes. For version 1 this also shows
        // that the thumbnail was left out of the file, since the record read back no longer has
        // one.
        EXPECT_EQ(read.ToBytes(), bytes);
    }
}

TEST(PresentationFileTest, DamagedCountsAreRefusedWithoutHugeAllocation)
{
    const std::string full = Sample(2).ToBytes();
    // Every prefix of a good file, and the file with its project count made huge.
    std::string hugeCount = full;
    // Sums the fields before the project count: version 2, build number 4, then title, author,
    // date and description each with a 4-byte length, the tag count, two one-letter tags and the
    // 8-byte preview size. That makes 72 bytes, plus the preview picture itself.
    const size_t projectCountAt = 2 + 4 + (4 + 4) + (4 + 3) + (4 + 20) + (4 + 1) + 4 + (4 + 1) * 2 + 8 + Picture(1).size();
    const int32_t huge = 0x7ffffff0;
    std::memcpy(hugeCount.data() + projectCountAt, &huge, 4);
    std::vector<std::string> damaged = {hugeCount};
    // Cuts at 1, 8, 15 and so on: a step of 7 lands at varying places inside the fields while
    // keeping the number of cases small.
    for (size_t cut = 1; cut < full.size(); cut += 7)
        damaged.push_back(full.substr(0, cut));
    for (const std::string& bytes : damaged)
    {
        LvTest::ScopedDialogRecorder dialogs;
        PresentationFile read;
        EXPECT_FALSE(read.Read(MemoryOf(bytes))) << bytes.size();
        // The good file holds one project and one narration, so more entries than that would mean
        // a list was sized from the damaged count.
        EXPECT_LE(read.projects.size(), 1u);
        EXPECT_LE(read.narrations.size(), 1u);
    }
}

TEST(PresentationFileTest, SaveWritesVersionTwoDatedInUtcAndRefusesPathTitles)
{
    LvTest::ScopedLumivoxRoot root;
    EXPECT_TRUE(PresentationFile::Save("Talk", "Ann", "desc", 5, {}, {}, {}));
    PresentationFile read;
    read.Read(SB::FileSystem::OpenFile("presentation/Talk.lvp", SB::IFile::FILE_READ, SB::Location::ProgramData));
    EXPECT_EQ(read.header.formatVersion, 2);
    EXPECT_EQ(read.header.minBuildNumber, 5u);
    // Twenty characters is the length of a form such as 2022-01-28T13:05:09Z, where the Z marks
    // UTC.
    ASSERT_EQ(read.header.creationDateString.size(), 20u);
    EXPECT_EQ(read.header.creationDateString.back(), 'Z');
    for (const char* title : {"", "..", "../Talk", "a/b", "a\\b"})
        EXPECT_FALSE(PresentationFile::Save(title, "", "", 1, {}, {}, {})) << title;
}

// Presentations come from other machines: every truncation and impossible counts, lengths or
// pictures refuse the file whole, logged with its path, the record left as it was.
TEST(PresentationFileTest, CheckedReadRefusesDamagedFilesWhole)
{
    PresentationFile sample = Sample(2);
    // A slide with an empty thumbnail still counts as good: CheckBytes answers with an empty text,
    // meaning no fault.
    sample.narrations[0].narrationThumbnail = NewMemoryFileHandle();
    const std::string good = sample.ToBytes();
    EXPECT_EQ(PresentationFile::CheckBytes(good), "");
    // Both helpers copy the host's byte order, so the cases need a little-endian machine to match
    // the version bytes 02 00 in head.
    auto le32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto le64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    // A minimal start of a file, 26 bytes long: version 2, build number 0, four empty strings and
    // a tag count of 0. The explicit length 6 is needed because the literal contains zero bytes.
    // Each case adds the preview size and the counts of projects, files and narrations.
    const std::string head = std::string("\x02\x00\x00\x00\x00\x00", 6) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t cut = 0; cut < good.size(); ++cut)
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
    // The first 22 bytes, 6 + 4 * 4, stop just before the tag count, which is then replaced by the
    // huge one.
    cases.push_back({"tag count 0x7fffffff", head.substr(0, 22) + le32(0x7fffffff) + le64(0) + le32(0) + le32(0) + le32(0)});
    cases.push_back({"preview 2^63", head + le64(uint64_t(1) << 63) + le32(0) + le32(0) + le32(0)});
    cases.push_back({"preview not a picture", head + le64(4) + "abcd" + le32(0) + le32(0) + le32(0)});
    cases.push_back({"narration count 0x7fffffff", head + le64(0) + le32(0) + le32(0) + le32(0x7fffffff)});
    // One narration with an empty name and a duration of 1 s, followed by the recording's size and
    // the thumbnail's size.
    cases.push_back({"recording 2^63", head + le64(0) + le32(0) + le32(0) + le32(1) + le32(0) + le32(1) +
                                           le64(uint64_t(1) << 63) + le64(0)});
    cases.push_back({"thumbnail not a picture", head + le64(0) + le32(0) + le32(0) + le32(1) + le32(0) + le32(1) +
                                                    le64(0) + le64(3) + "abc"});
    // A complete record is not enough: the data has to end where the record ends.
    cases.push_back({"bytes after the record", good + "z"});
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        LvTest::ScopedLogCapture log;
        PresentationFile read;
        // The handle is given a path because the refusal in the log has to name the file.
        SB::FileHandle file(new MemoryFileAppenable(), "presentation/Bad.lvp");
        file.Write(bytes.data(), bytes.size());
        file.Seek(0);
        EXPECT_FALSE(read.Read(file));
        EXPECT_TRUE(read.narrations.empty());
        EXPECT_TRUE(read.tags.empty());
        EXPECT_NE(log.Text().find("Refused presentation file 'presentation/Bad.lvp'"), std::string::npos);
    }
}
