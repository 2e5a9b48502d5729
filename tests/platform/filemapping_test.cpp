/*
 * Exercises file-backed memory mappings on real files in a temporary folder. Each mapping owns its
 * file for as long as the object lives, so the tests use inner scopes or reset() to end it and
 * then look at what is left on disk. Failures come back as a null pointer, with the step and
 * system error code in an optional out parameter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/filemapping.h"
#include "testsupport.h"

using SB::Platform::FileMapping;
using SB::Platform::FileMappingError;

TEST(FileMapping, MapsAFileAndDeletesItWhenAsked)
{
    LvTest::TempDir dir;
    const std::filesystem::path path = dir / "scratch";
    {
        std::unique_ptr<FileMapping> mapping = FileMapping::Open(path, 10000, true);
        ASSERT_TRUE(mapping);
        EXPECT_EQ(mapping->Size(), 10000u);
        EXPECT_EQ(std::filesystem::file_size(path), 10000u);
        // A newly created file is extended to the requested size and reads as zeros.
        for (uint64_t i = 0; i < mapping->Size(); ++i)
            ASSERT_EQ(mapping->Data()[i], 0);
        std::memcpy(mapping->Data() + 5000, "abc", 3);
        // Dropping the pages keeps their contents in the file.
        mapping->Trim(mapping->Data(), mapping->Size());
        EXPECT_EQ(std::memcmp(mapping->Data() + 5000, "abc", 3), 0);

        // The file is held exclusively while mapped.
        FileMappingError error;
        // This attempt also asks for deletion, yet failing to get the file must not remove it from
        // under the first mapping.
        EXPECT_FALSE(FileMapping::Open(path, 100, true, &error));
        EXPECT_EQ(error.step, FileMappingError::STEP_FILE);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    // Deletion happens when the mapping is destroyed at the end of the scope above.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileMapping, KeepsAnExistingFilesBytes)
{
    LvTest::TempDir dir;
    const std::filesystem::path path = dir / "existing";
    LvTest::WriteWholeFile(path, "hello, mapped world");
    {
        // Maps 5 of the 19 bytes. The size is a view here, not a truncation: the tail is still
        // there afterwards, and the changed first byte has reached the file.
        std::unique_ptr<FileMapping> mapping = FileMapping::Open(path, 5, false);
        ASSERT_TRUE(mapping);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(mapping->Data()), 5), "hello");
        mapping->Data()[0] = 'j';
    }
    EXPECT_EQ(LvTest::ReadWholeFile(path), "jello, mapped world");
}

TEST(FileMapping, TemporaryFilesAreUniqueAndRemoved)
{
    LvTest::TempDir dir;
    std::unique_ptr<FileMapping> a = FileMapping::CreateTemporary(dir.Path(), 4096);
    std::unique_ptr<FileMapping> b = FileMapping::CreateTemporary(dir.Path(), 4096);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Path(), b->Path());
    EXPECT_EQ(a->Path().parent_path(), dir.Path());
    // A write through one mapping must not show in the other, which proves separate files behind
    // the different paths.
    a->Data()[0] = 1;
    EXPECT_EQ(b->Data()[0], 0);
    const std::filesystem::path pathA = a->Path();
    a.reset();
    EXPECT_FALSE(std::filesystem::exists(pathA));
    EXPECT_TRUE(std::filesystem::exists(b->Path()));
}

TEST(FileMapping, FailuresNameTheStep)
{
    LvTest::TempDir dir;
    FileMappingError error;
    EXPECT_FALSE(FileMapping::Open(dir / "no-such-folder" / "file", 100, true, &error));
    EXPECT_EQ(error.step, FileMappingError::STEP_FILE);
    EXPECT_EQ(error.code, ENOENT);
    // A size of zero is refused with EINVAL, even though the folder exists.
    EXPECT_FALSE(FileMapping::Open(dir / "zero", 0, true, &error));
    EXPECT_EQ(error.code, EINVAL);
    EXPECT_FALSE(FileMapping::CreateTemporary(dir / "no-such-folder", 100, &error));
    EXPECT_EQ(error.step, FileMappingError::STEP_FILE);
}
