#pragma once
// Reaches the state of a test runtime library (fakeovrstate.h, fakeopenvrstate.h): opens the
// same file the engine loads, so both handles share the library's one state, resets the
// state on construction and keeps the library loaded for the fixture's lifetime (so the
// state outlives the engine's own unload).

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "misc/sha256.h"

namespace LvTest
{

template <typename State>
class FakeRuntime
{
public:
    FakeRuntime(const std::string& path, const char* stateFunction, const char* resetFunction)
    {
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << path << ": " << dlerror();
        if (m_handle == nullptr)
            return;
        auto state = reinterpret_cast<State* (*)()>(dlsym(m_handle, stateFunction));
        m_reset = reinterpret_cast<void (*)()>(dlsym(m_handle, resetFunction));
        m_state = state != nullptr ? state() : nullptr;
        Reset();
    }
    ~FakeRuntime()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    void Reset()
    {
        if (m_reset != nullptr)
            m_reset();
    }
    bool Valid() const { return m_state != nullptr; }
    State* operator->() { return m_state; }
    State& operator*() { return *m_state; }
    template <typename Function>
    Function Symbol(const char* name)
    {
        return m_handle != nullptr ? reinterpret_cast<Function>(dlsym(m_handle, name)) : nullptr;
    }

private:
    void* m_handle = nullptr;
    State* m_state = nullptr;
    void (*m_reset)() = nullptr;
};

// Lists the SHA-256 of the headset runtime in folder as trusted (the setting
// "oculusRuntimeSHA256"), as a user who installed that runtime would.
inline void TrustHeadsetRuntime(const std::string& folder)
{
    std::ifstream file(folder + "/libOVRRT64_1.so", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << folder;
    ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", sha256(bytes));
}

} // namespace LvTest
