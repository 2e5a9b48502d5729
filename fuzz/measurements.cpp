// Measurement files, imported as the measuring tool imports them into a project's store.
// First byte: bit 0 chooses the JSON file over the CSV file; then the file.
#include <string>

#include "configsettings/configmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "projectfileio/coordinateframe.h"

int FuzzMeasurements(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    MeasuringToolManager manager;
    // One store for the whole run: each import replaces the measurements of the one before.
    static const ProjectIO::DBAccessor store = FuzzSupport::ScratchStore("measurement-store");
    manager.InjectDB(store);
    const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(100.0f));
    const bool json = data[0] & 1;
    const auto path = FuzzSupport::WriteScratchFile(json ? "measurements.json" : "measurements.csv", data + 1, size - 1);
    if (json)
        manager.IngestJSON(path, frame);
    else
        manager.IngestCSV(path, frame);
    return 0;
}
