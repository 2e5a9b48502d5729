// Palettes: the built-in ones computed by the build, user PNGs of every kind, selection,
// added palettes and binding for drawing.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "misc/sha256.h"
#include "renderschemestesting.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command)
{
    std::string output;
    // If the pipe can't be opened the result is an empty string, and the command's exit status is
    // dropped. Callers therefore have to notice a failed command by what is missing from its
    // output.
    if (std::FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        // A short read is not the end; the loop runs until fread returns 0. Appending with an
        // explicit count takes the bytes as they come, since the buffer has no terminator.
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// GL reports the 2D binding of the active unit, so this switches to the wanted unit and back.
// Restoring the old unit matters because the binding test checks which unit is active after
// calling this.
GLint BoundOnUnit(int unit)
{
    GLint bound = 0, active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GLenum(active));
    return bound;
}

// The base fixture does not open the scheme file, so a test can put PNGs into the user folder
// first and then load the palettes itself.
class PalettesTest : public LvTest::RenderSchemesGLTest
{
};

TEST_F(PalettesTest, BuiltinIdsAreTheDigestsOfTheGeneratedPixels)
{
    // The generator's PNGs, decoded by python3-pil and hashed by hashlib.
    const std::string script =
        "import hashlib, sys\nfrom PIL import Image\n"
        "for k in range(1, 17):\n"
        "    image = Image.open('" LUMIVOX_COLORMAP_PNG_DIR "/ColorMap_%d.png' % k).convert('RGBA')\n"
        "    print(hashlib.sha256(image.tobytes()).hexdigest())\n";
    // The shell receives the script inside double quotes, so the Python text must use single
    // quotes throughout. It prints one hex digest per line, in the order ColorMap_1 to
    // ColorMap_16.
    std::istringstream ids(RunCommand("/usr/bin/python3 -c \"" + script + "\""));
    OpenShippedSchemes();
    const std::map<int, std::string>& old = RenderSchemes::GetOldPalettes();
    ASSERT_EQ(old.size(), 16u);
    // The table's keys start at 0 and the PNG numbers at 1: key 0 is compared with the digest of
    // ColorMap_1, key 15 with that of ColorMap_16.
    for (int index = 0; index < 16; ++index)
    {
        std::string id;
        // If Python or its imaging module is missing, the extraction leaves the id empty and the
        // comparison below fails.
        ids >> id;
        EXPECT_EQ(old.at(index), id) << "ColorMap_" << index + 1;
        ASSERT_TRUE(RenderSchemes::GetPalettes().at(id));
        EXPECT_EQ(RenderSchemes::GetPalettes().at(id)->GetHeight(), 255u);
    }
    EXPECT_EQ(RenderSchemes::GetPalettes().size(), 16u) << "no user palettes in a fresh root";
    EXPECT_TRUE(std::filesystem::is_directory(
        SB::FileSystem::GetAbsolutePath("LumivoxColorMaps", SB::Location::UserPictures)));
}

TEST_F(PalettesTest, UserPalettesOfEveryKind)
{
    // The user files must be in this folder before OpenShippedSchemes runs, because that call is
    // what loads the palettes.
    const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath("LumivoxColorMaps", SB::Location::UserPictures);
    const std::string listing = RunCommand("/usr/bin/python3 " + std::string(LUMIVOX_TEST_SOURCE_DIR) +
                                    "/make_user_palettes.py '" + folder.string() + "' '" LUMIVOX_COLORMAP_PNG_DIR
                                    "/ColorMap_2.png'");
    // What the script reports for one file: the palette id, whether the image has alpha, and the
    // bytes of its middle column as lower-case hex.
    struct Expected
    {
        std::string id;
        bool alpha;
        std::string middle;
    };
    std::map<std::string, Expected> expected;
    std::istringstream lines(listing);
    std::string name, id, kind, middle;
    // A line is four tokens separated by white space, so file names must not contain spaces.
    // Reading stops at the first incomplete line, and the count below catches a listing that was
    // cut short.
    while (lines >> name >> id >> kind >> middle)
        expected[name] = {id, kind == "rgba", middle};
    // The eight listed files are the readable ones. Without the duplicate and the copy of a
    // built-in palette, six ids are new, which gives the 16 + 6 expected below.
    ASSERT_EQ(expected.size(), 8u) << listing;

    // The capture has to exist before the palettes load, or the message about the broken file
    // would be missed.
    LvTest::ScopedLogCapture log;
    OpenShippedSchemes();
    EXPECT_NE(log.Text().find("i_broken.png: not a readable PNG image"), std::string::npos);
    // Sixteen built-in palettes; the user files with six distinct new ids (the duplicate and the
    // copy of a built-in palette share ids).
    EXPECT_EQ(RenderSchemes::GetPalettes().size(), 16u + 6u);
    // Key 1 is ColorMap_2, the PNG that was handed to the script as the source of the built-in
    // copy.
    const std::string builtin = RenderSchemes::GetOldPalettes().at(1);
    // An id depends on the pixels and not on the file name, so a copy gets the id of its source.
    // The upper-case extension also shows that the file is accepted whatever the case of its
    // suffix.
    EXPECT_EQ(expected.at("h_builtin_copy.PNG").id, builtin);
    EXPECT_EQ(expected.at("g_duplicate.png").id, expected.at("a_rgb8.png").id);

    for (const auto& [file, want] : expected)
    {
        SCOPED_TRACE(file);
        ASSERT_EQ(RenderSchemes::GetPalettes().count(want.id), 1u);
        const SB::TexturePtr texture = RenderSchemes::GetPalettes().at(want.id);
        ASSERT_TRUE(texture);
        // The user images are three pixels wide and the built-in ones one. The copy shares its id
        // with a built-in palette, so the texture found there is the built-in one, of width 1.
        EXPECT_EQ(texture->GetWidth(), file == "h_builtin_copy.PNG" ? 1u : 3u);
        EXPECT_EQ(texture->GetHeight(), 255u);
        const Raster raster = RenderSchemes::GetPaletteRaster().at(want.id);
        EXPECT_EQ(raster.GetDataType(), want.alpha ? Raster::RGBA8 : Raster::RGB8);
        ASSERT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
        // The raster holds the middle column, top row first, expanded to 8-bit RGB(A).
        std::string hex;
        // An RGB palette gives 255 * 3 * 2 = 1530 hex digits, an RGBA one 255 * 4 * 2 = 2040.
        for (int y = 0; y < 255; ++y)
            for (uint64_t c = 0; c < raster.GetBytesPerVoxel(); ++c)
            {
                // Two hex digits and the terminating zero.
                char byte[3];
                std::snprintf(byte, sizeof(byte), "%02x", raster.GetScanLinePtr(y, 0)[c]);
                hex += byte;
            }
        EXPECT_EQ(hex, want.middle);
    }
    // The built-in palette keeps its own texture under the shared id.
    RenderSchemes schemes;
    schemes.SetCurrentPalette(1);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), builtin);
    EXPECT_EQ(schemes.GetCurrentPalette(), SB::TextureManager::GetInstance().GetTexture("ColorMap_2.pvr", false));
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(PalettesTest, SelectionAndStepping)
{
    OpenShippedSchemes();
    RenderSchemes schemes;
    const std::map<int, std::string>& old = RenderSchemes::GetOldPalettes();
    schemes.SetCurrentPalette(3);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), old.at(3));
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 3);
    // The valid numbers are 0 to 15. Both 16 and -1 are ignored, so the selection stays at 3.
    schemes.SetCurrentPalette(16);
    schemes.SetCurrentPalette(-1);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), old.at(3));
    schemes.SetCurrentPalette(0);
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);

    // Stepping walks the ids in byte order and wraps.
    const std::map<std::string, SB::TexturePtr>& palettes = schemes.GetObjectPalettes();
    // The map is ordered by id, so its last key is the point where the next step has to wrap to
    // the first.
    schemes.SetCurrentPalette(palettes.rbegin()->first);
    schemes.NextPalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), palettes.begin()->first);
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), palettes.rbegin()->first);
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), std::next(palettes.rbegin())->first);

    // An id that names no palette: steps change nothing; the lookup enters an empty entry.
    schemes.SetCurrentPalette(std::string("nothing"));
    // Asking for the pixels of an unknown id does not register it, as the HasPalette check below
    // confirms.
    EXPECT_FALSE(schemes.GetRaster().Valid());
    schemes.NextPalette();
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "nothing");
    // This check must come before GetCurrentPalette, which adds the null entry that makes
    // HasPalette true.
    EXPECT_FALSE(schemes.HasPalette("nothing"));
    EXPECT_EQ(schemes.GetCurrentPalette(), nullptr);
    EXPECT_TRUE(schemes.HasPalette("nothing"));
    // An id outside the numbered table gives 0, the same number as the first built-in palette, so
    // a 0 alone does not prove that palette is selected.
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);
}

TEST_F(PalettesTest, AddedPalettesAndBinding)
{
    OpenShippedSchemes();
    RenderSchemes schemes;
    Raster red = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(1, 4, 1));
    for (int y = 0; y < 4; ++y)
        red.GetScanLinePtr(y, 0)[0] = 255;
    Raster blue = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 8, 1));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 2; ++x)
        {
            // Pixels are four bytes wide: for x = 1 this writes byte 6 (blue), and the next line
            // byte 7 (alpha). Red and green keep what ConstructEmpty left, and the texel check
            // further down expects red to be 0.
            blue.GetScanLinePtr(y, 0)[4 * x + 2] = 255;
            blue.GetScanLinePtr(y, 0)[4 * x + 3] = 255;
        }

    {
        LvTest::ScopedLogCapture log;
        schemes.AddPalette("X", red);
        EXPECT_EQ(log.Text().find("INCOMPLETE"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("UNSUPPORTED"), std::string::npos) << log.Text();
    }
    // Adding a palette also selects it; no SetCurrentPalette call is needed.
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "X");
    EXPECT_EQ(schemes.GetRaster().GetData(), red.GetData());
    EXPECT_TRUE(schemes.HasPalette("X"));
    schemes.AddPalette("Y", blue);
    EXPECT_FALSE(schemes.HasPalette("X")) << "one added palette at a time";
    EXPECT_TRUE(schemes.HasPalette("Y"));
    const SB::TexturePtr added = schemes.GetCurrentPalette();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetWidth(), 2u);
    EXPECT_EQ(added->GetHeight(), 8u);

    // Binding: the palette on unit 5, unit 0 active afterwards.
    schemes.ApplyCurrentPalette();
    EXPECT_EQ(GLuint(BoundOnUnit(5)), added->GetName());
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Two by eight texels of four bytes are 128 bytes, the amount glGetTexImage writes below. The
    // 8-byte rows need no padding under GL's default pack alignment of 4.
    std::vector<uint8_t> pixels(2 * 8 * 4);
    added->Bind(0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    added->Unbind();
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[0], 0);

    // Adding under a built-in id, then another: the built-in palette stays registered.
    const std::string builtin = RenderSchemes::GetOldPalettes().at(0);
    // Kept to show later that the same texture object is still registered, not one rebuilt from
    // the added raster.
    const SB::TexturePtr builtinTexture = schemes.GetObjectPalettes().at(builtin);
    schemes.AddPalette(builtin, red);
    EXPECT_FALSE(schemes.HasPalette("Y"));
    // Adding a palette drops the one added before it. Here that one used a built-in id, and
    // removing it must not take the built-in entry with it.
    schemes.AddPalette("Z", blue);
    ASSERT_TRUE(schemes.HasPalette(builtin));
    EXPECT_EQ(schemes.GetObjectPalettes().at(builtin), builtinTexture);
    // Refused: not an RGB8 or RGBA8 image.
    schemes.AddPalette("W", Raster::ConstructEmpty(Raster::R16, glm::ivec3(1, 4, 1)));
    EXPECT_FALSE(schemes.HasPalette("W"));
    // A refused raster leaves the selection alone as well as the table.
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "Z");

    // An id without texture binds nothing; an empty id binds nothing; "transfer" binds the
    // transfer function.
    glActiveTexture(GL_TEXTURE5);
    // The earlier ApplyCurrentPalette left a palette on unit 5. Unless it is cleared first, a call
    // that binds nothing could not be told from one that left the old texture there.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    for (const char* id : {"", "unknown"})
    {
        schemes.SetCurrentPalette(std::string(id));
        schemes.ApplyCurrentPalette();
        EXPECT_EQ(BoundOnUnit(5), 0) << id;
    }
    schemes.SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
    schemes.ApplyCurrentPalette();
    ASSERT_TRUE(schemes.GetTransferFunction()->GetTexture());
    EXPECT_EQ(GLuint(BoundOnUnit(5)), schemes.GetTransferFunction()->GetTexture()->GetName());
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
