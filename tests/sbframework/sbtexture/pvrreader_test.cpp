// PVR files made by the build (lumivox-pvrwrite from generated PNG images) read into GL
// textures: formats, levels, cube faces, sampling state, and files that lie about their
// content. Texel formulas repeat make_test_images.py.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "glcontext.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/pvrreader.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"

namespace
{

using SB::PVRReader;
using SB::Texture;
using SB::TexturePtr;

// The folder comes from the build as a macro. The PVR files in it have to exist before the tests
// run, because the tests open them directly and do not generate them.
const std::filesystem::path TEXTURES = std::filesystem::path(LUMIVOX_TEST_TEXTURES_DIR) / "Textures";

struct RGBA
{
    int r, g, b, a;
};

// Integer division truncates, so the expected bytes are exact: for a 64 x 32 image, x = 1 gives
// red 255 / 63 = 4 and y = 1 gives green 255 / 31 = 8. Both w and h must be at least 2, since a
// size of 1 divides by zero.
RGBA Gradient(int x, int y, int w, int h, bool alpha)
{
    return {x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2), alpha ? y * 255 / (h - 1) : 255};
}

// Indexed by the offset from GL_TEXTURE_CUBE_MAP_POSITIVE_X, so red is +X, green -X, blue +Y,
// yellow -Y, cyan +Z and magenta -Z. Each face has a single colour of its own, so one texel is
// enough to tell which face was stored under a target.
const RGBA CUBE_FACES[6] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                            {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};

SB::FileHandle OpenDisk(const std::filesystem::path& path)
{
    return SB::FileHandle(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
}

// The same bytes as an in-memory file (how archive entries arrive).
SB::FileHandle OpenMemory(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "memory.pvr");
}

// Reads from the texture bound on the active unit. A level without an image reports a width of 0,
// which the tests use to show that nothing was uploaded. Cube maps need the target of one face
// here, not GL_TEXTURE_CUBE_MAP.
GLint LevelParameter(GLenum target, int level, GLenum name)
{
    GLint value = 0;
    glGetTexLevelParameteriv(target, level, name, &value);
    return value;
}

// Sampling state belongs to the whole texture, so a cube map is asked through GL_TEXTURE_CUBE_MAP
// and not through one of its faces.
GLint TextureParameter(GLenum target, GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(target, name, &value);
    return value;
}

// GL converts the level to RGBA bytes and decompresses DXT data on the way, so one comparison
// serves all formats. The size is taken from GL and not from the file, and a level without an
// image gives an empty vector.
std::vector<uint8_t> ReadLevel(GLenum target, int level)
{
    const int w = LevelParameter(target, level, GL_TEXTURE_WIDTH);
    const int h = LevelParameter(target, level, GL_TEXTURE_HEIGHT);
    std::vector<uint8_t> texels(size_t(w) * size_t(h) * 4);
    // The vector holds exactly w * 4 bytes per row. A pack alignment of 8 left over from elsewhere
    // would pad a one-texel row from 4 to 8 bytes, and GL would then write past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// Largest and mean absolute difference of a level-0 image against the gradient formula.
void CompareWithGradient(const std::vector<uint8_t>& texels, int w, int h, bool alpha, int& largest, double& mean)
{
    // Both results are overwritten here, so a caller can reuse its variables. The texels must hold
    // w * h * 4 bytes, as the loop indexes them unchecked.
    largest = 0;
    double sum = 0;
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const RGBA expected = Gradient(x, y, w, h, alpha);
            const uint8_t* texel = &texels[(size_t(y) * w + x) * 4];
            const int expectedChannels[4] = {expected.r, expected.g, expected.b, expected.a};
            for (int c = 0; c < 4; ++c)
            {
                const int difference = std::abs(int(texel[c]) - expectedChannels[c]);
                largest = std::max(largest, difference);
                sum += difference;
            }
        }
    }
    // The mean is per channel, not per texel: a 64 x 32 image divides by 8192. Where alpha is
    // constant, its zero differences pull the mean down.
    mean = sum / (double(w) * h * 4);
}

// The query helpers above read whatever texture is bound, so after two calls of Load they see the
// second one only. A test that compares two textures has to read the first before it loads the
// next.
class PVRReaderTest : public LvTest::GLTest
{
protected:
    // Loads a file into a new texture and leaves it bound on unit 0 for queries.
    TexturePtr Load(const SB::FileHandle& file, bool sRGB, bool expectImage = true)
    {
        TexturePtr texture = Texture::Create();
        // An expectation and not an assertion, because gtest assertions cannot be used in a
        // function that returns a value. The texture is also returned after a refused load, so
        // that tests can look at the state it was left in.
        EXPECT_EQ(PVRReader::Load(*texture, file, sRGB), expectImage) << file.GetPath();
        texture->Bind(0);
        return texture;
    }
};

// A 64 x 32 image has seven levels, since the longer side takes six halvings to reach 1.
TEST_F(PVRReaderTest, RGBA8WithMipLevels)
{
    // The flag may change the internal format only. Reading a level back does not convert from
    // sRGB, so the same exact texels are expected in both passes.
    for (bool sRGB : {true, false})
    {
        TexturePtr texture = Load(OpenDisk(TEXTURES / "rgba8.pvr"), sRGB);
        EXPECT_EQ(texture->GetWidth(), 64u);
        EXPECT_EQ(texture->GetHeight(), 32u);
        EXPECT_EQ(texture->GetMipLevelCount(), 7u);
        EXPECT_FALSE(texture->IsCube());
        EXPECT_EQ(texture->GetPixelFormatLow(), PVRReader::FORMAT_RGBA8_LOW);
        EXPECT_EQ(texture->GetPixelFormatHigh(), PVRReader::FORMAT_RGBA8_HIGH);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_REPEAT);
        for (int level = 0; level < 7; ++level)
        {
            // The shorter side reaches 1 first and stays there: level 5 is 2 x 1 and level 6 is 1
            // x 1, where 32 >> 6 alone would give 0.
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH), std::max(1, 64 >> level));
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT), std::max(1, 32 >> level));
        }
        // Uncompressed texels arrive as they were written.
        int largest = 0;
        double mean = 0;
        CompareWithGradient(ReadLevel(GL_TEXTURE_2D, 0), 64, 32, false, largest, mean);
        EXPECT_EQ(largest, 0);
    }
    // Collects errors from the loads and from the queries of the test alike, so a query with a
    // wrong target fails here as well.
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(PVRReaderTest, DXT1AndDXT5LevelsHaveTheirBlockSizes)
{
    struct Case
    {
        const char* file;
        bool alpha;
        GLenum linearFormat;
        GLenum sRGBFormat;
        int blockBytes;
    };
    // DXT1 stores a block of 4 x 4 texels in 8 bytes and DXT5 in 16. The sRGB variants differ in
    // how the texels are interpreted, not in size.
    const Case cases[] = {
        {"dxt1.pvr", false, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 8},
        {"dxt5.pvr", true, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 16},
    };
    for (const Case& c : cases)
    {
        for (bool sRGB : {true, false})
        {
            TexturePtr texture = Load(OpenDisk(TEXTURES / c.file), sRGB);
            // Compressed formats keep the high half of the pixel format at 0 and are told apart by
            // the low half. RGBA8 uses both halves.
            EXPECT_EQ(texture->GetPixelFormatHigh(), 0u);
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT),
                      GLint(sRGB ? c.sRGBFormat : c.linearFormat));
            // Fatal, because the loop below queries seven levels and would only repeat the same
            // failure for each missing one.
            ASSERT_EQ(texture->GetMipLevelCount(), 7u);
            for (int level = 0; level < 7; ++level)
            {
                const int w = std::max(1, 64 >> level);
                // Sizes round up to whole blocks: level 0 is 16 x 8 blocks, which is 1024 bytes
                // for DXT1 and 2048 for DXT5, and level 6 is a single block of 8 or 16 bytes.
                const int h = std::max(1, 32 >> level);
                // 2x2 and 1x1 levels still take one whole block.
                EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE),
                          ((w + 3) / 4) * ((h + 3) / 4) * c.blockBytes)
                    << c.file << " level " << level;
            }
            // Lossy, but close to the source on a smooth gradient.
            int largest = 0;
            double mean = 0;
            // The DXT1 format used here has no alpha channel, and GL returns 255 for it on
            // reading, which matches the gradient without alpha.
            CompareWithGradient(ReadLevel(GL_TEXTURE_2D, 0), 64, 32, c.alpha, largest, mean);
            EXPECT_LE(largest, 24) << c.file;
            EXPECT_LE(mean, 4.0) << c.file;
        }
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(PVRReaderTest, DXT1OfNineLevelsGoesDownToOneBlock)
{
    TexturePtr texture = Load(OpenDisk(TEXTURES / "dxt1_256x128.pvr"), true);
    ASSERT_EQ(texture->GetMipLevelCount(), 9u);
    // 64 x 32 blocks of 8 bytes.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 16384);
    // Level 8 is 1 x 1 texel and still occupies a whole block.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 8, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 8);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 8, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
}

// Every level of a face repeats the face's colour, so data read in the wrong order of faces and
// levels ends up with a colour that belongs to another face.
TEST_F(PVRReaderTest, CubeMapFacesAndLevelsArriveInOrder)
{
    for (const char* file : {"cube.pvr", "cube_dxt1.pvr"})
    {
        TexturePtr texture = Load(OpenDisk(TEXTURES / file), false);
        EXPECT_TRUE(texture->IsCube());
        const int levels = int(texture->GetMipLevelCount());
        EXPECT_EQ(levels, std::string(file) == "cube.pvr" ? 3 : 1);
        // Cube maps are filtered without mip levels, even for cube.pvr, which has three. Its lower
        // levels are uploaded but not sampled with this filter.
        EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, wrap), GL_CLAMP_TO_EDGE);
        for (int level = 0; level < levels; ++level)
        {
            for (int face = 0; face < 6; ++face)
            {
                // The six face targets are consecutive GL constants, so the face number can be
                // added to the first.
                const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
                EXPECT_EQ(LevelParameter(target, level, GL_TEXTURE_WIDTH), 4 >> level);
                const std::vector<uint8_t> texels = ReadLevel(target, level);
                // Guards the three unchecked reads below; a level that was not uploaded gives no
                // texels at all.
                ASSERT_FALSE(texels.empty());
                EXPECT_NEAR(texels[0], CUBE_FACES[face].r, 4) << file << " face " << face << " level " << level;
                EXPECT_NEAR(texels[1], CUBE_FACES[face].g, 4) << file << " face " << face << " level " << level;
                EXPECT_NEAR(texels[2], CUBE_FACES[face].b, 4) << file << " face " << face << " level " << level;
            }
        }
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(PVRReaderTest, OneTexelWideTextureGetsOneLevel)
{
    // The file holds five levels (1x16 down to 1x1); only the first is used.
    TexturePtr texture = Load(OpenDisk(TEXTURES / "strip.pvr"), false);
    EXPECT_EQ(texture->GetWidth(), 1u);
    EXPECT_EQ(texture->GetMipLevelCount(), 1u);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    // Sampling is limited to level 0, in line with the single level that is uploaded.
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 0);
    // A width of 0 means that level 1 has no image.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);
    const std::vector<uint8_t> texels = ReadLevel(GL_TEXTURE_2D, 0);
    ASSERT_EQ(texels.size(), 16u * 4);
    // Gradient() would divide by zero for a width of 1, so the strip has a formula of its own: red
    // rises by 16 per row and blue falls by 16, ending at 240 and 15 in row 15.
    for (int y = 0; y < 16; ++y)
    {
        EXPECT_EQ(texels[y * 4 + 0], y * 16);
        EXPECT_EQ(texels[y * 4 + 2], 255 - y * 16);
    }
}

TEST_F(PVRReaderTest, FilesFromMemoryLoadLikeFilesFromDisk)
{
    const std::string bytes = LvTest::ReadWholeFile(TEXTURES / "dxt5.pvr");
    TexturePtr fromMemory = Load(OpenMemory(bytes), false);
    // Read before the second load, which binds another texture. Level 3 lies behind three larger
    // levels in the file, so a wrong offset into the data would show as well.
    const std::vector<uint8_t> memoryTexels = ReadLevel(GL_TEXTURE_2D, 3);
    TexturePtr fromDisk = Load(OpenDisk(TEXTURES / "dxt5.pvr"), false);
    EXPECT_EQ(ReadLevel(GL_TEXTURE_2D, 3), memoryTexels);
    EXPECT_EQ(fromMemory->GetMipLevelCount(), 7u);
}

// Writes a 32-bit little-endian value into a copy of a file's bytes.
std::string Patched(std::string bytes, size_t offset, uint32_t value)
{
    // The lowest byte goes first: 0x03525650 is stored as 50 56 52 03. The string was passed by
    // value, so the caller's bytes stay as they are. Offset + 4 must not exceed the size, since
    // the access is unchecked.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

TEST_F(PVRReaderTest, FilesOutsideTheFormatAreRefused)
{
    const std::string rgba = LvTest::ReadWholeFile(TEXTURES / "rgba8.pvr");
    const std::string dxt1 = LvTest::ReadWholeFile(TEXTURES / "dxt1.pvr");
    const std::string cube = LvTest::ReadWholeFile(TEXTURES / "cube.pvr");
    // The offsets used below are header fields of 4 bytes each: version 0, flags 4, pixel format 8
    // and 12, colour space 16, channel type 20, height 24, width 28, depth 32, surfaces 36, faces
    // 40, levels 44 and metadata size 48. Pixel data begins at 52 when there is no metadata.
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Each case damages a file that is loaded successfully by another test. The huge values aim at
    // arithmetic that wraps: 0xFFFFFFF0 + 52 is 36 in 32 bits, 0xFFFFFFFF squared times 4 exceeds
    // 64 bits, and the huge DXT size needs 2^59 bytes, which is 0 in 32 bits. A wrapped size would
    // look small enough to fit the file.
    const Case cases[] = {
        {"empty", ""},
        {"header cut short", rgba.substr(0, 30)},
        {"header only", rgba.substr(0, PVRReader::HEADER_SIZE)},
        {"last level one byte short", rgba.substr(0, rgba.size() - 1)},
        {"DXT1 cut in level 0", dxt1.substr(0, 52 + 100)},
        {"cube map missing its last face", cube.substr(0, cube.size() - 4)},
        {"wrong version", Patched(rgba, 0, 0x03525651)},
        {"version of the other byte order", Patched(rgba, 0, 0x50565203)},
        {"unknown flags", Patched(rgba, 4, 1)},
        {"compressed format other than DXT1/DXT5", Patched(dxt1, 8, 9)},
        {"uncompressed format other than RGBA8", Patched(rgba, 12, 0x10101010)},
        {"colour space above 1", Patched(rgba, 16, 2)},
        {"non-zero channel type", Patched(rgba, 20, 1)},
        {"zero height", Patched(rgba, 24, 0)},
        {"zero width", Patched(rgba, 28, 0)},
        {"depth of 2", Patched(rgba, 32, 2)},
        {"two surfaces", Patched(rgba, 36, 2)},
        {"three faces", Patched(rgba, 40, 3)},
        {"no levels", Patched(rgba, 44, 0)},
        {"more levels than the chain has", Patched(rgba, 44, 8)},
        {"metadata beyond the end", Patched(rgba, 48, uint32_t(rgba.size()))},
        {"huge metadata size", Patched(rgba, 48, 0xFFFFFFF0u)},
        {"huge size", Patched(Patched(rgba, 24, 0xFFFFFFFFu), 28, 0xFFFFFFFFu)},
        {"huge DXT size", Patched(Patched(dxt1, 24, 0x40000000u), 28, 0x40000000u)},
        {"non-square cube map", Patched(cube, 24, 2)},
    };
    for (const Case& c : cases)
    {
        // The same bytes go through both kinds of file, because sizes and short reads are reported
        // by different classes.
        for (bool memory : {false, true})
        {
            if (memory && c.bytes.empty())
                continue; // an empty in-memory file has no block and is not valid
            LvTest::TempDir folder;
            LvTest::WriteWholeFile(folder / "bad.pvr", c.bytes);
            LvTest::ScopedLogCapture log;
            TexturePtr texture = Load(memory ? OpenMemory(c.bytes) : OpenDisk(folder / "bad.pvr"), true, false);
            EXPECT_NE(log.Text().find("W: Error reading texture\n"), std::string::npos) << c.what;
            // The GL name is there although the load failed; only the image is absent.
            EXPECT_NE(texture->GetName(), Texture::NO_TEXTURE);
            // No level may have been uploaded, not even when just the last one is a byte short.
            // The whole size therefore has to be checked before the first upload.
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 0) << c.what;
            EXPECT_EQ(texture->GetMipLevelCount(), 0u) << c.what;
        }
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

// Having no file to read is treated differently from a damaged file: the load returns false but
// writes no warning.
TEST_F(PVRReaderTest, AHandleWithoutFileLeavesTheTextureAlone)
{
    LvTest::ScopedLogCapture log;
    TexturePtr texture = Load(SB::FileHandle(), true, false);
    TexturePtr missing = Load(OpenDisk("/nonexistent/file.pvr"), true, false);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(PVRReaderTest, TheLastHolderDeletesTheGLTexture)
{
    // Declared outside the block so that GL can be asked about the name after the last holder is
    // gone.
    GLuint name = 0;
    {
        TexturePtr texture = Load(OpenDisk(TEXTURES / "rgba8.pvr"), true);
        name = texture->GetName();
        texture->Unbind();
        TexturePtr second = texture;
        texture.reset();
        // The first pointer was reset, but the second still holds the texture, so the GL object
        // must be alive.
        EXPECT_TRUE(glIsTexture(name));
    }
    EXPECT_FALSE(glIsTexture(name));
}

} // namespace

namespace
{

// The index counts 32-bit words, not bytes. Starting from the highest byte makes the result
// independent of the machine's byte order, and the cast to uint8_t keeps bytes of 0x80 and above
// from being sign-extended. The string must reach to index * 4 + 4.
uint32_t Word(const std::string& bytes, size_t index)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[index * 4 + i]);
    return value;
}

// The writer's files against the published layout, byte for byte where it is fixed.
TEST(PVRWriter, FilesFollowTheContainerLayout)
{
    const std::string rgba = LvTest::ReadWholeFile(TEXTURES / "rgba8.pvr");
    // Fatal, because Word() reads the 13 header words without checking the length.
    ASSERT_GE(rgba.size(), 52u);
    EXPECT_EQ(rgba.substr(0, 4), std::string("PVR\x03", 4));
    // Height comes before width in the header, hence 32 and then 64.
    const uint32_t rgbaHeader[13] = {0x03525650, 0, 0x61626772, 0x08080808, 0, 0, 32, 64, 1, 1, 1, 7, 0};
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(Word(rgba, i), rgbaHeader[i]) << "word " << i;
    // The seven levels hold 2731 texels, so the file has 52 + 2731 * 4 = 10976 bytes and nothing
    // after the last level.
    size_t expected = 52;
    for (int level = 0; level < 7; ++level)
        expected += size_t(std::max(1, 64 >> level)) * std::max(1, 32 >> level) * 4;
    EXPECT_EQ(rgba.size(), expected);
    // Level 0 starts with the gradient's first texels, row by row from the top.
    EXPECT_EQ(uint8_t(rgba[52 + 4 * 1]), Gradient(1, 0, 64, 32, false).r);
    // Row 1 begins after 64 texels of 4 bytes, and the added 1 selects green, which is 8 there.
    EXPECT_EQ(uint8_t(rgba[52 + 64 * 4 + 1]), Gradient(0, 1, 64, 32, false).g);

    const std::string cube = LvTest::ReadWholeFile(TEXTURES / "cube_dxt1.pvr");
    const uint32_t cubeHeader[13] = {0x03525650, 0, 7, 0, 0, 0, 4, 4, 1, 1, 6, 1, 0};
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(Word(cube, i), cubeHeader[i]) << "word " << i;
    // Each 4 x 4 face is one DXT1 block of 8 bytes, 100 bytes in all.
    EXPECT_EQ(cube.size(), 52u + 6 * 8);
}

} // namespace
