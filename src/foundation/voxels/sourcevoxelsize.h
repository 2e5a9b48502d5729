#pragma once
// The physical size of a source's voxels and its unit, as far as the source's reader knows
// them: what a conversion stores in the project it fills ("voxelSize", "voxelUnit"), so that a
// project measures in the units of its source whoever converts it (the host, a script, the
// front end). Readers and their units: a TIFF stack's ImageJ or OME description, LIF and CZI
// files in micrometres, an Imaris file in the unit it names, a DICOM series in millimetres (its
// pixel spacing and slice spacing), a BossDB frame in the unit it reports. The micro sign is
// handed over as its Latin-1 byte ("\xB5m"), as projects store it.
//
// A source whose reader gives no size in a unit of length (a PNG or JPEG series, a TIFF file
// without a description, a decorator, which reports (1, 1, 1) whatever its inputs know) gives
// none: a project keeps its own (1, 1, 1) and no unit.
//
// Thread safety: as the reader's getters.

#include <string>

#include <glm/vec3.hpp>

class DataProvider;

// The voxel size and unit of the source: true with both filled when its reader gives a
// positive size on every axis; false with (0, 0, 0) and an empty unit otherwise. The unit may
// be empty where a reader gives a size but names no unit.
bool GetSourceVoxelSize(DataProvider& source, glm::vec3& size, std::string& unit);

// The unit as projects store it: the micro sign as its Latin-1 byte ("\xB5m") whichever way it
// is spelt ("um", UTF-8's micro or mu sign); any other unit as it is.
std::string StoredVoxelUnit(const std::string& unit);
