#pragma once
// The value types of the world state's sections and of the state items that carry them, with
// their serialised forms: the records of the subsystems that own them, the two transfer
// function point kinds, and the encoding of a Raster (int32 data type, int32 size x, y, z,
// then the raster's padded data bytes).
//
// Thread safety: plain values and stateless functions.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/voxels/maskstroke.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbserialise.h"
#include "vrwidgets/whiteboardstroke.h"

namespace StateSync
{

// A transfer-function colour point (position, colour) and opacity point (position, opacity).
using TransferFunctionColor = std::pair<float, glm::vec3>;
using TransferFunctionOpacity = std::pair<float, float>;
using LengthMeasurement = std::vector<MeasuringToolManager::Anchor>;
using MultiTrackingSeries = std::map<int32_t, OnionTrackingManager::OnionPointSeries>;

} // namespace StateSync

namespace SB
{

// The empty raster is type 0, size 0, 0, 0 and no bytes.
void Serialise(FileHandle file, const Raster& raster);
// Refused (reported as "IO Error", the raster unchanged, only the 16 header bytes consumed):
// an unknown data type, a negative size, or more data bytes than the stream holds. A size
// with a zero component reads as a raster of that type and size without bytes.
void Deserialise(FileHandle file, Raster& raster);

} // namespace SB
