/*
 * Checks the sha256 overload that hashes the first bytes of an open file. The fixture writes known
 * content to a temporary file before each test, and every expected digest comes from hashing the
 * same bytes in memory. Disk and memory handles take the same checks, so the result may not depend
 * on where the bytes live. The caller's read position must survive each call, and a handle that
 * cannot be read yields empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "misc/sha256.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "testsupport.h"

namespace
{

// Larger than several pieces of 65,535 bytes, and not a multiple of one.
std::string Content()
{
    // Three full pieces make 196,605 bytes, which leaves a fourth of 3,396.
    std::string bytes(200001, '\0');
    // i * 13 alone repeats every 256 bytes; the i / 251 term makes neighbouring stretches differ,
    // so a piece read from the wrong offset changes the digest.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
    return bytes;
}

class Sha256FileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_content = Content();
        m_path = m_temp / "blocks.bin";
        LvTest::WriteWholeFile(m_path, m_content);
    }

    SB::FileHandle OpenDisk() const { return SB::FileHandle(new SB::DiskFile(m_path, SB::IFile::FILE_READ), m_path); }

    LvTest::TempDir m_temp;
    std::string m_content;
    std::filesystem::path m_path;
};

} // namespace

TEST_F(Sha256FileTest, HashesFromTheStartAndRestoresThePosition)
{
    SB::FileHandle handle = OpenDisk();
    ASSERT_TRUE(handle.Valid());
    // Hashing from here instead of from the start would give another digest.
    handle.Seek(12345);
    EXPECT_EQ(sha256(handle, handle.GetSize()), sha256(m_content));
    EXPECT_EQ(handle.Tell(), 12345u);

    // Ends inside the second piece: 65,535 + 4,465 bytes.
    EXPECT_EQ(sha256(handle, 70000), sha256(m_content.substr(0, 70000)));
    EXPECT_EQ(sha256(handle, 0), sha256(std::string()));
    EXPECT_EQ(handle.Tell(), 12345u);

    SB::FileHandle memory(new MemoryFileCopy(m_content.data(), m_content.size()), "memory");
    EXPECT_EQ(sha256(memory, m_content.size()), sha256(m_content));
}

TEST_F(Sha256FileTest, ShortFileHashesOnlyTheBytesItHolds)
{
    // A digest over unfilled memory would change from run to run; the bytes present are
    // hashed and the shortfall is logged.
    LvTest::ScopedLogCapture log;
    SB::FileHandle handle = OpenDisk();
    handle.Seek(7);
    // Asks for 300,001 bytes where 200,001 exist; the position must come back even after the short
    // read.
    EXPECT_EQ(sha256(handle, m_content.size() + 100000), sha256(m_content));
    EXPECT_EQ(handle.Tell(), 7u);
    EXPECT_NE(log.Text().find("blocks.bin"), std::string::npos) << log.Text();

    SB::FileHandle memory(new MemoryFileCopy(m_content.data(), 1000), "memory");
    EXPECT_EQ(sha256(memory, 5000), sha256(m_content.substr(0, 1000)));
}

TEST_F(Sha256FileTest, InvalidHandleGivesEmptyText)
{
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(sha256(SB::FileHandle(), 10), "");
    const std::filesystem::path missing = m_temp / "missing.bin";
    EXPECT_EQ(sha256(SB::FileHandle(new SB::DiskFile(missing, SB::IFile::FILE_READ), missing), 10), "");
    EXPECT_NE(log.Text().find("missing.bin"), std::string::npos) << log.Text();
}
