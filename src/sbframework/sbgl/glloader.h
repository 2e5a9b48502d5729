#pragma once
// The OpenGL entry-point loader: fills the process-wide table through which every OpenGL
// call of the engine goes (sbframework/sbgl/gl.h) and checks that the context offers
// OpenGL 3 or later. It is the only code that touches the system's OpenGL library.
//
// Thread safety: load once, on the thread that owns the current context, before anything
// draws; afterwards that thread reads the table without locks. Loading again (a new
// context in tests) must not overlap any drawing.

namespace SB::GL
{

// An entry point before it is cast to its command's type (the same alias as glcommands.h).
using Proc = void (*)();
// A context-level resolver: the entry point of a command name, or null when unknown.
// Drivers may return a pointer for names they do not know (Mesa does).
using GetProcAddressFunc = Proc (*)(const char* name);

// Results of LoadGLFunctions and LoadFunctions.
enum LoadResult
{
    LOAD_OK = 0,               // the table is filled; the context is OpenGL 3 or later
    LOAD_NO_GET_INTEGER = -1,  // glGetIntegerv is unresolved, so the version cannot be read
    LOAD_NO_LIBRARY = -2,      // the OpenGL library (or resolver) is unavailable; nothing done
    LOAD_VERSION_TOO_LOW = -3, // the context reports a major version below 3 (or none)
};

// Fills every slot through resolver: asks resolver for each name in table order and, when it
// yields nothing and fallback is given, asks fallback (the library's own exports); stores
// the result, null or not. Then reads GL_MAJOR_VERSION and GL_MINOR_VERSION from the current
// context. Returns a LoadResult; the table is filled in every case but LOAD_NO_LIBRARY (a
// null resolver). Injectable so that tests can hand in a resolver of their own.
int LoadFunctions(GetProcAddressFunc resolver, GetProcAddressFunc fallback = nullptr);

// The version read by the last load; 0.0 before loading or without a current context.
void GetVersion(int& major, int& minor);

// Number of slots the last load filled (not null).
int GetResolvedEntryPointCount();

// Empties every slot and the version record.
void ClearEntryPoints();

} // namespace SB::GL

// Loads the system's OpenGL library ("libGL.so.1") and fills the table through its
// context-level resolver (glXGetProcAddressARB, which also serves EGL contexts through the
// dispatch library), falling back to its exports. Registers UnloadGLLibrary to run at exit
// (once). Returns a SB::GL::LoadResult; LOAD_NO_LIBRARY when the library or its resolver
// cannot be found, leaving every slot empty.
// REQUIRES: the context is current on the calling thread.
int LoadGLFunctions();

// Releases the library handle and empties the table it filled, so that code running at exit
// sees unloaded entry points instead of stale ones. Registered at exit by LoadGLFunctions.
void UnloadGLLibrary();
