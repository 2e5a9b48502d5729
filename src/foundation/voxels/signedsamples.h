#pragma once
// Signed integer samples in the unsigned element type of their width. The volume types are
// unsigned, so a reader of signed samples (DICOM, TIFF) raises every sample of a volume by
// that volume's minimum: the smallest value becomes 0, every value keeps its order and its
// distance to the others, and nothing is lost (a signed range of N bits spans at most the
// unsigned range of N bits). A volume without negative values is stored as it is. The minimum
// must be known before the first plane is stored: the readers find it with one pass over the
// samples (Minimum, plane by plane), then Raise each plane as it is read, and say the offset
// once in the log (LogRaise), since the stored values then differ from the file's.
//
// Samples are 1, 2 or 4 bytes in the host's byte order.
//
// Thread safety: free functions without state.

#include <cstddef>
#include <cstdint>
#include <string>

namespace SignedSamples
{

// The smallest of `count` signed samples of `bytes` bytes each, or `floor` when none is
// smaller. Start with a floor of 0 and pass the result on from plane to plane.
int64_t Minimum(const uint8_t* samples, size_t count, int bytes, int64_t floor);
// The smallest value a signed sample of `bytes` bytes can hold: once Minimum reaches it, no
// later plane can lower it.
int64_t Lowest(int bytes);
// Rewrites `count` signed samples in place as the unsigned values sample - minimum (minimum
// at most 0). A sample below the minimum (a file that changed after the pass) is stored as 0.
void Raise(uint8_t* samples, size_t count, int bytes, int64_t minimum);
// Logs, as a warning, that the signed samples of `source` are stored raised by -minimum.
// Nothing when minimum is 0.
void LogRaise(const std::string& source, int64_t minimum);

} // namespace SignedSamples
