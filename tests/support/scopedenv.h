#pragma once
// Test fixtures that change process-wide state for their lifetime and put it back: one
// environment variable, the working directory, the C locale, and a private root for every known folder
// (LUMIVOX_ROOT), so that a test never writes below the real home folder.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport.h"

namespace LvTest
{

// Sets (or, with no value, unsets) one environment variable; restores it on destruction.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        Set(value);
    }
    ~ScopedEnvironmentVariable() { Set(m_previous); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_previous;
};

// Changes the working directory; restores it on destruction.
class ScopedCurrentDirectory
{
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentDirectory()
    {
        std::error_code error;
        std::filesystem::current_path(m_previous, error);
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

// A fresh temporary folder that every known folder is redirected below (LUMIVOX_ROOT).
class ScopedLumivoxRoot
{
public:
    ScopedLumivoxRoot() : m_variable("LUMIVOX_ROOT", m_dir.Path().string()) {}
    const std::filesystem::path& Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    ScopedEnvironmentVariable m_variable;
};

// Sets the process's C locale (all categories), as a host or a Python script may; restores
// the previous one on destruction. Active() is false when the locale is not installed.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char* name)
    {
        if (const char* previous = std::setlocale(LC_ALL, nullptr))
            m_previous = previous;
        m_active = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Active() const { return m_active; }

private:
    std::string m_previous = "C";
    bool m_active = false;
};

// The comma-decimal locale the number tests run under (installed by the dependency script).
inline constexpr const char* kCommaDecimalLocale = "de_DE.UTF-8";

} // namespace LvTest
