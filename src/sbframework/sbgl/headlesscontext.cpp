/*
 * Creates OpenGL contexts that have no window or surface, through EGL's surfaceless platform.
 * Create takes the process-wide display from GetSharedDisplay, makes a context on it and ends in
 * MakeCurrent, which binds the context to the calling thread. Each object owns its context,
 * whereas the display belongs to the process and outlives them all. Failures are reported as text
 * in m_error, including a display failure that was recorded once and is handed to every later
 * caller.
 */
#include "sbframework/sbgl/headlesscontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{

// Holds one of two outcomes: a usable display, or EGL_NO_DISPLAY with the reason in error.
struct SharedDisplay
{
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

// Matches whole words in a space-separated list. Looking for "EGL_KHR_create_context" in
// "EGL_KHR_create_context_no_error EGL_KHR_create_context", the first hit is followed by "_" and
// rejected, and the search goes on to find the second. A null list counts as empty.
bool HasExtension(const char* list, const char* name)
{
    if (list == nullptr)
        return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[length] == ' ' || at[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// Call it straight after the failing EGL call: eglGetError reports on the thread's most recent
// call and resets the code. An uninitialised display, for example, reads as 0x3001.
std::string EglError(const char* what)
{
    char text[128];
    std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04X)", what, static_cast<unsigned>(eglGetError()));
    return text;
}

// The surfaceless display, initialised once for the process and never terminated:
// terminating it would pull the display from under every other context.
const SharedDisplay& GetSharedDisplay()
{
    static SharedDisplay shared;
    static std::once_flag once;
    // Runs once even if it fails: the lambda returns normally, so there is no second attempt, and
    // later callers get the same error. Threads arriving meanwhile wait for it to end.
    std::call_once(once,
                   []
                   {
                       // Client extensions are queried without a display, since they tell which
                       // platforms a display can be requested for. The result is null where EGL
                       // does not support this query.
                       const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
                       if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
                       {
                           shared.error = "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
                           return;
                       }
                       // An extension function, so it is looked up at run time rather than linked.
                       auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                           eglGetProcAddress("eglGetPlatformDisplayEXT"));
                       if (getPlatformDisplay == nullptr)
                       {
                           shared.error = "eglGetPlatformDisplayEXT is missing";
                           return;
                       }
                       EGLDisplay display =
                           getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
                       if (display == EGL_NO_DISPLAY)
                       {
                           shared.error = EglError("eglGetPlatformDisplayEXT");
                           return;
                       }
                       EGLint major = 0;
                       EGLint minor = 0;
                       if (!eglInitialize(display, &major, &minor))
                       {
                           shared.error = EglError("eglInitialize");
                           return;
                       }
                       // The display's own extensions can be queried only after eglInitialize.
                       // Create depends on all three: no surface, no config, and a choice of
                       // version and profile.
                       const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
                       if (!HasExtension(extensions, "EGL_KHR_surfaceless_context") ||
                           !HasExtension(extensions, "EGL_KHR_no_config_context") ||
                           !HasExtension(extensions, "EGL_KHR_create_context"))
                       {
                           shared.error = "EGL display lacks surfaceless, configless or create_context support";
                           return;
                       }
                       // Assigned last, so each early return above leaves EGL_NO_DISPLAY, which is
                       // what Create tests.
                       shared.display = display;
                   });
    return shared;
}

} // namespace

namespace SB
{

// EGL delays destroying a context for as long as it is current, so it is unbound first if this
// thread holds it. The shared display is left alone.
HeadlessGLContext::~HeadlessGLContext()
{
    if (m_context == nullptr)
        return;
    if (eglGetCurrentContext() == static_cast<EGLContext>(m_context))
        eglMakeCurrent(static_cast<EGLDisplay>(m_display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(static_cast<EGLDisplay>(m_display), static_cast<EGLContext>(m_context));
}

bool HeadlessGLContext::Create(int major, int minor)
{
    m_error.clear();
    // An object keeps its first context: a repeated Create makes it current again and ignores the
    // version arguments.
    if (m_context != nullptr)
        return MakeCurrent();

    const SharedDisplay& shared = GetSharedDisplay();
    if (shared.display == EGL_NO_DISPLAY)
    {
        m_error = shared.error;
        return false;
    }
    // The bound API is per-thread state and starts as OpenGL ES, so it must be chosen before
    // eglCreateContext for a desktop context.
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        m_error = EglError("eglBindAPI(EGL_OPENGL_API)");
        return false;
    }
    // Name and value pairs closed by EGL_NONE; the defaults ask for version 3.3.
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,
        major,
        EGL_CONTEXT_MINOR_VERSION,
        minor,
        EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE,
    };
    EGLContext context = eglCreateContext(shared.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        m_error = EglError("eglCreateContext (compatibility profile)");
        return false;
    }
    // Stored before MakeCurrent, which reads both members. If that call fails, Create returns
    // false but the context stays owned: Valid is true, another Create tries to bind it again, and
    // the destructor frees it.
    m_display = shared.display;
    m_context = context;
    return MakeCurrent();
}

bool HeadlessGLContext::MakeCurrent()
{
    if (m_context == nullptr)
    {
        m_error = "no context";
        return false;
    }
    // Passing no draw or read surface is allowed because the display was checked for
    // EGL_KHR_surfaceless_context.
    if (!eglMakeCurrent(static_cast<EGLDisplay>(m_display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(m_context)))
    {
        m_error = EglError("eglMakeCurrent");
        return false;
    }
    return true;
}

void HeadlessGLContext::ReleaseCurrent()
{
    // The display is set only once a context exists, so before a successful creation this does
    // nothing. The context itself stays alive and can be made current again.
    if (m_display != nullptr)
        eglMakeCurrent(static_cast<EGLDisplay>(m_display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Static, so its address fits the resolver parameter of LoadFunctions without an object.
GL::Proc HeadlessGLContext::GetProcAddress(const char* name)
{
    return reinterpret_cast<GL::Proc>(eglGetProcAddress(name));
}

} // namespace SB
