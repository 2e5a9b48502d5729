#pragma once
// Small OpenGL diagnostics: which extensions the context offers, draining the GL error
// queue, and the console text colour of the host.
//
// Thread safety: CheckExtension may be called from any thread once the context exists (the
// list is read once, under a lock, on the first call made with a current context).
// CheckGLError runs on the thread that owns the context. SetConsoleColor writes to standard
// output; concurrent callers may interleave.

#include <cstdint>
#include <string>

// Whether the context lists exactly that extension name (byte for byte). The first call made
// with a current context reads the list and logs it ("Available OpenGL extensions:" and one
// "\t- %s" line per name); the list is kept for the rest of the process.
bool CheckExtension(const std::string& name);

// Sets the console text attribute: low byte a (Windows colour bits: 1 blue, 2 green, 4 red,
// 8 bright foreground; the same shifted by 4 for the background), high byte b. On a terminal
// the colours are written as escape sequences; elsewhere only the attribute is kept.
void SetConsoleColor(int a, int b);
// The attribute set last (7, grey on black, before any call).
uint16_t GetConsoleColor();
// The terminal escape sequence that shows an attribute.
std::string ConsoleColorEscape(uint16_t attribute);

namespace SB
{

// Reads glGetError until the queue is empty. With log, each error is logged at GL level by
// its name ("GL_INVALID_ENUM", ..., "Unknown error"). Returns whether any error was pending.
bool CheckGLError(bool log);

} // namespace SB
