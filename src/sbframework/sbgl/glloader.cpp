/*
 * Opens the system's OpenGL library and fills the table of entry points that all OpenGL calls go
 * through. LoadGLFunctions obtains the library and its resolver, then hands both lookups to
 * LoadFunctions, which fills the table and reads the context's version through it. The library
 * handle stays open between loads, so a second load only refills the table. State is process-wide
 * and has no locks.
 */
#include "sbframework/sbgl/glloader.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/memory.h"
#include "sbframework/sbgl/gl.h"

namespace
{

// The system library that plays the role of the platform's OpenGL DLL. RTLD_NODELETE keeps
// its code mapped after UnloadGLLibrary, so nothing can jump into unmapped memory.
constexpr const char* LIBRARY_NAME = "libGL.so.1";
// Tried in this order; the first one the library exports is used.
constexpr const char* RESOLVER_NAMES[] = {"glXGetProcAddressARB", "glXGetProcAddress"};

// The handle and g_libraryResolver are set and cleared together: between calls, both are null or
// neither is.
void* g_library = nullptr;
SB::GL::GetProcAddressFunc g_libraryResolver = nullptr;
bool g_exitHandlerRegistered = false;
// True while the table holds pointers from LoadGLFunctions. It keeps UnloadGLLibrary from wiping a
// table that was filled through a caller's own resolver.
bool g_tableFromLibrary = false;
int g_major = 0;
int g_minor = 0;

SB::GL::Proc LibraryExport(const char* name)
{
    if (g_library == nullptr)
        return nullptr;
    return reinterpret_cast<SB::GL::Proc>(dlsym(g_library, name));
}

// A plain function with the resolver signature, so LoadFunctions can use it without knowing about
// the library globals.
SB::GL::Proc LibraryResolve(const char* name)
{
    return g_libraryResolver != nullptr ? g_libraryResolver(name) : nullptr;
}

} // namespace

namespace SB::GL
{

int LoadFunctions(GetProcAddressFunc resolver, GetProcAddressFunc fallback)
{
    if (resolver == nullptr)
        return LOAD_NO_LIBRARY;
    // Whoever draws frees and allocates large buffers every frame (see the function).
    SB::Platform::KeepFreedMemoryForReuse();

    g_tableFromLibrary = false;
    for (int i = 0; i < ENTRY_POINT_COUNT; ++i)
    {
        Proc entry = resolver(EntryPointNames[i]);
        if (entry == nullptr && fallback != nullptr)
            entry = fallback(EntryPointNames[i]);
        // Stored even when null, so no pointer from an earlier load survives.
        EntryPoints[i] = entry;
    }

    g_major = 0;
    g_minor = 0;
    // This name is itself a slot in the table, so the check and the calls below must come after
    // the loop.
    if (glGetIntegerv == nullptr)
        return LOAD_NO_GET_INTEGER;

    // Without a current context the call writes nothing and the version stays 0.0.
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    g_major = major;
    g_minor = minor;
    // A context older than 3.0 does not know GL_MAJOR_VERSION and leaves major at 0, so a 2.1
    // context also ends up as too low.
    return g_major < 3 ? LOAD_VERSION_TOO_LOW : LOAD_OK;
}

void GetVersion(int& major, int& minor)
{
    major = g_major;
    minor = g_minor;
}

int GetResolvedEntryPointCount()
{
    int count = 0;
    for (Proc entry : EntryPoints)
        count += entry != nullptr ? 1 : 0;
    return count;
}

void ClearEntryPoints()
{
    for (Proc& entry : EntryPoints)
        entry = nullptr;
    g_major = 0;
    g_minor = 0;
    g_tableFromLibrary = false;
}

} // namespace SB::GL

int LoadGLFunctions()
{
    if (g_library == nullptr)
    {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are looked up
        // through this handle.
        g_library = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (g_library == nullptr)
            return SB::GL::LOAD_NO_LIBRARY;
        g_libraryResolver = nullptr;
        for (const char* resolverName : RESOLVER_NAMES)
        {
            g_libraryResolver = reinterpret_cast<SB::GL::GetProcAddressFunc>(dlsym(g_library, resolverName));
            if (g_libraryResolver != nullptr)
                break;
        }
        if (g_libraryResolver == nullptr)
        {
            // A library without a context-level resolver cannot serve commands above 1.1.
            dlclose(g_library);
            g_library = nullptr;
            return SB::GL::LOAD_NO_LIBRARY;
        }
    }
    if (!g_exitHandlerRegistered)
    {
        std::atexit(&UnloadGLLibrary);
        g_exitHandlerRegistered = true;
    }
    const int result = SB::GL::LoadFunctions(&LibraryResolve, &LibraryExport);
    // Set after the call because LoadFunctions resets it. It is set whatever the result, as the
    // table was filled even when the version is too low.
    g_tableFromLibrary = true;
    return result;
}

// Can be called repeatedly: with no handle and no library table it changes nothing. A later
// LoadGLFunctions opens the library afresh.
void UnloadGLLibrary()
{
    if (g_tableFromLibrary)
        SB::GL::ClearEntryPoints();
    if (g_library != nullptr)
        dlclose(g_library);
    g_library = nullptr;
    g_libraryResolver = nullptr;
}
