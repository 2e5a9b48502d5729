#pragma once
// Questions about files on disk that the platform answers in its own way: whether a file is
// still being written by someone, when it was created, and making its data durable.
//
// Thread safety: every function may be called from any thread.

#include <cstdint>
#include <filesystem>

namespace SB::Platform
{

// True when the regular file at path may still be in the middle of being written, so that a
// listing of a folder being filled (an acquisition, a copy) leaves it out for now.
// First choice: a read lease, which the kernel refuses exactly while any open of the file is
// for writing. Where leases are unavailable (a file of another user, a file system without
// them) the answer is whether its size or modification time changed since the previous
// question about the same path in this process; the first question answers false.
// A path that is not a regular file answers false.
bool IsFileBeingWritten(const std::filesystem::path& path);

// The polling half of IsFileBeingWritten on its own: true when the size or modification time
// of path differs from what the previous call for the same path saw (false on the first call
// and for a path that cannot be examined).
bool HasChangedSinceLastPoll(const std::filesystem::path& path);

// The creation time of a file or folder in nanoseconds since 1970: its birth time where the
// file system records one, else its last status change. False when it cannot be examined.
bool GetCreationTime(const std::filesystem::path& path, int64_t& nanoseconds);

} // namespace SB::Platform
