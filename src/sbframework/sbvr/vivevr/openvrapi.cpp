/*
 * Loads the OpenVR runtime library, starts it and hands out its call tables. Init resolves the
 * exports, initialises the runtime and fetches the system table, while Compositor fetches its own
 * table on demand. Both tables belong to the running runtime, so pointers taken from System or
 * Compositor must not be used after Shutdown, which the destructor and a repeated Init also run.
 */
#include "sbframework/sbvr/vivevr/openvrapi.h"

#include <dlfcn.h>

#include "configsettings/configmanager.h"

OpenVRRuntime::~OpenVRRuntime()
{
    Shutdown();
}

bool OpenVRRuntime::Init(std::string& error, const std::string& library)
{
    Shutdown();
    std::string name = library;
    if (name.empty())
        name = ConfigManager::m_variables.GetStringVariable(LIBRARY_SETTING);
    if (name.empty())
        name = DEFAULT_LIBRARY;
    m_library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr)
    {
        const char* reason = dlerror();
        error = "The OpenVR runtime library " + name + " did not load: " + (reason != nullptr ? reason : "");
        return false;
    }
    auto init = reinterpret_cast<OpenVRInitInternal2>(dlsym(m_library, "VR_InitInternal2"));
    auto valid = reinterpret_cast<OpenVRIsInterfaceVersionValid>(dlsym(m_library, "VR_IsInterfaceVersionValid"));
    m_getInterface = reinterpret_cast<OpenVRGetGenericInterface>(dlsym(m_library, "VR_GetGenericInterface"));
    auto token = reinterpret_cast<OpenVRGetInitToken>(dlsym(m_library, "VR_GetInitToken"));
    m_shutdown = reinterpret_cast<OpenVRShutdownInternal>(dlsym(m_library, "VR_ShutdownInternal"));
    auto describe = reinterpret_cast<OpenVRGetInitErrorDescription>(dlsym(m_library, "VR_GetVRInitErrorAsEnglishDescription"));
    if (init == nullptr || valid == nullptr || m_getInterface == nullptr || token == nullptr || m_shutdown == nullptr ||
        describe == nullptr)
    {
        // m_initialised is still false here, so Shutdown unloads the library without calling into
        // a runtime that was never started.
        error = "The OpenVR runtime library " + name + " lacks a function";
        Shutdown();
        return false;
    }
    int32_t code = 0;
    init(&code, OPENVR_APPLICATION_SCENE, "");
    // The text is copied into error before Shutdown, because the returned pointer may lie in the
    // library that is about to be unloaded.
    auto fail = [&](int32_t failure) {
        const char* text = describe(failure);
        error = text != nullptr ? text : "unknown error";
        Shutdown();
        return false;
    };
    if (code != 0)
        return fail(code);
    // From here on Shutdown also calls the runtime's own shutdown function.
    m_initialised = true;
    token();
    if (!valid(OPENVR_SYSTEM_INTERFACE))
        return fail(108); // the interface version is not offered
    m_system = static_cast<const OpenVRSystemCalls*>(m_getInterface(OPENVR_SYSTEM_INTERFACE, &code));
    if (m_system == nullptr || code != 0)
        return fail(code != 0 ? code : 108);
    return true;
}

const OpenVRCompositorCalls* OpenVRRuntime::Compositor()
{
    if (m_compositor == nullptr && m_initialised && m_getInterface != nullptr)
    {
        int32_t code = 0;
        m_compositor = static_cast<const OpenVRCompositorCalls*>(m_getInterface(OPENVR_COMPOSITOR_INTERFACE, &code));
        // A failed request leaves null, so the next call asks again.
        if (code != 0)
            m_compositor = nullptr;
    }
    return m_compositor;
}

void OpenVRRuntime::Shutdown()
{
    // The shutdown function lives in the library, so it has to run before dlclose.
    if (m_initialised && m_shutdown != nullptr)
        m_shutdown();
    m_initialised = false;
    m_system = nullptr;
    m_compositor = nullptr;
    m_getInterface = nullptr;
    m_shutdown = nullptr;
    if (m_library != nullptr)
        dlclose(m_library);
    m_library = nullptr;
}
