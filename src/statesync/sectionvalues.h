#pragma once
// The value types of the world state's sections and of the state items that carry them, with
// their serialised forms: the records of the subsystems that own them, the two transfer
// function point kinds; the encoding of a Raster is declared with the Raster (raster.h).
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

