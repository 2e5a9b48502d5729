// Skeleton files imported as the skeleton manager imports them into a project's store (or, for
// MouseLight neurons, into the skeleton in memory). First byte mod 3: 0 an SWC file, 1 the
// other tracer's SWC file, 2 a MouseLight neuron JSON file; then the file.
#include "foundation/swcmanager/swcmanager.h"
#include "fuzzstore.h"

int FuzzSkeleton(const uint8_t* data, size_t size)
{
    return FuzzSupport::ImportIntoScratchStore<SWCManager>(
        "skeleton-store", data, size,
        [](SWCManager& manager, const ProjectIO::CoordinateFrame& frame, uint8_t form, const uint8_t* file,
           size_t fileSize) {
            const int kind = form % 3;
            const auto path = FuzzSupport::WriteScratchFile(kind == 2 ? "neurons.json" : "neurons.swc", file, fileSize);
            if (kind == 0)
                manager.IngestSWCs({path}, "fuzz", frame);
            else if (kind == 1)
                manager.IngestSWCFromVaa3D(path, glm::vec3(100.0f), "fuzz");
            else
                manager.ImportDragAndDroppedMouseLightJSON(path.string());
        });
}
