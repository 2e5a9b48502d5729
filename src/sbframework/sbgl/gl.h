#pragma once
// The engine's OpenGL API: include this header (never a system GL header) and call OpenGL by
// the standard names. Every call goes through the process-wide entry-point table that
// LoadGLFunctions fills (sbframework/sbgl/glloader.h); the table, the types and the
// enumerants are generated at build time from the Khronos registry (tools/glgen.py).
//
// Only the OpenGL 4.6 core commands are in the table. The context is a compatibility
// profile, so core commands also work with client-memory arrays and without a vertex array
// object. A command whose slot the driver did not fill is a null pointer: code that needs a
// command above version 3.0 may test it (`if (glDispatchCompute != nullptr)`).
//
// Thread safety: OpenGL is called only on the thread that owns the context.

#include "sbframework/sbgl/glcommands.h"
