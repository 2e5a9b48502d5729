#pragma once
// The structure estimate of assisted node placement: given an 8-bit image of a square patch of
// the volume (row 0 at the pointer edge, column 0 on the controller's -x side), it finds the
// intensity centre of the bright structure and the radius of the uniform disk with the same
// weighted second moment of the rings' typical levels.
//
// Centre: the mean pixel position weighted by the fourth power of each value (a black patch:
// the patch centre). Rings: pixels are grouped by their truncated distance from the centre; a
// ring with fewer than two pixels per unit of radius is ignored, the others get their median
// level among the values 1 to 254 (values 0 and 255 count as pixels but never as a level). The
// radius is sqrt(2 sum r^3 g(r) / sum r g(r)) with g the fourth power of the level; when no ring
// has a level (a structure of saturated pixels only, a single bright dot) the radius is not
// finite and `finite` says so: the caller keeps the centre and chooses a radius of its own.
//
// Thread safety: a pure function of its arguments; the scratch table is the caller's (one per
// thread), so frames allocate nothing after the first.
#include <cstdint>
#include <vector>

struct StructureEstimate
{
    int32_t centreX = 0;
    int32_t centreY = 0;
    // Pixels; not finite when `finite` is false.
    double radius = 0.0;
    bool finite = true;
};

// Per-ring histograms reused from call to call.
struct StructureScratch
{
    std::vector<uint32_t> rings;
};

// image: width x height bytes, row by row. A size that is not positive gives the black-patch
// answer for a 512 x 512 patch.
StructureEstimate EstimateStructure(const uint8_t* image, int32_t width, int32_t height, StructureScratch& scratch);
