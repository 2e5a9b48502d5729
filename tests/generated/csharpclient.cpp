/*
 * Resolves exports by name in one shared library handle and gives the library callbacks that
 * append what they receive to a single process-wide recorder. The callbacks, Clear and Only take
 * the same mutex. A test calls RegisterHooks first, then makes its calls and reads the recorder.
 * The rest prepares surroundings for such tests: a GL context, engine resources and a temporary
 * root folder.
 */
#include "csharpclient.h"

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

#include <cstring>
#include <unistd.h>
#include <memory>
#include <mutex>

namespace CSharpClient {
namespace {

void* OpenLibrary()
{
    // A throw leaves the static uninitialised, so the next call tries to open the library again.
    // RTLD_NOW makes unresolved functions fail here instead of at some later call.
    static void* library = [] {
        void* handle = dlopen(LUMIVOX_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        if (!handle)
            throw std::runtime_error(std::string("cannot open the engine library: ") + dlerror());
        return handle;
    }();
    return library;
}

// The mutex is not recursive: code holding it must not call Clear, Only or a hook.
std::mutex& Guard()
{
    static std::mutex mutex;
    return mutex;
}

// The copies the string hook made; freed with the process (a front end's strings are its own).
std::vector<std::unique_ptr<char[]>>& Copies()
{
    static std::vector<std::unique_ptr<char[]>> copies;
    return copies;
}

std::optional<std::string> Optional(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

void RecordGeneral(int kind, const char* message)
{
    std::lock_guard lock(Guard());
    Recorded().raised.push_back({kind, Optional(message), std::nullopt});
}

// The callback signature carries no exception code, so each code gets its own instantiation:
// General<8> records kind 8, OutOfMemory.
template <int Kind>
void General(const char* message)
{
    RecordGeneral(Kind, message);
}

template <int Kind>
void ArgumentHook(const char* message, const char* parameter)
{
    std::lock_guard lock(Guard());
    // The offset keeps the two code ranges apart: ArgumentHook<2> records 102, while General<2>
    // records 2.
    Recorded().raised.push_back({ArgumentBase + Kind, Optional(message), Optional(parameter)});
}

char* StringHook(const char* text)
{
    std::lock_guard lock(Guard());
    Recorded().texts.push_back(Optional(text));
    if (!text)
        return nullptr;
    auto copy = std::make_unique<char[]>(std::strlen(text) + 1);
    std::strcpy(copy.get(), text);
    // Taken before the move empties copy. The characters stay at this address even when the vector
    // grows, so pointers returned earlier remain valid.
    char* result = copy.get();
    Copies().push_back(std::move(copy));
    return result;
}

using GeneralHook = void (*)(const char*);
using ArgumentHookType = void (*)(const char*, const char*);
using StringHookType = char* (*)(const char*);

} // namespace

void Recorder::Clear()
{
    std::lock_guard lock(Guard());
    raised.clear();
    texts.clear();
}

Raised Recorder::Only() const
{
    std::lock_guard lock(Guard());
    EXPECT_EQ(raised.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty list must still yield a value: a Raised with
    // kind -1. With several entries the first is returned.
    return raised.empty() ? Raised{} : raised.front();
}

Recorder& Recorded()
{
    static Recorder recorder;
    return recorder;
}

void* Symbol(const char* name)
{
    void* symbol = dlsym(OpenLibrary(), name);
    if (!symbol)
        throw std::runtime_error(std::string("the engine library does not export ") + name);
    return symbol;
}

bool Exports(const char* name)
{
    return dlsym(OpenLibrary(), name) != nullptr;
}

void RegisterHooks()
{
    // Each hook's template number must equal its position in this list, because that number is
    // what gets recorded.
    Call<void>("SWIGRegisterExceptionCallbacks_libLumivox", GeneralHook(General<0>), GeneralHook(General<1>),
               GeneralHook(General<2>), GeneralHook(General<3>), GeneralHook(General<4>), GeneralHook(General<5>),
               GeneralHook(General<6>), GeneralHook(General<7>), GeneralHook(General<8>), GeneralHook(General<9>),
               GeneralHook(General<10>));
    Call<void>("SWIGRegisterExceptionArgumentCallbacks_libLumivox", ArgumentHookType(ArgumentHook<0>),
               ArgumentHookType(ArgumentHook<1>), ArgumentHookType(ArgumentHook<2>));
    Call<void>("SWIGRegisterStringCallback_libLumivox", StringHookType(StringHook));
    Recorded().Clear();
}

std::optional<std::string> Text(const char* returned)
{
    return Optional(returned);
}

GLContext::GLContext() : m_context(std::make_unique<SB::HeadlessGLContext>())
{
    // The order matters: function addresses are loaded only once Create has succeeded. Failure of
    // either step does not throw but leaves Valid() false.
    m_valid = m_context->Create(3, 3) && SB::GL::LoadFunctions(&SB::HeadlessGLContext::GetProcAddress) == 0;
}

GLContext::~GLContext()
{
    // This body runs before m_context is destroyed, so the cached programs go while their context
    // still exists.
    SB::ShaderManager::GetInstance().Clear();
}

void UseEngineResources()
{
    static const bool done = [] {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        GUILoader::GetInstance().LoadColorVariables("Menus/");
        ConfigManager::LoadConfig();
        return true;
    }();
    (void)done;
}

ScopedRoot::ScopedRoot(const char* name)
{
    const char* root = std::getenv("LUMIVOX_ROOT");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    m_previous = root ? root : "";
    // With root /tmp/run, name "lists" and process 42 this gives /tmp/run/lists-42. Two live
    // objects with the same name and root in one process would share a folder.
    m_root = std::filesystem::path(root ? root : "/tmp") / (std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_root);
    setenv("LUMIVOX_ROOT", m_root.c_str(), 1);
}

ScopedRoot::~ScopedRoot()
{
    setenv("LUMIVOX_ROOT", m_previous.c_str(), 1);
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the process if it left a destructor.
    std::filesystem::remove_all(m_root, ignored);
}

} // namespace CSharpClient
