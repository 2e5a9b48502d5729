#pragma once
// What the image-series readers (PNG, JPEG) share about one plane of a series: which regions
// they serve, how a file that does not match the series is placed, and how a file that gives
// no plane is told.
//
// A series takes its geometry (width, height, element type, channels) from its first file and
// never compares the others when it is opened. A later plane whose file decodes to another
// geometry must not be copied with its own geometry into the series' raster (that writes past
// one of them): PlaceMismatchedPlane copies the overlap when the voxel types agree, leaves
// the rest zero, and logs the file.
//
// An empty path in a series' list stands for a plane its numbering leaves out (a missing file,
// see DirectoryDescription::GetPlaneList): the readers read it as an empty (zero) plane, without
// a warning of their own, since the description has said the gap. The first path is a file.
//
// A file's warning is said once by a reader, however many reads meet it (a plane read by a
// conversion and again by a check of what it wrote): each reader keeps its Warnings.
//
// Thread safety: the free functions keep no state; a Warnings may be used from several threads.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace ImageSeries
{

// The warnings one series reader has given: each text is logged the first time only.
class Warnings
{
public:
    // Logs the text as a warning unless it has been logged through this object before.
    void Warn(const std::string& text);

private:
    std::mutex m_mutex;
    std::unordered_set<std::string> m_said;
};

// A compressed file may not promise more decoded bytes than this many times its own size: a
// few hundred bytes of header must not make a reader allocate gigabytes. Real images compress
// far less (deflate and JPEG stay below about 1:1000 even for a uniform plane).
constexpr uint64_t MAX_EXPANSION = 65536;

// Empty when a file of fileBytes may decode to decodedBytes (see MAX_EXPANSION); otherwise
// why it is not read, naming the size it announced.
std::string ImplausibleDecodedSize(uint64_t decodedBytes, uint64_t fileBytes);

// Says once why a file of a series gives no plane (`problem`, as the reader found it): a
// warning naming the file, its plane left black.
void WarnUnreadPlane(Warnings& warnings, const std::string& path, const std::string& problem);

// The exception an opener throws when the first file of a series, which decides its
// geometry, gives none: "The first file of the series PROBLEM (PATH)". A problem reads after
// the file's name: "cannot be decoded (...)", "announces ...".
[[noreturn]] void RefuseSeries(const std::string& path, const std::string& problem);

// True when (offset, size) is one whole plane of a width x height series.
bool IsWholePlane(glm::ivec3 offset, glm::ivec3 size, int width, int height);

// Copies the overlap of `plane` (the file's own geometry) into `target` (the series'
// geometry) when both have one voxel type, row by row; the rest of target stays as it is
// (zero). Warns once naming the file in any case, and says when nothing was copied.
void PlaceMismatchedPlane(Raster& target, const Raster& plane, const std::string& path, Warnings& warnings);

} // namespace ImageSeries
