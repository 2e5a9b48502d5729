// The GL error queue, the extension list and the console colour.

#include <gtest/gtest.h>

#include "glcontext.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbgl/gl.h"
#include "testsupport.h"

namespace
{

class GLDiagnosticsTest : public LvTest::GLTest
{
};

TEST_F(GLDiagnosticsTest, CheckGLErrorDrainsTheQueueAndNamesErrors)
{
    {
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(SB::CheckGLError(true));
        EXPECT_EQ(log.Text(), "");
    }
    {
        LvTest::ScopedLogCapture log;
        // Two bad calls in a row, so one check has to leave nothing behind for glGetError.
        glEnable(0xFFFF);        // GL_INVALID_ENUM
        glViewport(0, 0, -1, 1); // GL_INVALID_VALUE
        EXPECT_TRUE(SB::CheckGLError(false));
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    {
        LvTest::ScopedLogCapture log;
        glEnable(0xFFFF);
        EXPECT_TRUE(SB::CheckGLError(true));
        EXPECT_EQ(log.Text(), "GL: GL_INVALID_ENUM\n");
        // The call above already took the error out, so the same check now finds none.
        EXPECT_FALSE(SB::CheckGLError(true));
    }
}

TEST_F(GLDiagnosticsTest, CheckExtensionMatchesWholeNamesExactly)
{
    EXPECT_TRUE(CheckExtension("GL_EXT_texture_compression_s3tc"));
    EXPECT_TRUE(CheckExtension("GL_ARB_framebuffer_sRGB"));
    EXPECT_FALSE(CheckExtension(""));
    EXPECT_FALSE(CheckExtension("gl_ext_texture_compression_s3tc"));
    // This is a prefix of the first name above, which a plain substring search would wrongly
    // accept.
    EXPECT_FALSE(CheckExtension("GL_EXT_texture_compression"));
    EXPECT_FALSE(CheckExtension("GL_NVX_gpu_memory_info_not_a_name"));
}

TEST(ConsoleColor, AttributeCombinesBothBytes)
{
    SetConsoleColor(12, 0);
    EXPECT_EQ(GetConsoleColor(), 12);
    SetConsoleColor(7, 1);
    // The second argument lands in the high byte: 1 << 8 | 7 is 0x107.
    EXPECT_EQ(GetConsoleColor(), 0x107);
    // Bright red on black; grey on blue; reverse video.
    EXPECT_EQ(ConsoleColorEscape(12), "\x1b[0;91;40m");
    // Low digit 7 gives grey text (37). High digit 1 is blue here, but blue is 4 in ANSI codes,
    // hence 44.
    EXPECT_EQ(ConsoleColorEscape(0x17), "\x1b[0;37;44m");
    // Bit 0x4000 adds the 7 for reverse video and leaves the colours alone.
    EXPECT_EQ(ConsoleColorEscape(0x4007), "\x1b[0;37;40;7m");
    // The colour outlives the test, so grey on black is put back.
    SetConsoleColor(7, 0);
}

} // namespace
