// Blending two world states between key frames: eased placements, the spin about the pivot,
// cut planes, the region of interest, the transfer function and the render settings; and
// states that would carry NaN or garbage (zero transforms, damaged texts) keep P's values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "keyframes/interpolateworldstate.h"
#include "statesync/sectionvalues.h"
#include "statesync/worldstate.h"

namespace
{

using WS = StateSync::WorldState;
using Block = WS::StateBlock;

WS Fresh()
{
    WS state;
    state.Reset();
    return state;
}

bool Finite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

float TurnAboutZ(const glm::mat4& m) { return std::atan2(m[0][1], m[0][0]); }

// The blend at t for key frames ending at 0 and starting at 1000.
WS Blend(const WS& p, const WS& n, int32_t t)
{
    WS out;
    InterpolateWorldState(out, 0, p, 1000, n, t);
    return out;
}

} // namespace

TEST(InterpolateWorldStateTest, TheSpinTurnsWholeTurnsAboutThePivotEasingInAndOut)
{
    WS p = Fresh(), n = Fresh();
    p.SetBlockValue(Block::PROJECT_TRANSFORMATION, glm::mat4(1.0f));
    n.SetBlockValue(Block::PROJECT_TRANSFORMATION, glm::mat4(1.0f));
    n.SetBlockValue(Block::ROTATION_COUNT, int32_t(2));
    n.SetBlockValue(Block::ROTATION_DIRECTION, glm::vec3(0, 0, 2)); // not normalised on purpose
    n.SetBlockValue(Block::ROTATION_POINT, glm::vec3(1, 0, 0));
    // u = 0.25: 2 pi x 2 x 0.15625 = 1.963 rad.
    const glm::mat4 quarter = Blend(p, n, 250).GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION);
    EXPECT_NEAR(TurnAboutZ(quarter), 1.9635f, 1e-3f);
    // The pivot stays where it is.
    const glm::vec4 pivot = quarter * glm::vec4(1, 0, 0, 1);
    EXPECT_NEAR(glm::distance(glm::vec3(pivot), glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
    // u = 0.5: two pi, a whole turn, like no turn.
    const glm::mat4 half = Blend(p, n, 500).GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION);
    EXPECT_NEAR(TurnAboutZ(half), 0.0f, 1e-4f);
    // At tP nothing has moved and the spin is still P's; past it the spin is N's.
    const WS start = Blend(p, n, 0);
    EXPECT_EQ(start.GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION), glm::mat4(1.0f));
    EXPECT_EQ(start.GetBlockValue<int32_t>(Block::ROTATION_COUNT), 0);
    EXPECT_EQ(Blend(p, n, 1).GetBlockValue<int32_t>(Block::ROTATION_COUNT), 2);
    EXPECT_TRUE(Blend(p, n, 1).GetChanged());
}

TEST(InterpolateWorldStateTest, PlacementsEaseAndKeepTheirScale)
{
    WS p = Fresh(), n = Fresh();
    p.SetBlockValue(Block::PROJECT_TRANSFORMATION, glm::scale(glm::mat4(1.0f), glm::vec3(1.0f)));
    n.SetBlockValue(Block::PROJECT_TRANSFORMATION,
                    glm::scale(glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(4, 0, 0)), glm::radians(90.0f),
                                           glm::vec3(0, 0, 1)),
                               glm::vec3(3.0f)));
    // u = 0.25 gives e = 0.15625: translation 0.625, scale 1.3125, turn 14.0625 degrees.
    const glm::mat4 m = Blend(p, n, 250).GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION);
    EXPECT_NEAR(m[3][0], 0.625f, 1e-5f);
    EXPECT_NEAR(glm::length(glm::vec3(m[0])), 1.3125f, 1e-5f);
    EXPECT_NEAR(glm::degrees(TurnAboutZ(m)), 14.0625f, 1e-3f);
    // The viewer's head: translation and rotation only.
    p.SetBlockValue(Block::HEAD_TRANSFORMS, glm::mat4(1.0f));
    n.SetBlockValue(Block::HEAD_TRANSFORMS, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0, 8, 0)), glm::vec3(2.0f)));
    const glm::mat4 head = Blend(p, n, 500).GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS);
    EXPECT_NEAR(head[3][1], 4.0f, 1e-5f);
    EXPECT_NEAR(glm::length(glm::vec3(head[0])), 1.0f, 1e-5f);
}

// A stored track may hold key frames anywhere in the 32-bit range of times: half way between
// two of them is half way, however far apart they are.
TEST(InterpolateWorldStateTest, TimesAtTheEndsOfTheirRangeBlendHalfWayAtTheMiddle)
{
    WS p = Fresh(), n = Fresh();
    p.SetBlockValue(Block::HEAD_TRANSFORMS, glm::mat4(1.0f));
    n.SetBlockValue(Block::HEAD_TRANSFORMS, glm::translate(glm::mat4(1.0f), glm::vec3(0, 8, 0)));
    const struct
    {
        int32_t from, to, middle;
    } cases[] = {{INT32_MIN, 0, INT32_MIN / 2}, {INT32_MIN, INT32_MAX, 0}, {-1000, INT32_MAX, INT32_MAX / 2 - 500}};
    for (const auto& c : cases)
    {
        WS out;
        InterpolateWorldState(out, c.from, p, c.to, n, c.middle);
        EXPECT_NEAR(out.GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS)[3][1], 4.0f, 1e-3f) << c.from << " " << c.to;
    }
}

TEST(InterpolateWorldStateTest, DefaultStatesAndZeroOrNaNPlacementsBlendWithoutNaN)
{
    WS p = Fresh(), n = Fresh();
    // The defaults: zero head and mesh transforms.
    for (int32_t t : {0, 300, 999})
    {
        const WS out = Blend(p, n, t);
        for (uint32_t offset : {Block::HEAD_TRANSFORMS, Block::PROJECT_TRANSFORMATION, Block::ATTACHED_PROJECT_TRANSFORMATION,
                                Block::MESH_TRANSFORMATION, Block::ATTACHED_MESH_TRANSFORMATION})
            EXPECT_TRUE(Finite(out.GetBlockValue<glm::mat4>(offset))) << offset << " at " << t;
    }
    // Either side unusable: P's matrix stays as it was.
    glm::mat4 nan(1.0f);
    nan[0][0] = std::nanf("");
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0));
    for (const glm::mat4& bad : {glm::mat4(0.0f), nan})
    {
        p.SetBlockValue(Block::MESH_TRANSFORMATION, moved);
        n.SetBlockValue(Block::MESH_TRANSFORMATION, bad);
        EXPECT_EQ(Blend(p, n, 500).GetBlockValue<glm::mat4>(Block::MESH_TRANSFORMATION), moved);
        p.SetBlockValue(Block::MESH_TRANSFORMATION, bad);
        n.SetBlockValue(Block::MESH_TRANSFORMATION, moved);
        const glm::mat4 kept = Blend(p, n, 500).GetBlockValue<glm::mat4>(Block::MESH_TRANSFORMATION);
        EXPECT_EQ(std::memcmp(&kept, &bad, sizeof(kept)), 0);
    }
}

TEST(InterpolateWorldStateTest, CutPlanesAndTheRegionMoveOnlyWhenBothKeyFramesHaveThem)
{
    WS p = Fresh(), n = Fresh();
    std::vector<glm::vec4> planesP(10, glm::vec4(0.0f)), planesN(10, glm::vec4(0.0f));
    planesP[0] = glm::vec4(0, 0, 1, 0.5f);
    planesN[0] = glm::vec4(1, 0, 0, 0.5f);
    planesN[1] = glm::vec4(0, 1, 0, 0.2f); // only in N
    p.SetCutPlanes(planesP);
    n.SetCutPlanes(planesN);
    const std::vector<glm::vec4> half = Blend(p, n, 500).GetCutPlanes();
    // Halfway between z and x: normal (0.7071, 0, 0.7071); the blended translation (0.25, 0,
    // 0.25) projects onto it as 0.3536.
    EXPECT_NEAR(half[0].x, 0.707107f, 1e-5f);
    EXPECT_NEAR(half[0].z, 0.707107f, 1e-5f);
    EXPECT_NEAR(half[0].w, 0.353553f, 1e-5f);
    EXPECT_EQ(half[1], glm::vec4(0.0f));

    const float boxP[6] = {0, 0, 0, 2, 2, 2}, boxN[6] = {1, 1, 1, 4, 4, 4};
    std::memcpy(p.GetStateBlock() + Block::ROI, boxP, sizeof(boxP));
    std::memcpy(n.GetStateBlock() + Block::ROI, boxN, sizeof(boxN));
    WS out = Blend(p, n, 500);
    EXPECT_EQ(out.GetBlockValue<glm::vec3>(Block::ROI), glm::vec3(0.5f));
    EXPECT_EQ(out.GetBlockValue<glm::vec3>(Block::ROI + 12), glm::vec3(3.0f));
    std::memset(n.GetStateBlock() + Block::ROI, 0, sizeof(boxN));
    out = Blend(p, n, 500);
    EXPECT_EQ(out.GetBlockValue<glm::vec3>(Block::ROI + 12), glm::vec3(2.0f));
    // The surface opacity blends; the shader choices stay P's.
    p.SetBlockValue(Block::SURFACE_GLOBAL_OPACITY, 0.2f);
    n.SetBlockValue(Block::SURFACE_GLOBAL_OPACITY, 1.0f);
    n.SetShaderVariant(7);
    out = Blend(p, n, 500);
    EXPECT_NEAR(out.GetBlockValue<float>(Block::SURFACE_GLOBAL_OPACITY), 0.6f, 1e-6f);
    EXPECT_EQ(out.GetShaderVariant(), p.GetShaderVariant());
}

TEST(InterpolateWorldStateTest, TransferFunctionsOfThreeAndFivePointsBlendTheFirstThree)
{
    WS p = Fresh(), n = Fresh();
    std::vector<StateSync::TransferFunctionColor> colorsP, colorsN;
    for (int i = 0; i < 3; ++i)
        colorsP.emplace_back(0.1f * float(i), glm::vec3(0.0f));
    for (int i = 0; i < 5; ++i)
        colorsN.emplace_back(0.2f * float(i), glm::vec3(1.0f, 0.5f, 0.0f));
    p.SetSection(WS::SECTION_TRANSFER_FUNCTION_COLORS, colorsP);
    n.SetSection(WS::SECTION_TRANSFER_FUNCTION_COLORS, colorsN);
    p.SetSection(WS::SECTION_TRANSFER_FUNCTION_OPACITY, std::vector<StateSync::TransferFunctionOpacity>{{0.0f, 0.0f}});
    n.SetSection(WS::SECTION_TRANSFER_FUNCTION_OPACITY,
                 std::vector<StateSync::TransferFunctionOpacity>{{1.0f, 1.0f}, {0.5f, 0.25f}});
    const WS out = Blend(p, n, 500);
    std::vector<StateSync::TransferFunctionColor> colors;
    ASSERT_TRUE(out.GetSection(WS::SECTION_TRANSFER_FUNCTION_COLORS, colors));
    ASSERT_EQ(colors.size(), 5u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(colors[size_t(i)].first, 0.15f * float(i), 1e-6f);
        EXPECT_EQ(colors[size_t(i)].second, glm::vec3(0.5f, 0.25f, 0.0f));
    }
    EXPECT_NEAR(colors[3].first, 0.6f, 1e-6f);
    EXPECT_NEAR(colors[4].first, 0.8f, 1e-6f);
    std::vector<StateSync::TransferFunctionOpacity> opacity;
    ASSERT_TRUE(out.GetSection(WS::SECTION_TRANSFER_FUNCTION_OPACITY, opacity));
    EXPECT_EQ(opacity, (std::vector<StateSync::TransferFunctionOpacity>{{0.5f, 0.5f}, {0.5f, 0.25f}}));
}

TEST(InterpolateWorldStateTest, RenderSettingsBlendNumberByNumberAndKeepWhatCannotBlend)
{
    struct Case
    {
        const char* p;
        const char* n;
        const char* out;
    };
    const std::vector<Case> cases = {
        {R"({"a":"1 2"})", R"({"a":"3 4"})", R"({"a":"2 3"})"},
        {R"({"a":"1 2","b":"0"})", R"({"a":"3 4"})", R"({"a":"2 3","b":"0"})"}, // missing in N
        {R"({"a":"1 2"})", R"({"a":"3"})", R"({"a":"1 2"})"},                   // differing counts
        {R"({"a":"x 2"})", R"({"a":"3 4"})", R"({"a":"x 2"})"},                 // no number
        {R"({"a":"1 2"})", R"({"a":"3 nan"})", R"({"a":"1 2"})"},               // not finite
        {R"({"a":"1 2"})", R"({"a":3})", R"({"a":"1 2"})"},                     // not a text
        {R"({"a":"1 2"})", R"({"a":"3 4")", R"({"a":"1 2"})"},                  // N does not parse
        {R"(not json)", R"({"a":"3 4"})", R"(not json)"},                       // P does not parse
        {"", "", ""},
        // Texts that hold what the blend marks its members with in the written text.
        {R"({"a":"1 2","b":"\u0001"})", R"({"a":"3 4"})", R"({"a":"2 3","b":"\u0001"})"},
        {R"({"\u0001":"1","z":"\\u0001"})", R"({"\u0001":"3"})", R"({"\u0001":"2","z":"\\u0001"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyFrameBlend::BlendUniforms(c.p, c.n, 0.5f), c.out) << c.p << " / " << c.n;
    // A pair blended at many points along the way, and other pairs between: each result is
    // that of its own pair and point.
    for (const float e : {0.0f, 0.25f, 1.0f})
    {
        EXPECT_EQ(KeyFrameBlend::BlendUniforms(R"({"a":"0 10","b":"x"})", R"({"a":"4 20","b":"y"})", e),
                  e == 0.0f ? R"({"a":"0 10","b":"x"})" : e == 1.0f ? R"({"a":"4 20","b":"x"})" : R"({"a":"1 12.5","b":"x"})");
        EXPECT_EQ(KeyFrameBlend::BlendUniforms(R"({"c":"1"})", R"({"c":"3"})", e),
                  e == 0.0f ? R"({"c":"1"})" : e == 1.0f ? R"({"c":"3"})" : R"({"c":"1.5"})");
    }

    // In a state: the attached project's only while it has a name.
    WS p = Fresh(), n = Fresh();
    p.SetShaderUniforms(R"({"a":"1 2"})");
    n.SetShaderUniforms(R"({"a":"3 4"})");
    p.SetAttachedShaderUniforms(R"({"a":"0"})");
    n.SetAttachedShaderUniforms(R"({"a":"10"})");
    WS out = Blend(p, n, 500);
    EXPECT_EQ(out.GetShaderUniforms(), R"({"a":"2 3"})");
    EXPECT_EQ(out.GetAttachedShaderUniforms(), R"({"a":"0"})");
    p.SetSection(WS::SECTION_ATTACHED_PROJECT, std::string("second"));
    out = Blend(p, n, 500);
    EXPECT_EQ(out.GetAttachedShaderUniforms(), R"({"a":"5"})");
}
