#pragma once
// The fixture of the volume project's tests: an EGL context with the engine's resources and
// render schemes (from the octree driver's fixture) and an engine Core for the projects.

#include <memory>

#include <glm/vec2.hpp>

#include "octreetesthelpers.h"
#include "core/core.h"

namespace LvTest
{

class VoxelProjectGLTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        if (IsSkipped())
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        m_schemesOpen = true;
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
    }
    void TearDown() override
    {
        m_core.reset();
        OctreeTest::OctreeGLTest::TearDown();
    }

    std::unique_ptr<Core> m_core;
};

} // namespace LvTest
