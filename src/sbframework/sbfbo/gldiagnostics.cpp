#include "sbframework/sbfbo/gldiagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"

namespace
{

std::mutex g_extensionsMutex;
bool g_extensionsRead = false;
std::set<std::string> g_extensions;

std::atomic<uint16_t> g_consoleAttribute{7};

// Windows colour bits (1 blue, 2 green, 4 red) to the terminal's colour numbers (1 red,
// 2 green, 4 blue).
int TerminalColour(int bits)
{
    return ((bits & 1) << 2) | (bits & 2) | ((bits & 4) >> 2);
}

const char* ErrorName(GLenum error)
{
    switch (error)
    {
    case 0x500:
        return "GL_INVALID_ENUM";
    case 0x501:
        return "GL_INVALID_VALUE";
    case 0x502:
        return "GL_INVALID_OPERATION";
    case 0x503:
        return "GL_STACK_OVERFLOW";
    case 0x504:
        return "GL_STACK_UNDERFLOW";
    case 0x505:
        return "GL_OUT_OF_MEMORY";
    case 0x506:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x507:
        return "GL_CONTEXT_LOST";
    default:
        return "Unknown error";
    }
}

} // namespace

bool CheckExtension(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_extensionsMutex);
    if (!g_extensionsRead && glGetIntegerv != nullptr && glGetStringi != nullptr)
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        // A context lists dozens of extensions; none means there is no current context yet,
        // so read again on a later call.
        if (count > 0)
        {
            g_extensionsRead = true;
            Print(LOG_INFO, "Available OpenGL extensions:");
            for (GLint index = 0; index < count; ++index)
            {
                const GLubyte* extension = glGetStringi(GL_EXTENSIONS, GLuint(index));
                if (extension == nullptr)
                    continue;
                const char* text = reinterpret_cast<const char*>(extension);
                g_extensions.insert(text);
                Print(LOG_INFO, "\t- %s", text);
            }
        }
    }
    return g_extensions.count(name) != 0;
}

std::string ConsoleColorEscape(uint16_t attribute)
{
    const int foreground = attribute & 0x7;
    const int background = (attribute >> 4) & 0x7;
    std::string escape = "\x1b[0";
    escape += ";" + std::to_string(((attribute & 0x08) ? 90 : 30) + TerminalColour(foreground));
    escape += ";" + std::to_string(((attribute & 0x80) ? 100 : 40) + TerminalColour(background));
    if (attribute & 0x8000) // underscore
        escape += ";4";
    if (attribute & 0x4000) // reverse video
        escape += ";7";
    return escape + "m";
}

void SetConsoleColor(int a, int b)
{
    const uint16_t attribute = static_cast<uint16_t>((a & 0xFF) | ((b & 0xFF) << 8));
    g_consoleAttribute.store(attribute);
    if (isatty(STDOUT_FILENO))
    {
        const std::string escape = ConsoleColorEscape(attribute);
        std::fwrite(escape.data(), 1, escape.size(), stdout);
        std::fflush(stdout);
    }
}

uint16_t GetConsoleColor()
{
    return g_consoleAttribute.load();
}

namespace SB
{

bool CheckGLError(bool log)
{
    if (glGetError == nullptr)
        return false;
    bool any = false;
    // The queue holds at most one flag per kind of error; the bound only guards against a
    // driver that keeps reporting a lost context.
    for (int drained = 0; drained < 64; ++drained)
    {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        any = true;
        if (log)
            Print(LOG_GL, "%s", ErrorName(error));
    }
    return any;
}

} // namespace SB
