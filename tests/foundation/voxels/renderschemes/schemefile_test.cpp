// The shipped scheme file and its generated programs, compiled on the test's GL context.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "renderschemestesting.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbgl/gl.h"

namespace
{

using Render = RenderSchemes::Render;

class ShippedSchemeTest : public LvTest::RenderSchemesGLTest
{
};

std::vector<std::string> VariantNames(const Render& render)
{
    std::vector<std::string> names;
    for (const Render::Variant& variant : render.GetVariants())
    {
        std::string name;
        for (const auto& option : variant.options)
            name += (name.empty() ? "" : "+") + option.first;
        names.push_back(name);
    }
    return names;
}

// The uniforms the volume drawing sets, used by every render program ("u_IW" and
// "u_colorMatrix" are used where a variant lights or colours channels).
// (Not "u_noise_vec2": it changes with every block, and the jitter must stay the same for all
// blocks of a pixel, or neighbouring blocks would not continue each other's samples. Not
// "u_cameraTransform": rays start at the near plane, so no variant needs the camera's origin.)
const char* const DRAWING_UNIFORMS[] = {
    "u_voxels", "u_voxelsG", "u_noise", "u_depth", "u_colormap", "u_mask",
    "u_maskType", "u_overlapMask", "u_overlapMaskID", "u_map", "u_time", "u_roiITransform", "u_fillCarved",
    "u_distanceFade", "u_planeSize", "u_planeList[0]", "u_IWVP", "u_W", "u_scale", "u_headPosition",
    "u_headClippingRadius", "u_selectedMaskID", "u_useHeadClipping", "u_bbMin", "u_bbMax",
    "u_useRayColorMap", "u_bbMinObj", "u_bbMaxObj", "u_rayTransform", "u_View"};

TEST_F(ShippedSchemeTest, EveryVariantOfEveryRenderCompiles)
{
    OpenShippedSchemes();
    // Each program is compiled when first drawn with: here all of them, to check them all.
    for (Render& render : RenderSchemes::GetSchemeRenders())
        render.CompileAllVariants();
    const std::vector<Render>& renders = RenderSchemes::GetSchemeRenders();
    ASSERT_GE(renders.size(), 4u);
    EXPECT_EQ(renders[3].GetName(), "Slice");

    // Names, shader families and the option combinations the rules allow.
    struct Expected
    {
        const char* name;
        const char* fshader;
        std::vector<std::string> variants;
    };
    const Expected expected[] = {
        {"Volume", "composite",
         {"", "COLORRGB", "DIFF", "COLORRGB+DIFF", "ROI", "COLORRGB+ROI", "DIFF+ROI", "COLORRGB+DIFF+ROI"}},
        {"MIP", "mip", {"", "COLORRGB", "ZMAP", "COLORRGB+ZMAP", "COLORMAP+COLORRGB", "COLORMAP+COLORRGB+ZMAP"}},
        {"Emission", "emission",
         {"", "COLORRGB", "EMISSION", "COLORRGB+EMISSION", "IMPROVED_EMISSION_MODEL",
          "COLORRGB+IMPROVED_EMISSION_MODEL"}},
        {"Slice", "slice", {"", "COLORRGB", "CUT_PLANE", "COLORRGB+CUT_PLANE"}},
        {"Surface", "surface", {"", "SURFACE", "GRAD", "GRAD+SURFACE"}},
    };
    ASSERT_EQ(renders.size(), std::size(expected));
    for (size_t i = 0; i < renders.size(); ++i)
    {
        SCOPED_TRACE(renders[i].GetName());
        EXPECT_EQ(renders[i].GetName(), expected[i].name);
        EXPECT_EQ(renders[i].GetFShader(), expected[i].fshader);
        EXPECT_EQ(VariantNames(renders[i]), expected[i].variants);
        for (const Render::Variant& variant : renders[i].GetVariants())
        {
            ASSERT_TRUE(variant.shader);
            EXPECT_NE(variant.shader->GetProgram(), SB::Shader::NO_PROGRAM);
        }
    }
    EXPECT_TRUE(DrainGLErrors().empty());

    // The names the engine looks up exist in every render, and "COLORRGB" where the project
    // opening switches it on.
    for (const Render& constRender : renders)
    {
        Render render = constRender;
        for (const char* name : {"Contrast", "Intensity", "Intensity  Ch. 4", "Stride"})
            EXPECT_NE(render.FindFloatParameter(name), nullptr) << name;
        for (const char* name : {"Threshold", "Window"})
            EXPECT_NE(render.FindVec2Parameter(name), nullptr) << name;
        EXPECT_NE(render.FindVec3Parameter("Intensity"), nullptr);
        for (const char* name :
             {"Contrast", "RGBA Threshold Low", "RGBA Threshold High", "RGBA Window Low", "RGBA Window High"})
            EXPECT_NE(render.FindVec4Parameter(name), nullptr) << name;
        EXPECT_EQ(render.FindFloatParameter("Intensity  Ch. 4")->uniform, "u_intensity_alpha");
    }
    std::set<std::string> options;
    for (const Render& render : renders)
        for (const Render::Option& option : render.GetOptions())
            options.insert(option.name);
    for (const char* name : {"COLORRGB", "COLORMAP", "GRAD", "ZMAP", "SURFACE", "DIFF", "CUT_PLANE", "ROI",
                             "EMISSION", "IMPROVED_EMISSION_MODEL"})
        EXPECT_EQ(options.count(name), 1u) << name;
    for (int index : {0, 1, 3})
    {
        Render render = renders[index];
        render.EnableOption("COLORRGB", true, true);
        EXPECT_TRUE(render.IsOptionEnabled("COLORRGB")) << index;
    }
}

TEST_F(ShippedSchemeTest, ParameterStatusFollowsEachProgramAndDrawingUniformsAreUsed)
{
    OpenShippedSchemes();
    for (const Render& constRender : RenderSchemes::GetSchemeRenders())
    {
        Render render = constRender;
        for (int v = 0; v < int(render.GetVariants().size()); ++v)
        {
            render.SetActiveVariant(v);
            SB::Shader* shader = render.GetShader();
            ASSERT_NE(shader, nullptr);
            SCOPED_TRACE(render.GetName() + " variant " + std::to_string(v));
            auto check = [shader](const auto& parameters, uint32_t type)
            {
                for (const auto& parameter : parameters)
                {
                    const SB::Shader::UniformRecord record = shader->GetParameter(parameter.uniform);
                    EXPECT_EQ(parameter.status, record.location != -1 && record.type == type) << parameter.uniform;
                }
            };
            check(render.GetFloatVect(), SB::Shader::SB_FLOAT);
            check(render.GetVect2(), SB::Shader::SB_FLOAT_VEC2);
            check(render.GetVect3(), SB::Shader::SB_FLOAT_VEC3);
            check(render.GetVect4(), SB::Shader::SB_FLOAT_VEC4);
            // Threshold, window, contrast and intensity shape every sample of every program.
            EXPECT_TRUE(render.FindVec2Parameter("Threshold")->status);
            EXPECT_TRUE(render.FindVec2Parameter("Window")->status);
            EXPECT_TRUE(render.FindFloatParameter("Intensity")->status);
            EXPECT_TRUE(render.FindFloatParameter("Stride")->status);
            const bool rgb = render.IsOptionEnabled("COLORRGB");
            EXPECT_EQ(render.FindVec4Parameter("RGBA Threshold High")->status, rgb);
            EXPECT_EQ(render.FindVec3Parameter("Intensity")->status, rgb);
            for (const char* name : DRAWING_UNIFORMS)
                EXPECT_NE(shader->GetParameter(name).location, -1) << name;
            // What the nearer blocks left is read from the framebuffer where the context can,
            // else through the colour target's texture.
            EXPECT_EQ(shader->GetParameter("u_texture").location != -1,
                      !CheckExtension("GL_EXT_shader_framebuffer_fetch"));
            // The head light and the channel colours where a variant uses them.
            EXPECT_EQ(shader->GetParameter("u_IW").location != -1,
                      render.IsOptionEnabled("DIFF") || render.IsOptionEnabled("SURFACE"));
            EXPECT_EQ(shader->GetParameter("u_colorMatrix").location != -1, rgb);

            // Apply makes the program current and gives every uniform the effective value.
            render.Apply();
            GLint current = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &current);
            EXPECT_EQ(GLuint(current), shader->GetProgram());
            auto applied = [shader](const auto& parameters, int components)
            {
                for (const auto& parameter : parameters)
                {
                    if (!parameter.status)
                        continue;
                    float value[4] = {0, 0, 0, 0};
                    glGetUniformfv(shader->GetProgram(), shader->GetParameter(parameter.uniform).location, value);
                    const auto effective = parameter.GetValue();
                    for (int c = 0; c < components; ++c)
                        EXPECT_FLOAT_EQ(value[c], reinterpret_cast<const float*>(&effective)[c]) << parameter.uniform;
                }
            };
            applied(render.GetFloatVect(), 1);
            applied(render.GetVect2(), 2);
            applied(render.GetVect3(), 3);
            applied(render.GetVect4(), 4);
        }
    }
}

} // namespace
