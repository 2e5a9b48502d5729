#pragma once
// A client of liblumivox.so that calls its C# exports the way the front end does: by name,
// through dlsym, with the front end's hooks registered. The hooks record what the exports
// raise and the texts they return, so a test reads a call's whole outcome from the recorder.
//
// The test program also links the library, so dlopen hands back the one copy already loaded:
// a handle an export returns may be used through the engine's own API as well.

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace SB {
class HeadlessGLContext;
}

namespace CSharpClient {

// The argument exceptions' codes, in the order the front end registers them.
enum ArgumentKind
{
    Argument = 0,
    ArgumentNull = 1,
    ArgumentOutOfRange = 2,
};

// The general exceptions' codes.
enum GeneralKind
{
    Application = 0,
    OutOfMemory = 8,
    // Raised through an argument hook, told apart from the general ones.
    ArgumentBase = 100,
};

// One exception an export raised: its kind (a general code, or ArgumentBase plus an argument
// code) and its texts, null kept apart from empty.
struct Raised
{
    int kind = -1;
    std::optional<std::string> message;
    std::optional<std::string> parameter;
};

class Recorder
{
public:
    std::vector<Raised> raised;
    // Every text handed to the string hook, in order (nullopt for null).
    std::vector<std::optional<std::string>> texts;

    void Clear();
    // The one exception raised since the last Clear; fails the test when there is not exactly one.
    Raised Only() const;
};

// The process-wide recorder the registered hooks write to.
Recorder& Recorded();

// Opens the library (once) and registers the recording hooks.
void RegisterHooks();

// The export's address; throws when the library has no such export.
void* Symbol(const char* name);

// Calls an export with the given argument types: Call<int>("CSharp_IntList_getitem", list, 0).
template <typename Result, typename... Args>
Result Call(const char* name, Args... args)
{
    auto function = reinterpret_cast<Result (*)(Args...)>(Symbol(name));
    return function(args...);
}

// The text an export returned: what the recording string hook gave it back for (its own copy).
std::optional<std::string> Text(const char* returned);

// Whether the library exports this name.
bool Exports(const char* name);

// A headless OpenGL context of the test's own, current on the calling thread with the engine's
// entry points loaded: objects that draw load their programs when they are made. Going, it
// drops the programs the engine cached in it.
class GLContext
{
public:
    GLContext();
    ~GLContext();
    bool Valid() const { return m_valid; }

private:
    std::unique_ptr<SB::HeadlessGLContext> m_context;
    bool m_valid = false;
};

// The engine's resource folders, texture and program folders, colour variables and settings,
// set up once per process as the application sets them up.
void UseEngineResources();

// A private root (LUMIVOX_ROOT) for one test, below the process's own: the libraries and
// caches of tests run side by side never meet. The previous root comes back at the end.
class ScopedRoot
{
public:
    explicit ScopedRoot(const char* name);
    ~ScopedRoot();
    const std::filesystem::path& Path() const { return m_root; }

private:
    std::filesystem::path m_root;
    std::string m_previous;
};

} // namespace CSharpClient
