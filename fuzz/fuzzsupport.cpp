#include "fuzzsupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "platform/dialogs.h"
#include "platform/knownfolders.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace FuzzSupport
{

namespace
{

// Formats like the engine's own callbacks (so a wrong format or argument still shows under
// the sanitizers) and keeps nothing.
void DropLog(const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
}

class SilentDialogs : public SB::Platform::IDialogProvider
{
public:
    int Show(const SB::Platform::DialogRequest& request) override
    {
        switch (request.buttons)
        {
        case SB::Platform::DIALOG_YES_NO_CANCEL:
            return SB::Platform::ANSWER_CANCEL;
        case SB::Platform::DIALOG_OK:
            return SB::Platform::ANSWER_OK;
        default:
            return SB::Platform::ANSWER_NONE;
        }
    }
};

struct Scratch
{
    std::filesystem::path folder;
    Scratch()
    {
        folder = std::filesystem::temp_directory_path() / ("lumivox-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    ~Scratch()
    {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

} // namespace

void Quiet()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // A reader that reads a setting must not write the user's configuration: every known
                       // folder goes below the scratch folder (unless a test root is set already), and the
                       // settings' defaults come from the source tree's resources.
                       const std::string root = (ScratchFolder() / "root").string();
                       setenv(SB::Platform::ROOT_OVERRIDE_VARIABLE, root.c_str(), 0);
                       SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
                       LoggingFunc.store(&DropLog);
                       SB::Platform::SetDialogProvider(std::make_shared<SilentDialogs>());
                   });
}

const std::filesystem::path& ScratchFolder()
{
    static Scratch scratch;
    return scratch.folder;
}

std::filesystem::path WriteScratchFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path path = ScratchFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

void Fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: the reader broke its promise: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace FuzzSupport
