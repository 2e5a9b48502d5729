#pragma once
// SB::HeadlessGLContext is an OpenGL context without a window: an EGL context on the
// surfaceless platform (no X server, no display), used by the tests and by tools that draw
// off-screen only. It is the off-screen counterpart of the window's context: a
// compatibility profile of the requested version or later, not forward-compatible. It has
// no default framebuffer; draw into framebuffer objects.
//
// Thread safety: one thread at a time. A context is current on at most one thread; make it
// current on the thread that draws. The EGL display is shared by every instance of the
// process and initialised once (that initialisation is thread-safe).

#include <string>

#include "sbframework/sbgl/glloader.h"

namespace SB
{

class HeadlessGLContext
{
public:
    HeadlessGLContext() = default;
    ~HeadlessGLContext();
    HeadlessGLContext(const HeadlessGLContext&) = delete;
    HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

    // Creates a compatibility-profile context of at least major.minor and makes it current
    // on the calling thread. False, with a reason in GetError, when the platform, the
    // display or the context cannot be had. Does not load the entry points.
    bool Create(int major = 3, int minor = 3);
    bool Valid() const { return m_context != nullptr; }

    // Makes the context current on the calling thread (false on failure).
    bool MakeCurrent();
    // Leaves the calling thread without a current context.
    void ReleaseCurrent();

    // Why the last Create or MakeCurrent failed.
    const std::string& GetError() const { return m_error; }

    // The EGL resolver, for SB::GL::LoadFunctions.
    static GL::Proc GetProcAddress(const char* name);

private:
    void* m_display = nullptr;
    void* m_context = nullptr;
    std::string m_error;
};

} // namespace SB
