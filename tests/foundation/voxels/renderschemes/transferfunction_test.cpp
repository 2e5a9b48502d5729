// The transfer function's lookup image against a plain CPU reference, its edit operations and
// its upload.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/voxels/renderschemes/transferfunction.h"
#include "glcontext.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

using Pixel = std::array<int, 4>;
using ColorPoints = std::vector<TransferFunction::ColorPoint>;
using OpacityPoints = std::vector<TransferFunction::OpacityPoint>;

Pixel Row(const TransferFunction& function, int row)
{
    const Raster raster = function.GetRaster();
    const uint8_t* p = raster.GetScanLinePtr(row, 0);
    return {p[0], p[1], p[2], p[3]};
}

// A curve through points sorted by position: constant before the first and after the last
// point, linear in between; nothing means `none`.
template <typename Point, typename Value>
Value Curve(std::vector<Point> points, float v, Value none, Value (*valueOf)(const Point&))
{
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.first < b.first; });
    if (points.empty())
        return none;
    if (v <= points.front().first)
        return valueOf(points.front());
    if (v > points.back().first)
        return valueOf(points.back());
    size_t k = 1;
    while (!(v <= points[k].first))
        ++k;
    const double w = (double(v) - points[k - 1].first) / (double(points[k].first) - points[k - 1].first);
    return valueOf(points[k - 1]) * float(1.0 - w) + valueOf(points[k]) * float(w);
}

glm::vec3 ColorOf(const TransferFunction::ColorPoint& point)
{
    return point.second;
}
float OpacityOf(const TransferFunction::OpacityPoint& point)
{
    return point.second;
}

int Byte(float unit)
{
    return std::clamp(int(std::trunc(unit * 255.0f)), 0, 255);
}

// Reference pixel of the row: the sample of position (254 - row) / 255.
Pixel Reference(const ColorPoints& colors, const OpacityPoints& opacities, int row)
{
    // The sample positions are i * (1 / 255) in float, as the image defines them.
    const float v = float(254 - row) * (1.0f / 255.0f);
    const glm::vec3 c = Curve(colors, v, glm::vec3(1.0f), &ColorOf);
    const float a = Curve(opacities, v, 1.0f, &OpacityOf);
    return {Byte(c.x), Byte(c.y), Byte(c.z), Byte(a)};
}

void ExpectMatchesReference(const TransferFunction& function, const ColorPoints& colors, const OpacityPoints& opacities)
{
    for (int row = 0; row < TransferFunction::IMAGE_HEIGHT; ++row)
    {
        const Pixel got = Row(function, row), want = Reference(colors, opacities, row);
        for (int c = 0; c < 4; ++c)
            // Truncation may fall on either side of a whole number between float paths.
            ASSERT_NEAR(got[c], want[c], 1) << "row " << row << " channel " << c;
    }
}

TEST(TransferFunctionTest, EdgeCasesOfTheBake)
{
    // A new function is transparent black until its first change.
    TransferFunction function;
    EXPECT_EQ(function.GetRaster().GetSize(), glm::ivec3(1, 255, 1));
    EXPECT_EQ(Row(function, 0), (Pixel{0, 0, 0, 0}));

    // No points after a change: opaque white everywhere.
    function.RemoveColorPoint(0);
    for (int row : {0, 100, 254})
        EXPECT_EQ(Row(function, row), (Pixel{255, 255, 255, 255}));

    // One colour point, no opacity point.
    function.SetPoints({{0.3f, glm::vec3(1, 0, 0)}}, {});
    for (int row : {0, 127, 254})
        EXPECT_EQ(Row(function, row), (Pixel{255, 0, 0, 255}));

    // Black to white, transparent to opaque: the last row is sample 0, the first 254/255.
    function.SetPoints({{0.0f, glm::vec3(0)}, {1.0f, glm::vec3(1)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    EXPECT_EQ(Row(function, 254), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(Row(function, 0), (Pixel{254, 254, 254, 254}));
}

TEST(TransferFunctionTest, ClosePointsCoincidentPointsAndOutOfRangeColours)
{
    struct Case
    {
        const char* what;
        ColorPoints colors;
        OpacityPoints opacities;
    };
    const Case cases[] = {
        // Three points within one sample: the middle one must not push the weight past 1.
        {"close", {{0.5f, glm::vec3(0)}, {0.501f, glm::vec3(1, 0, 0)}, {0.502f, glm::vec3(0, 1, 0)}},
         {{0.1f, 0.0f}, {0.1005f, 1.0f}, {0.101f, 0.5f}}},
        // Coincident points: a step, never a division by zero.
        {"coincident", {{0.5f, glm::vec3(0)}, {0.5f, glm::vec3(1)}, {0.5f, glm::vec3(0, 0, 1)}},
         {{0.2f, 0.0f}, {0.2f, 1.0f}}},
        // Colours outside 0..1 saturate instead of wrapping.
        {"out of range", {{0.0f, glm::vec3(-0.5f, 0.2f, 1.5f)}, {1.0f, glm::vec3(2.0f, -1.0f, 0.5f)}},
         {{0.0f, 1.2f}, {1.0f, -0.3f}}},
        // Points beyond the sampled range and in reverse order of entry.
        {"unsorted", {{1.0f, glm::vec3(1)}, {-0.2f, glm::vec3(0.5f)}, {0.4f, glm::vec3(0.1f, 0.9f, 0.3f)}},
         {{0.9f, 0.25f}, {0.05f, 0.75f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TransferFunction function(c.colors, c.opacities);
        ExpectMatchesReference(function, c.colors, c.opacities);
        // The lists keep the order of entry.
        EXPECT_EQ(function.GetColorPoints().size(), c.colors.size());
        EXPECT_EQ(function.GetColorPoints().front().first, c.colors.front().first);
    }
    // The step of the coincident case: below it the first colour, above it the last.
    TransferFunction step(cases[1].colors, cases[1].opacities);
    EXPECT_EQ(Row(step, 254 - 100), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(Row(step, 254 - 200), (Pixel{0, 0, 255, 255}));

    std::mt19937 random(24);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 50; ++round)
    {
        ColorPoints colors(random() % 6);
        for (auto& point : colors)
            point = {unit(random), glm::vec3(unit(random), unit(random), unit(random))};
        OpacityPoints opacities(random() % 6);
        for (auto& point : opacities)
            point = {unit(random), unit(random)};
        SCOPED_TRACE(round);
        ExpectMatchesReference(TransferFunction(colors, opacities), colors, opacities);
    }
}

TEST(TransferFunctionTest, EditOperations)
{
    TransferFunction function;
    function.AddColorPoint(glm::vec3(0.2f, 0.4f, 0.6f));
    ASSERT_EQ(function.GetColorPoints().size(), 1u);
    EXPECT_EQ(function.GetColorPoints()[0].first, 1.0f) << "colour points are added at 1.0";
    function.AddOpacityPoint(0.25f, 0.75f);
    ASSERT_EQ(function.GetOpacityPoints().size(), 1u);
    EXPECT_EQ(function.GetOpacityPoints()[0], (TransferFunction::OpacityPoint{0.75f, 0.25f}));

    function.SetColor(0, glm::vec3(1, 0, 0));
    function.SetColorPosition(0, 0.5f);
    function.SetOpacityValue(0, 0.5f);
    function.SetOpacityPosition(0, 0.1f);
    function.SetColor(5, glm::vec3(0, 1, 0)); // invalid index: ignored
    EXPECT_EQ(function.GetColorPoints()[0], (TransferFunction::ColorPoint{0.5f, glm::vec3(1, 0, 0)}));
    EXPECT_EQ(function.GetOpacityPoints()[0], (TransferFunction::OpacityPoint{0.1f, 0.5f}));
    EXPECT_EQ(Row(function, 0), (Pixel{255, 0, 0, 127}));

    // Removing with an index equal to the count removes nothing but still bakes.
    function.SetPoints({{0.0f, glm::vec3(0)}}, {});
    TransferFunction::ColorPoint kept = function.GetColorPoints()[0];
    function.RemoveColorPoint(1);
    EXPECT_EQ(function.GetColorPoints().size(), 1u);
    EXPECT_EQ(function.GetColorPoints()[0], kept);
    function.RemoveOpacityPoint(-1);
    EXPECT_EQ(Row(function, 0), (Pixel{0, 0, 0, 255}));

    // Locked: SetPoints changes neither the lists nor the image.
    const Raster before = function.GetRaster();
    function.SetLocked(true);
    function.SetPoints({{0.0f, glm::vec3(1)}}, {{0.0f, 0.0f}});
    EXPECT_EQ(function.GetColorPoints()[0], kept);
    EXPECT_EQ(Row(function, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(function.GetRaster().GetData(), before.GetData());
    function.SetLocked(false);
    function.SetPoints({{0.0f, glm::vec3(1)}}, {{0.0f, 0.0f}});
    EXPECT_EQ(Row(function, 0), (Pixel{255, 255, 255, 0}));
    // An image handed out before a change keeps its pixels.
    EXPECT_EQ(before.GetData()[0], 0);
}

class TransferFunctionGLTest : public LvTest::GLTest
{
};

TEST_F(TransferFunctionGLTest, UploadBindsTheImageOnUnit5AndEnablesBlending)
{
    TransferFunction function({{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 1, 0)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    glDisable(GL_BLEND);
    function.Upload();
    const SB::TexturePtr texture = function.GetTexture();
    ASSERT_TRUE(texture);
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glActiveTexture(GL_TEXTURE5);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture->GetName());
    std::vector<uint8_t> pixels(255 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glActiveTexture(GL_TEXTURE0);
    const Raster raster = function.GetRaster();
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), raster.GetData()));
    EXPECT_EQ(texture->GetHeight(), 255u);

    // The texture is made once and refilled.
    function.SetPoints({}, {});
    function.Upload();
    EXPECT_EQ(function.GetTexture(), texture);
    glActiveTexture(GL_TEXTURE5);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[254 * 4 + 2], 255);
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
