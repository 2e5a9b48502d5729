// Render settings saved into and loaded from a real project's metadata store, by preset.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "foundation/memorymanagement/memoryreservation.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "renderschemestesting.h"

namespace
{

using Render = RenderSchemes::Render;

// Each test gets a new project in its own temporary folder, on top of the shipped schemes that the
// base fixture prepares. The tests fill the project's metadata either by saving a RenderSchemes or
// by writing keys directly through m_db. They then load a preset into a RenderSchemes and compare
// it with what was saved, or with the defaults where a stored value must be ignored.
class ShaderSettingsTest : public LvTest::ShippedSchemesGLTest
{
protected:
    void SetUp() override
    {
        LvTest::ShippedSchemesGLTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check a
        // skipped test would still go on to create a project.
        if (IsSkipped())
            return;
        m_project = ProjectIO::CreateProject(m_dir.Path(), "settings");
        m_db = m_project.GetDBAccessor();
        ASSERT_TRUE(m_db.IsOpen());
    }
    void TearDown() override
    {
        // The accessor is replaced by an empty one before the project closes, so that the fixture
        // holds no handle to a closed store. GoogleTest runs TearDown after a skipped SetUp too,
        // and then both members are still default constructed.
        m_db = ProjectIO::DBAccessor();
        m_project.Close();
        LvTest::ShippedSchemesGLTest::TearDown();
    }

    // The result of GetRaw is dropped, so a failed read shows only in the caller's check of the
    // size or the bytes.
    std::string Raw(const std::string& key) const
    {
        std::string value;
        m_db.GetRaw(m_db.ScopedKey(key), value);
        return value;
    }

    // Declared first and therefore destroyed last: the folder outlives the project and the
    // accessor that work inside it.
    LvTest::TempDir m_dir;
    ProjectIO::Project m_project;
    ProjectIO::DBAccessor m_db;
};

// The four bytes of the value in the machine's own byte order, for writing a stored "palette"
// index directly.
std::string Int32(int32_t value)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST_F(ShaderSettingsTest, SaveThenLoadRestoresPresetsZeroAndTwo)
{
    RenderSchemes saved;
    Render* mip = saved.GetRender(1);
    mip->EnableOption("COLORRGB", true, true);
    mip->EnableOption("ZMAP", true, true);
    mip->FindVec2Parameter("Threshold")->value = glm::vec2(-1.25f, -0.5f);
    mip->FindFloatParameter("Contrast")->value = 1.234567f;
    saved.ActivateRender(1, true);
    saved.SetCurrentPalette(4);
    saved.GetTransferFunction()->SetPoints({{0.0f, glm::vec3(0, 0, 1)}, {0.7f, glm::vec3(1, 0.5f, 0)}},
                                           {{0.1f, 0.0f}, {0.9f, 0.75f}});
    // Both presets are saved before either is loaded, so the loop below also shows that saving
    // preset 2 left the keys of preset 0 alone.
    saved.SaveShaderSettings(m_project, 0);

    // Preset 2 differs: another render and the transfer function as palette.
    RenderSchemes other;
    other.ActivateRender(3, true);
    other.GetRender(3)->EnableOption("CUT_PLANE", true, true);
    other.SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
    other.SaveShaderSettings(m_project, 2);

    // The keys: bare for preset 0, with "2" appended for preset 2.
    EXPECT_EQ(m_db.GetPrefixedString("activeRenderer"), "MIP");
    EXPECT_EQ(m_db.GetPrefixedString("activeRenderer2"), "Slice");
    EXPECT_EQ(m_db.GetPrefixedString("paletteHash2"), "transfer");
    EXPECT_EQ(m_db.GetPrefixedString("renders::MIP::enabledOptions"), "COLORRGB ZMAP ");
    // For the render keys the preset number follows "renders", not the end of the key.
    EXPECT_EQ(m_db.GetPrefixedString("renders2::Slice::enabledOptions"), "CUT_PLANE ");
    // Values are stored as text with five decimals. -1.25 and -0.5 survive that exactly, while
    // 1.234567 is rounded to 1.23457.
    EXPECT_EQ(m_db.GetPrefixedString("renders::MIP::u_threshold"), "-1.25000 -0.50000");
    EXPECT_EQ(m_db.GetPrefixedString("renders::MIP::u_contrast"), "1.23457");
    // The colour points: a count, then position, red, green, blue per point.
    const std::string colours = Raw("transferFunctionColors");
    // A four-byte count and two points of four floats: 4 + 2 * 16 = 36 bytes.
    ASSERT_EQ(colours.size(), 4u + 2 * 16);
    float position = 0;
    // Skips the count and the first point, so offset 20 is the second point's position. Points are
    // stored as raw floats, not as text, so 0.7f must come back exactly.
    std::memcpy(&position, colours.data() + 4 + 16, 4);
    EXPECT_EQ(position, 0.7f);
    // An opacity point is a position and an opacity, 8 bytes, which gives 4 + 2 * 8 = 20 bytes.
    EXPECT_EQ(Raw("transferFunctionOpacity").size(), 4u + 2 * 8);

    for (int preset : {0, 2})
    {
        SCOPED_TRACE(preset);
        RenderSchemes loaded;
        loaded.LoadShaderSettings(m_project, preset);
        const RenderSchemes& expected = preset == 0 ? saved : other;
        EXPECT_EQ(loaded.GetCurrentRenderID(), expected.GetCurrentRenderID());
        EXPECT_EQ(loaded.GetCurrentPaletteID(), expected.GetCurrentPaletteID());
        // The expected object is const here, so the renders are compared through a copy that can
        // be modified.
        RenderSchemes copy = expected;
        for (int r = 0; r < loaded.GetRenderCount(); ++r)
        {
            EXPECT_EQ(loaded.GetRender(r)->GetEnabledOptionNames(), copy.GetRender(r)->GetEnabledOptionNames()) << r;
            EXPECT_EQ(loaded.GetRender(r)->ToMap(), copy.GetRender(r)->ToMap()) << r;
        }
        if (preset == 0)
        {
            EXPECT_EQ(loaded.GetTransferFunction()->GetColorPoints(), saved.GetTransferFunction()->GetColorPoints());
            EXPECT_EQ(loaded.GetTransferFunction()->GetOpacityPoints(),
                      saved.GetTransferFunction()->GetOpacityPoints());
            EXPECT_EQ(loaded.GetRaster().GetSize(), glm::ivec3(1, 255, 1)) << "the palette's pixels read back";
            // Values through five decimals.
            EXPECT_FLOAT_EQ(loaded.GetRender(1)->FindFloatParameter("Contrast")->value, 1.23457f);
        }
        else
        {
            // No points stored in preset 2's keys beyond empty lists: an all-white function.
            EXPECT_TRUE(loaded.GetTransferFunction()->GetColorPoints().empty());
            EXPECT_EQ(loaded.GetTransferFunction()->GetRaster().GetData()[0], 255);
        }
    }
}

TEST_F(ShaderSettingsTest, LegacyPaletteKeysAndMissingKeys)
{
    const std::map<int, std::string>& old = RenderSchemes::GetOldPalettes();
    // "palette" 4 with a "paletteHash": the hash wins.
    m_db.PutRaw(m_db.ScopedKey("palette"), Int32(4));
    m_db.SetValue(m_db.ScopedKey("paletteHash"), old.at(7));
    RenderSchemes schemes;
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), old.at(7));

    // Only "palette": the built-in palette of that index; -2: the transfer function.
    m_db.Delete("paletteHash");
    // The same object is loaded again and again, so each check also shows that a load replaces the
    // palette left by the one before.
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), old.at(4));
    m_db.PutRaw(m_db.ScopedKey("palette"), Int32(-2));
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "transfer");

    // An index past the built-in palettes: no id, no pixels, nothing to bind.
    m_db.PutRaw(m_db.ScopedKey("palette"), Int32(16));
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "");
    EXPECT_FALSE(schemes.GetRaster().Valid());

    // A value under four bytes is not read past its end: skipped, the rest loads.
    schemes.SetCurrentPalette(2);
    // The length is given because the text holds a null byte, at which a string built from the
    // literal alone would end after one byte.
    m_db.PutRaw(m_db.ScopedKey("palette"), std::string("\x01\x00", 2));
    // A render other than the current one, to prove that loading goes on after the bad palette
    // value.
    m_db.SetValue(m_db.ScopedKey("activeRenderer"), std::string("Emission"));
    LvTest::ScopedLogCapture log;
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), old.at(2));
    EXPECT_EQ(schemes.GetCurrentRender()->GetName(), "Emission");
    EXPECT_NE(log.Text().find("Ignoring stored palette index: 2 bytes"), std::string::npos);

    // Nothing stored for preset 5: palette unchanged, render 0, an all-white transfer function.
    schemes.LoadShaderSettings(m_project, 5);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), old.at(2));
    // The render falls back from "Emission" to the first one, unlike the palette, which keeps its
    // value when nothing is stored.
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_EQ(schemes.GetTransferFunction()->GetRaster().GetData()[3], 255);
}

TEST_F(ShaderSettingsTest, StoredValuesThatAreNotNumbersAreSkipped)
{
    m_db.SetValue(m_db.ScopedKey("renders::Volume::enabledOptions"), std::string("COLORRGB "));
    // The first number is valid, but the whole value must be rejected, not applied in part.
    m_db.SetValue(m_db.ScopedKey("renders::Volume::u_threshold"), std::string("0.5 zero"));
    m_db.SetValue(m_db.ScopedKey("renders::Volume::u_contrast"), std::string("2.5"));
    // Three numbers for a vec2 parameter: the count does not match, so the window must keep its
    // default.
    m_db.SetValue(m_db.ScopedKey("renders::Volume::u_window"), std::string("-1 -2 -3"));
    // This uniform and the render "Nothing" below match nothing in the scheme. Loading has to pass
    // over them and still apply the valid entries.
    m_db.SetValue(m_db.ScopedKey("renders::Volume::u_unknown"), std::string("1"));
    m_db.SetValue(m_db.ScopedKey("renders::Nothing::u_contrast"), std::string("7"));
    // Two numbers under a float's uniform leave the float alone.
    m_db.SetValue(m_db.ScopedKey("renders::Volume::u_intensity"), std::string("0.1 0.2"));
    RenderSchemes schemes;
    // The defaults are read before loading, so the checks below compare with the scheme's own
    // values and not with fixed numbers.
    const glm::vec2 threshold = schemes.GetRender(0)->FindVec2Parameter("Threshold")->value;
    const glm::vec2 window = schemes.GetRender(0)->FindVec2Parameter("Window")->value;
    LvTest::ScopedLogCapture log;
    schemes.LoadShaderSettings(m_project, 0);
    Render* volume = schemes.GetRender(0);
    EXPECT_TRUE(volume->IsOptionEnabled("COLORRGB"));
    // The space after "COLORRGB" must not count as a second, empty option name.
    EXPECT_EQ(volume->GetEnabledOptionNames().size(), 1u);
    EXPECT_EQ(volume->FindVec2Parameter("Threshold")->value, threshold);
    EXPECT_NE(log.Text().find("Ignoring stored value '0.5 zero'"), std::string::npos);
    EXPECT_EQ(volume->FindFloatParameter("Contrast")->value, 2.5f);
    EXPECT_EQ(volume->FindVec2Parameter("Window")->value, window);
    // Still 0, so the first of the two stored numbers, 0.1, was not taken either.
    EXPECT_EQ(volume->FindFloatParameter("Intensity")->value, 0.0f);
}

} // namespace
