#pragma once
// Reads every section of a world-state table with its own type, as the application and the
// state processors do (shared by the world-state fuzz entries).
#include <map>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/memoryfile.h"
#include "statesync/sectionvalues.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace FuzzSupport
{
using StateSync::WorldState;

inline SB::FileHandle Over(const uint8_t* data, size_t size)
{
    return SB::FileHandle(new MemoryFileNoCopy(data, size), "fuzz.state");
}

// Reads every section with its own type, as the application and the processors do.
inline void ReadEverySection(const WorldState::SectionTable& table)
{
    std::string text;
    std::vector<std::string> texts;
    for (int i : {0, 1, 2, 3, 21, 24})
        table.GetSection(i, text);
    for (int i : {4, 5, 6, 11, 12, 26})
        table.GetSection(i, texts);
    std::vector<CountingPointManager::ColorPoint> points;
    std::map<int32_t, int32_t> colors;
    std::vector<DecoratorToolManager::Arrow> arrows;
    std::vector<DecoratorToolManager::Box> boxes;
    std::vector<WhiteboardStroke> strokes;
    std::vector<MeasuringToolManager::AngleAnchor> angles;
    std::vector<StateSync::LengthMeasurement> lengths;
    std::map<std::string, float> opacities;
    std::vector<MaskStroke> masks;
    std::vector<StateSync::TransferFunctionColor> tfColors;
    std::vector<StateSync::TransferFunctionOpacity> tfOpacity;
    std::map<std::string, glm::mat4> meshes;
    Raster raster;
    StateSync::MultiTrackingSeries series;
    std::vector<DrawingManager::DrawingNode> nodes;
    table.GetSection(7, points);
    table.GetSection(8, colors);
    table.GetSection(9, arrows);
    table.GetSection(10, boxes);
    table.GetSection(13, strokes);
    table.GetSection(14, angles);
    table.GetSection(15, lengths);
    table.GetSection(16, opacities);
    table.GetSection(17, masks);
    table.GetSection(18, tfColors);
    table.GetSection(19, tfOpacity);
    table.GetSection(20, meshes);
    table.GetSection(22, raster);
    table.GetSection(23, raster);
    table.GetSection(25, series);
    table.GetSection(27, nodes);
}

} // namespace FuzzSupport
