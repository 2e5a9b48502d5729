// The entry-point table and the loader's result codes, with the real driver (Mesa through a
// headless context) and with injected resolvers that lack names or report old versions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "glcontext.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"

namespace
{

using SB::GL::ENTRY_POINT_COUNT;
using SB::GL::EntryPointNames;

// Walks the whole table once, comparing each name with its neighbour and looking for names that
// must or must not be there.
TEST(GLEntryPointTable, HoldsTheCoreProfileNamesInByteOrder)
{
    // An ASSERT, because the fixed indices below and the loops have no meaning if the table has
    // another size.
    ASSERT_EQ(ENTRY_POINT_COUNT, 657);
    EXPECT_STREQ(EntryPointNames[0], "glActiveShaderProgram");
    EXPECT_STREQ(EntryPointNames[1], "glActiveTexture");
    EXPECT_STREQ(EntryPointNames[2], "glAttachShader");
    EXPECT_STREQ(EntryPointNames[ENTRY_POINT_COUNT - 2], "glViewportIndexedfv");
    EXPECT_STREQ(EntryPointNames[ENTRY_POINT_COUNT - 1], "glWaitSync");
    // Strictly less, so a duplicated name fails just as a misplaced one does. The loop starts at 1
    // because each step looks back one entry.
    for (int i = 1; i < ENTRY_POINT_COUNT; ++i)
        EXPECT_LT(std::strcmp(EntryPointNames[i - 1], EntryPointNames[i]), 0) << EntryPointNames[i];

    bool has[4] = {};
    for (int i = 0; i < ENTRY_POINT_COUNT; ++i)
    {
        const std::string name = EntryPointNames[i];
        EXPECT_EQ(name.find("ARB"), std::string::npos) << name;
        EXPECT_EQ(name.find("EXT"), std::string::npos) << name;
        EXPECT_NE(name, "glBegin");
        EXPECT_NE(name, "glVertex3f");
        has[0] |= name == "glSpecializeShader";
        has[1] |= name == "glMultiDrawArraysIndirectCount";
        has[2] |= name == "glPolygonOffsetClamp";
        has[3] |= name == "glCreateBuffers";
    }
    EXPECT_TRUE(has[0] && has[1] && has[2] && has[3]);
    // Ties the slot constant to the table: inserting a name ahead of this one shifts the index,
    // and the constant has to move with it.
    EXPECT_STREQ(EntryPointNames[SB::GL::SLOT_glGetIntegerv], "glGetIntegerv");
}

// Resolvers for injection: they forward to the headless context's EGL resolver, except for
// what each one is made to lack or fake.
SB::GL::Proc WithoutGetIntegerv(const char* name)
{
    // Compares the text, not the pointer. One missing name leaves the count at 656 of 657.
    if (std::strcmp(name, "glGetIntegerv") == 0)
        return nullptr;
    return SB::HeadlessGLContext::GetProcAddress(name);
}

// FakeGetIntegerv reads these two, so they must be set before LoadFunctions, which asks for the
// version while it runs.
int g_fakeMajor = 0;
int g_fakeMinor = 0;

// Called through a GL function pointer, so it needs the GL calling convention. For any other query
// it leaves the caller's value untouched.
void APIENTRY FakeGetIntegerv(GLenum name, GLint* value)
{
    if (name == GL_MAJOR_VERSION)
        *value = g_fakeMajor;
    else if (name == GL_MINOR_VERSION)
        *value = g_fakeMinor;
}

// Swaps a single name and resolves the rest for real, so the version can be faked while the table
// still fills completely.
SB::GL::Proc WithFakeVersion(const char* name)
{
    if (std::strcmp(name, "glGetIntegerv") == 0)
        return reinterpret_cast<SB::GL::Proc>(&FakeGetIntegerv);
    return SB::HeadlessGLContext::GetProcAddress(name);
}

SB::GL::Proc NothingButGetIntegerv(const char* name)
{
    if (std::strcmp(name, "glGetIntegerv") == 0)
        return reinterpret_cast<SB::GL::Proc>(&FakeGetIntegerv);
    return nullptr;
}

// Serves as the second resolver. It has no glGetIntegerv, so that one must come from the first.
SB::GL::Proc OnlyClear(const char* name)
{
    if (std::strcmp(name, "glClear") == 0)
        return SB::HeadlessGLContext::GetProcAddress(name);
    return nullptr;
}

class GLLoaderTest : public LvTest::GLTest
{
};

TEST_F(GLLoaderTest, SystemLibraryLoadsACompatibilityContextOfVersion3OrLater)
{
    // Emptied first, so that the pointers counted below come from this load and not from an
    // earlier one.
    SB::GL::ClearEntryPoints();
    ASSERT_EQ(LoadGLFunctions(), SB::GL::LOAD_OK);
    int major = 0;
    int minor = 0;
    SB::GL::GetVersion(major, minor);
    // Joins the version into one number: 3.3 gives 33 and 4.6 gives 46. This asks for more than
    // the loader does, which already accepts 3.0.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), ENTRY_POINT_COUNT);

    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // The mask is a set of bits, so the one bit is tested rather than the whole value.
    EXPECT_NE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0);
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_EQ(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT, 0);
    ASSERT_NE(glGetString(GL_RENDERER), nullptr);
}

TEST_F(GLLoaderTest, WithoutACurrentContextTheVersionStaysZero)
{
    m_context->ReleaseCurrent();
    // The result is not LOAD_NO_GET_INTEGER: the function itself is found, but the version comes
    // out as 0.0 and is refused.
    EXPECT_EQ(LoadGLFunctions(), SB::GL::LOAD_VERSION_TOO_LOW);
    // Started at -1 so that the zeros below prove GetVersion wrote them.
    int major = -1;
    int minor = -1;
    SB::GL::GetVersion(major, minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    // The table is filled all the same.
    EXPECT_NE(glClear, nullptr);
    EXPECT_NE(glGetIntegerv, nullptr);
    ASSERT_TRUE(m_context->MakeCurrent());
}

TEST_F(GLLoaderTest, AResolverWithoutGetIntegervGivesMinusOne)
{
    EXPECT_EQ(SB::GL::LoadFunctions(&WithoutGetIntegerv), SB::GL::LOAD_NO_GET_INTEGER);
    EXPECT_EQ(glGetIntegerv, nullptr);
    EXPECT_NE(glClear, nullptr);
    EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), ENTRY_POINT_COUNT - 1);
}

TEST_F(GLLoaderTest, VersionCheckLooksAtTheMajorVersionOnly)
{
    struct Case
    {
        int major;
        int minor;
        int result;
    };
    const Case cases[] = {
        {2, 1, SB::GL::LOAD_VERSION_TOO_LOW},
        {1, 9, SB::GL::LOAD_VERSION_TOO_LOW},
        {3, 0, SB::GL::LOAD_OK},
        {3, 7, SB::GL::LOAD_OK},
        {4, 6, SB::GL::LOAD_OK},
    };
    for (const Case& c : cases)
    {
        g_fakeMajor = c.major;
        g_fakeMinor = c.minor;
        EXPECT_EQ(SB::GL::LoadFunctions(&WithFakeVersion), c.result) << c.major << "." << c.minor;
        int major = 0;
        int minor = 0;
        SB::GL::GetVersion(major, minor);
        // A refused version is still reported and the table still filled: 2.1 gives
        // LOAD_VERSION_TOO_LOW, yet GetVersion returns 2 and 1.
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), ENTRY_POINT_COUNT);
    }
}

TEST_F(GLLoaderTest, NamesTheResolverLacksComeFromTheFallback)
{
    // Version 3.3 passes the check, so the results below depend on the names alone.
    g_fakeMajor = 3;
    g_fakeMinor = 3;
    EXPECT_EQ(SB::GL::LoadFunctions(&NothingButGetIntegerv), SB::GL::LOAD_OK);
    // Missing names do not fail the load; they stay null and are left out of the count.
    EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), 1);
    EXPECT_EQ(glClear, nullptr);

    EXPECT_EQ(SB::GL::LoadFunctions(&NothingButGetIntegerv, &OnlyClear), SB::GL::LOAD_OK);
    // One from each resolver: glGetIntegerv from the first, glClear from the fallback.
    EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), 2);
    EXPECT_NE(glClear, nullptr);
}

TEST_F(GLLoaderTest, NoResolverDoesNothing)
{
    SB::GL::ClearEntryPoints();
    EXPECT_EQ(SB::GL::LoadFunctions(nullptr), SB::GL::LOAD_NO_LIBRARY);
    EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), 0);
}

TEST_F(GLLoaderTest, UnloadingEmptiesTheTableItFilled)
{
    ASSERT_EQ(LoadGLFunctions(), SB::GL::LOAD_OK);
    UnloadGLLibrary();
    // After unloading, the GL pointers are null, so nothing may call GL until the functions are
    // loaded again.
    EXPECT_EQ(SB::GL::GetResolvedEntryPointCount(), 0);
    EXPECT_EQ(glIsFramebuffer, nullptr);
    // The library loads again when asked.
    EXPECT_EQ(LoadGLFunctions(), SB::GL::LOAD_OK);
}

} // namespace
