#pragma once
// The GL fixture of the tests: each test gets a fresh headless OpenGL context (EGL
// surfaceless, compatibility profile, Mesa's llvmpipe here) made current on its thread, with
// the engine's entry points loaded through it. A machine without such a context skips the
// test with the reason (fails it under CI=true). The context has no default framebuffer: draw into framebuffers.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace SB
{
class HeadlessGLContext;
}

namespace LvTest
{

class GLTest : public ::testing::Test
{
protected:
    GLTest();
    ~GLTest() override;
    void SetUp() override;
    void TearDown() override;

    // Takes any pending GL errors off the queue and returns them (GL_NO_ERROR never).
    static std::vector<uint32_t> DrainGLErrors();
    // Adds a folder to the file system's resource search paths, once per process (the list
    // only grows).
    static void AddResourceFolder(const std::filesystem::path& folder);
public:
    // Mounts the built resource archive (the packed fonts live only there) once per process,
    // for tests that measure or draw text (also those on other fixtures).
    static void MountDataArchiveOnce(const char* archive);
protected:
    // The RGBA8 value of one pixel of a framebuffer (0: none bound), read back directly.
    static std::array<uint8_t, 4> ReadPixel(uint32_t framebuffer, int x, int y);
    // The RGBA8 pixels of a framebuffer's lower-left width by height corner, bottom row first
    // as GL reads them.
    static std::vector<uint8_t> ReadPixels(uint32_t framebuffer, int width, int height);

    std::unique_ptr<SB::HeadlessGLContext> m_context;
};

} // namespace LvTest
