// Counting-point files, imported as the counting tool imports them into a project's store.
// First byte: 0 the CSV file, 1 the JSON file, 2 the CSV of the other tracer's marker files;
// then the file.
#include <memory>
#include <string>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "projectfileio/coordinateframe.h"

int FuzzCountingPoints(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    CountingPointManager manager;
    // One store for the whole run: each import replaces the points of the one before.
    static const ProjectIO::DBAccessor store = FuzzSupport::ScratchStore("counting-store");
    manager.InjectDB(store);
    const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(100.0f));
    const int kind = data[0] % 3;
    const auto path = FuzzSupport::WriteScratchFile(kind == 1 ? "points.json" : "points.csv", data + 1, size - 1);
    if (kind == 0)
        manager.IngestCSV(path, frame);
    else if (kind == 1)
        manager.IngestJSON(path, frame);
    else
        manager.IngestCSVFromVaa3D(path, glm::vec3(100.0f));
    return 0;
}
