#pragma once
// Lengths as microscopy files name their units, and which voxel sizes are sizes at all.
//
// Units: every unit of OME's UnitsLength, the SI prefixes from yotta (Ym) to yocto (ym), the
// angstrom (Å) and the imperial and astronomical units (thou, li, in, ft, yd, mi, ua, ly, pc,
// pt), and the words ImageJ's calibration writes ("micron", "microns", "um", "inch", "inches",
// "nm", "mm", "cm", "meter" ...). The micro sign may be U+00B5, U+03BC or Latin-1's byte, the
// angstrom U+00C5 or U+212B. OME's "pixel" and "reference frame" are no lengths.
//
// Thread safety: no state; any thread may call these.

#include <string>

namespace LengthUnits
{

// The length of one unit in micrometres; 0 for a unit that is no length or not known.
double Micrometres(const std::string& unit);

// Whether a voxel size (in micrometres) is a size: finite, above zero, and a normal float once
// stored (1e308 units, or 1e-50, are not). Zero, negative, NaN and infinite sizes are as good as
// absent.
bool IsVoxelSize(double micrometres);

} // namespace LengthUnits
