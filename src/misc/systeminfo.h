#pragma once
// Queries of the running system: the working directory, the machine's memory status and
// the process's private memory. Start-up logs them; the memory budget and the profiler read
// the memory figures.
//
// Thread safety: every function may be called from any thread.

#include <cstdint>
#include <string>

struct MemoryStatus
{
    uint64_t memoryLoad = 0;        // percentage of physical memory in use, 0 to 100
    uint64_t totalPhysical = 0;     // bytes
    uint64_t availablePhysical = 0; // bytes
    uint64_t totalPageFile = 0;     // bytes: physical memory plus swap
    uint64_t availablePageFile = 0; // bytes
    uint64_t totalVirtual = 0;      // bytes of address space for this process
    uint64_t availableVirtual = 0;  // bytes
    uint64_t availableExtendedVirtual = 0;
};

// The process's current directory as UTF-8 text, however long; empty (with a warning
// logged) when it cannot be read, for instance after it was deleted.
std::string GetWorkingDirectory();
MemoryStatus GetMemoryStatus();
// The bytes of memory committed for this process alone: its anonymous resident memory plus
// the part of it swapped out.
uint64_t GetProcessMemoryUsage();
