#pragma once
// The GL fixture of the scene tests: a fresh context with the resource folders (authored and
// generated) searched, the shader and texture folders set, and the program cache emptied so
// that every program is built in this test's context.

#include "glcontext.h"

namespace LvTest
{

class SceneGLTest : public GLTest
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace LvTest
