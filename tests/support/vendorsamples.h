#pragma once
// The vendor sample files (LIF, CZI, Imaris as the vendors' own software wrote them) are kept
// beside the repository, never in it: `shared/vendor-samples/` next to the repository's
// folder, or next to a folder above it (a worktree below the main clone's folder), or where
// the environment's LUMIVOX_VENDOR_SAMPLES points (or the build's, where it defines one). Tests that read them skip, saying why, where none is found.
//
//     const std::filesystem::path samples = LvTest::VendorSamples("czi");
//     if (samples.empty())
//         GTEST_SKIP() << LvTest::kNoVendorSamples;

#include <cstdlib>
#include <filesystem>
#include <string>

namespace LvTest
{

inline const char* kNoVendorSamples =
    "no vendor sample files: shared/vendor-samples/ is not beside the repository (or set LUMIVOX_VENDOR_SAMPLES)";

// The folder of that kind's samples ("czi", "lif", "ims"); empty when there is none.
inline std::filesystem::path VendorSamples(const std::string& kind)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (const char* given = std::getenv("LUMIVOX_VENDOR_SAMPLES"); given != nullptr && *given != '\0')
        return fs::is_directory(fs::path(given) / kind, error) ? fs::path(given) / kind : fs::path();
#ifdef LUMIVOX_VENDOR_SAMPLES
    // A folder the build names.
    if (fs::is_directory(fs::path(LUMIVOX_VENDOR_SAMPLES) / kind, error))
        return fs::path(LUMIVOX_VENDOR_SAMPLES) / kind;
#endif
    for (fs::path folder = fs::path(LUMIVOX_SOURCE_ROOT); folder.has_relative_path(); folder = folder.parent_path())
    {
        const fs::path candidate = folder.parent_path() / "shared" / "vendor-samples" / kind;
        if (fs::is_directory(candidate, error))
            return candidate;
    }
    return {};
}

} // namespace LvTest
