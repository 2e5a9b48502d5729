#include "misc/systeminfo.h"

#include <filesystem>
#include <system_error>

#include "platform/memory.h"
#include "sbframework/sblog.h"

std::string GetWorkingDirectory()
{
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error)
    {
        Print(LOG_WARNING, "The working directory cannot be read: %s", error.message().c_str());
        return {};
    }
    // Paths are UTF-8 on this platform; a long directory is returned whole, not cut short.
    return directory.string();
}

MemoryStatus GetMemoryStatus()
{
    const SB::Platform::MemoryFigures figures = SB::Platform::QueryMemoryFigures();
    MemoryStatus status;
    status.totalPhysical = figures.totalPhysical;
    status.availablePhysical = figures.availablePhysical;
    if (figures.totalPhysical > 0)
    {
        const uint64_t used = figures.totalPhysical - figures.availablePhysical;
        status.memoryLoad = (used * 100 + figures.totalPhysical / 2) / figures.totalPhysical;
    }
    // The paging file of Windows holds physical memory plus its swap; swap is its Linux match.
    status.totalPageFile = figures.totalPhysical + figures.totalSwap;
    status.availablePageFile = figures.availablePhysical + figures.freeSwap;
    status.totalVirtual = figures.totalAddressSpace;
    status.availableVirtual =
        figures.totalAddressSpace > figures.usedAddressSpace ? figures.totalAddressSpace - figures.usedAddressSpace : 0;
    status.availableExtendedVirtual = 0; // reserved: always 0
    return status;
}

uint64_t GetProcessMemoryUsage()
{
    return SB::Platform::QueryProcessPrivateBytes();
}
