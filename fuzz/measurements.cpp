// Measurement files, imported as the measuring tool imports them into a project's store.
// First byte: bit 0 chooses the JSON file over the CSV file; then the file.
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "fuzzstore.h"

int FuzzMeasurements(const uint8_t* data, size_t size)
{
    return FuzzSupport::ImportIntoScratchStore<MeasuringToolManager>(
        "measurement-store", data, size,
        [](MeasuringToolManager& manager, const ProjectIO::CoordinateFrame& frame, uint8_t form, const uint8_t* file,
           size_t fileSize) {
            const bool json = form & 1;
            const auto path =
                FuzzSupport::WriteScratchFile(json ? "measurements.json" : "measurements.csv", file, fileSize);
            if (json)
                manager.IngestJSON(path, frame);
            else
                manager.IngestCSV(path, frame);
        });
}
