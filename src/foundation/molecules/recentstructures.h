#pragma once
// RecentStructures keeps in memory the structure this process wrote to the structure cache
// last, so that the project that shows it next (PDBManager::InjectDB) takes it whole instead
// of reading back and decoding the file just written: for a large structure that round trip
// cost as much as the parse. The structure is kept as the cache file holds it (what decoding
// the file gives: the residue names' spare fourth character blank, no pick spheres, no display
// state), handed out once, and only while the cache file is still the one written (the same
// file, size and modification time): a file replaced since, by another download or process,
// is read as before.
//
// Thread safety: every function may run on any thread (the downloader's completion runs on a
// connection-pool worker, InjectDB on the engine thread).

#include <filesystem>
#include <memory>

struct PDBStructure;

namespace RecentStructures
{

// Keeps the structure just written to the cache file (an absolute path), in place of the one
// kept before; nothing is kept when the file cannot be examined.
void Keep(const std::filesystem::path& cacheFile, std::shared_ptr<PDBStructure> structure);
// The structure kept for that cache file, which the memory gives up; null when none is kept
// for it or the file is no longer the one written.
std::shared_ptr<PDBStructure> Take(const std::filesystem::path& cacheFile);

} // namespace RecentStructures
