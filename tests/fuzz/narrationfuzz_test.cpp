// Mutation fuzzing of the narration and presentation file readers: every 4-byte field meets
// the boundary values, then random edits. A mutated file is either refused whole or read into
// a record that writes back to exactly its bytes; nothing allocates beyond what such small
// files could need.

#include <string>

#include <gtest/gtest.h>

#include "foundation/voxels/raster.h"
#include "fuzzsupport.h"
#include "narration/narrationfile.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialise.h"
#include "testsupport.h"

namespace
{

// Fills a record with small values, writes it to bytes, and feeds damaged copies of those bytes
// back to the reader. Picture supplies serialised empty rasters, so the preview and thumbnail
// fields hold real picture data. In both tests a read callback counts the copies the reader
// accepts and compares what they write back. The undamaged file passes through that callback
// first, so a seed that the reader refuses stops the test before any mutation. The floor on the
// count at the end fails a reader that refuses nearly everything.
std::string Picture(int width, int height)
{
    SB::FileHandle file = NewMemoryFileHandle();
    SB::Serialise(file, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1)));
    return file.ReadWholeFile();
}

} // namespace

TEST(NarrationFuzz, NarrationFiles)
{
    NarrationFile record;
    record.header.minBuildNumber = 9;
    record.projectNames = {"Brain", "Heart"};
    record.supplementaryFilePaths = {"a.png"};
    record.narration.narrationDurationSeconds = 30;
    record.narration.recording.Write("0123456789abcdef", 16);
    const std::string preview = Picture(3, 2);
    record.preview.Write(preview.data(), preview.size());
    const std::string file = NarrationFileBytes(record);
    int accepted = 0;
    const auto read = [&](const std::string& bytes) {
        NarrationFile read;
        if (!ReadNarrationFileBytes(bytes, read))
            return;
        ++accepted;
        // The comparison is with the mutated bytes, not the original file: a changed byte that the
        // reader ignored or corrected silently would be lost on writing and fail here.
        EXPECT_EQ(NarrationFileBytes(read), bytes);
    };
    read(file);
    ASSERT_EQ(accepted, 1);
    Fuzz::SweepBoundaries(file, 0, file.size(), read);
    Fuzz::FuzzBytes(file, 610, 3000, read);
    EXPECT_GT(accepted, 20) << "some mutations (in names, samples, pixels) keep the file well-formed";
}

TEST(NarrationFuzz, PresentationFiles)
{
    LvTest::ScopedLogCapture log;
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
    {
        PresentationFile record;
        record.header.formatVersion = version;
        record.header.title = "Talk";
        record.tags = {"t"};
        const std::string preview = Picture(2, 2);
        record.preview.Write(preview.data(), preview.size());
        record.projects.push_back({"Brain", "hash", "url"});
        PresentationFile::SupplementaryFile supplementary;
        supplementary.name = "s.png";
        supplementary.file.Write("png", 3);
        record.files.push_back(supplementary);
        for (int i = 0; i < 2; ++i)
        {
            PresentationFile::Narration slide;
            slide.narrationName = "n" + std::to_string(i);
            slide.narrationRecording.Write("record", 6);
            const std::string thumbnail = Picture(1, 1);
            slide.narrationThumbnail.Write(thumbnail.data(), thumbnail.size());
            record.narrations.push_back(slide);
        }
        const std::string file = record.ToBytes();
        // Counted afresh for each format version, so a version whose mutations are nearly all
        // refused can't hide behind the other one.
        int accepted = 0;
        const auto read = [&](const std::string& bytes) {
            PresentationFile read;
            SB::FileHandle handle(new MemoryFileCopy(bytes.data(), bytes.size()), "fuzz.lvp");
            if (!read.Read(handle))
                return;
            ++accepted;
            EXPECT_EQ(read.ToBytes(), bytes);
        };
        read(file);
        ASSERT_EQ(accepted, 1);
        Fuzz::SweepBoundaries(file, 0, file.size(), read);
        // The seed is 621 for version 1 and 622 for version 2, so the two versions get different
        // random edits and each run repeats them.
        Fuzz::FuzzBytes(file, 620 + version, 2000, read);
        EXPECT_GT(accepted, 20);
    }
}
