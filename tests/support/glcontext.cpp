#include "glcontext.h"

#include "environmentskip.h"

#include <mutex>
#include <set>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shader.h"

namespace LvTest
{

namespace
{

// Why the running test got no context when CI=true makes that a failure. The test is still
// skipped in SetUp, so that the fixtures built on this one stop there as for any skip; it
// fails at its tear-down.
std::string g_missingUnderCI;

} // namespace

GLTest::GLTest() = default;
GLTest::~GLTest() = default;

void GLTest::SetUp()
{
    m_context = std::make_unique<SB::HeadlessGLContext>();
    if (!m_context->Create(3, 3))
    {
        const std::string why = "no headless OpenGL context: " + m_context->GetError();
        if (InContinuousIntegration())
            g_missingUnderCI = why;
        GTEST_SKIP() << why;
    }
    const int result = SB::GL::LoadFunctions(&SB::HeadlessGLContext::GetProcAddress);
    ASSERT_EQ(result, SB::GL::LOAD_OK) << "the headless context's entry points did not load";
    // The shaders remember the program they made current; a fresh context has none, whatever
    // an earlier test's context had (its program names start over).
    SB::Shader::ResetCurrentProgram();
    DrainGLErrors();
}

void GLTest::TearDown()
{
    if (!g_missingUnderCI.empty())
    {
        ADD_FAILURE() << g_missingUnderCI << kRequiredUnderCI;
        g_missingUnderCI.clear();
    }
    if (m_context && m_context->Valid() && glFinish != nullptr)
        glFinish();
    m_context.reset();
    SB::GL::ClearEntryPoints();
}

std::vector<uint32_t> GLTest::DrainGLErrors()
{
    std::vector<uint32_t> errors;
    if (glGetError == nullptr)
        return errors;
    for (int i = 0; i < 64; ++i)
    {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        errors.push_back(error);
    }
    return errors;
}

std::array<uint8_t, 4> GLTest::ReadPixel(uint32_t framebuffer, int x, int y)
{
    std::array<uint8_t, 4> pixel{};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixel;
}

std::vector<uint8_t> GLTest::ReadPixels(uint32_t framebuffer, int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

void GLTest::AddResourceFolder(const std::filesystem::path& folder)
{
    static std::mutex mutex;
    static std::set<std::filesystem::path> added;
    std::lock_guard<std::mutex> lock(mutex);
    if (added.insert(folder).second)
        SB::FileSystem::AddResourcesSearchPath(folder);
}

void GLTest::MountDataArchiveOnce(const char* archive)
{
    static std::mutex mutex;
    static bool mounted = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (mounted)
        return;
    mounted = true;
    SB::FileHandle file = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    SB::FileSystem::AddArchive(std::make_shared<SB::ZipReader>(file));
}

} // namespace LvTest
