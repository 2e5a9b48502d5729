// Imaris files, opened as a volume and as a project opens them: the levels, sizes, channels
// and descriptive attributes, the channel names, the histograms, the spot sets and the
// filaments, then a corner box of every level at the first and last time point.
#include <algorithm>
#include <stdexcept>
#include <string>

#include <glm/common.hpp>

#include "foundation/voxels/hdf5reader.h"
#include "fuzzsupport.h"

int FuzzImaris(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::string path = FuzzSupport::WriteScratchFile("fuzz.ims", data, size).string();
    HDF5Reader reader;
    try
    {
        reader.OpenFile(path);
    }
    catch (const std::logic_error&)
    {
        // No usable size: the reader's refusal of the file.
        return 0;
    }
    reader.GetChannelNames();
    reader.GetDataRangeUsage();
    reader.GetCounts();
    const SWCP::Graph graph = reader.GetSWCGraph();
    for (const SWCP::Edge& edge : graph.edges)
        FUZZ_REQUIRE(edge.idParent >= 0 && edge.idParent < int64_t(graph.vertices.size()) && edge.idChild >= 0 &&
                     edge.idChild < int64_t(graph.vertices.size()));
    // A corner box is enough: every box is clipped to its data set the same way.
    const glm::ivec3 box = glm::clamp(reader.GetSize(), glm::ivec3(1), glm::ivec3(16));
    for (int level = 0; level < reader.GetResolutionLayersCount(); ++level)
        for (int frame : {0, std::max(reader.GetFrameCount() - 1, 0)})
            reader.ReadBlock(glm::ivec3(0), box, frame, level);
    return 0;
}
