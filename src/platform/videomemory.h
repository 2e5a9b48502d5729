#pragma once
// Free video memory, as the engine's GPU caches size themselves from it. Where the GL context
// offers a vendor query (free memory in kilobytes), that figure is used; elsewhere (Mesa,
// llvmpipe) the figure is a configured budget minus the bytes that the engine holds in its own
// textures, which the texture owners report as they upload and release storage. Callers read
// QueryFreeVideoMemoryKB, never a GL error value or the raw query.
//
// Thread safety: every function may be called from any thread; the held count is atomic and
// the installed query is swapped atomically. The vendor query itself runs on the calling
// thread, so it must be called where the GL context is current.

#include <cstdint>

namespace SB::Platform
{

// Writes the free video memory in kilobytes and returns true, or returns false when the
// context has no vendor query.
using VendorVideoMemoryQuery = bool (*)(int64_t& freeKilobytes);

// Installs (or, with null, removes) the vendor query; the GL layer installs it once the
// context is known.
void SetVendorVideoMemoryQuery(VendorVideoMemoryQuery query);

// Adds (positive) or returns (negative) bytes of texture storage held by the engine. The count
// never goes below zero.
void AddHeldVideoMemory(int64_t bytes);
uint64_t GetHeldVideoMemory();

// The vendor figure when the query answers; else max(0, budgetBytes - held bytes) / 1024.
int64_t QueryFreeVideoMemoryKB(uint64_t budgetBytes);

} // namespace SB::Platform
