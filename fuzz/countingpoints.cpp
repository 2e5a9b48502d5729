// Counting-point files, imported as the counting tool imports them into a project's store.
// First byte: 0 the CSV file, 1 the JSON file, 2 the CSV of the other tracer's marker files;
// then the file.
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "fuzzstore.h"

int FuzzCountingPoints(const uint8_t* data, size_t size)
{
    return FuzzSupport::ImportIntoScratchStore<CountingPointManager>(
        "counting-store", data, size,
        [](CountingPointManager& manager, const ProjectIO::CoordinateFrame& frame, uint8_t form, const uint8_t* file,
           size_t fileSize) {
            const int kind = form % 3;
            const auto path = FuzzSupport::WriteScratchFile(kind == 1 ? "points.json" : "points.csv", file, fileSize);
            if (kind == 0)
                manager.IngestCSV(path, frame);
            else if (kind == 1)
                manager.IngestJSON(path, frame);
            else
                manager.IngestCSVFromVaa3D(path, glm::vec3(100.0f));
        });
}
