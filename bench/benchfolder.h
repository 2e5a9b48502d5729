#pragma once
// A benchmark program's private temporary folder, made when first asked for and removed when
// the program ends; as the root of every known folder (LUMIVOX_ROOT) when asked, so that no
// benchmark touches the user's own folders. And the seconds of a measured duration.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Bench
{

struct TempFolder
{
    TempFolder(const std::string& prefix, bool asLumivoxRoot)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
        if (asLumivoxRoot)
            setenv("LUMIVOX_ROOT", path.c_str(), 1);
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path;
};

inline double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace Bench
