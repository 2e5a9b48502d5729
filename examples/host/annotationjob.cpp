// The host's annotation options (see annotationjob.h).

#include "annotationjob.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "console.h"

namespace
{

// The match is case-sensitive: "a.JSON" is refused, and so is a file named just ".json", whose
// extension() is empty.
bool IsJSON(const std::string& path)
{
    return std::filesystem::path(path).extension() == ".json";
}

bool IsCSV(const std::string& path)
{
    return std::filesystem::path(path).extension() == ".csv";
}

// Every position derives from the bounding box's maximum corner, with the negated corner standing
// for the opposite one, so the box is taken as centred on the origin.
void PlaceAnnotations(VoxelProject& volume)
{
    const glm::vec3 corner = volume.GetTransformation()->GetBoundingBox().max;
    // The smallest half extent scales the thicknesses, so a flat volume gets thin shapes: for a
    // corner of (0.5, 0.5, 0.1), k is 0.1, the arrow's size 0.004, the box's 0.005 and the
    // stroke's 0.03.
    const float k = std::min(corner.x, std::min(corner.y, corner.z));
    DecoratorToolManager& decorations = *volume.GetDecoratorToolManager();
    decorations.PushArrow(glm::vec4(0.0f, 0.0f, corner.z, 1.0f), glm::vec4(-corner.x, corner.y, corner.z, 1.0f),
                          0.04f * k, glm::ivec4(255, 0, 0, 255));
    // The box spans the middle half of the volume along each axis.
    decorations.PushBox(glm::vec4(-0.5f * corner, 1.0f), glm::vec4(0.5f * corner, 1.0f), 0.05f * k,
                        glm::ivec4(0, 255, 0, 255));

    ProjectIO::Project file = volume.GetProjectFile();
    ProjectIO::DBAccessor db = file.GetDBAccessor();
    LabelManager& labels = *volume.GetLabelManager();
    // The instance placed below asks for label 0, so an empty list has to be filled first. The
    // label is written to the project file and the manager then loads it from the database; a
    // project that has labels keeps them, and its own first one is used.
    if (labels.GetLabels().empty())
    {
        file.CreateLabel(db.GetExperiment(), "Cell");
        labels.LoadLabels(db, volume.GetCore()->GetLabelTextureFactory());
    }
    // The label's texel rows are 2 mm tall at the volume's fitted size.
    const ITransformation& placement = *volume.GetTransformation();
    // Dividing by the current scale cancels the placement's zoom: with GetScale() at twice
    // GetUnitScale(), the size passed is 0.001.
    labels.AddLabelInstance(0, glm::vec3(corner.x, -corner.y, corner.z),
                            0.002f * placement.GetUnitScale() / placement.GetScale());

    // A cyan stroke in the project's coordinates, one node per step across the volume.
    DrawingManager::Stroke stroke;
    // Both ends are included, which makes 17 nodes. x runs from -corner.x to corner.x while y
    // makes one sine period of half the corner's height: at i = 4, t is 0.25, x is -0.5 * corner.x
    // and y about 0.5 * corner.y.
    for (int i = 0; i <= 16; ++i)
    {
        const float t = float(i) / 16.0f;
        DrawingManager::DrawingNode node;
        node.position = glm::vec3((2.0f * t - 1.0f) * corner.x, 0.5f * corner.y * std::sin(6.28f * t), corner.z);
        node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
        // The stroke's colour runs from 0 to 255 in floats, not from 0 to 1.
        node.color = glm::vec3(0.0f, 255.0f, 255.0f);
        node.width = 0.3f * k;
        // The nodes share one id, as they form a single stroke.
        node.strokeId = 1;
        node.action = DrawingManager::ACTION_ADD;
        stroke.push_back(node);
    }
    volume.GetCore()->GetDrawingManager()->AppendStroke(stroke);

    MeasuringToolManager& measures = *volume.GetMeasuringToolManager();
    // Two perpendicular legs in the plane z = 0: along the lower edge, then up the right one. The
    // same three points serve the distance and the angle, with the corner between the legs in the
    // middle.
    const std::vector<glm::vec3> points = {glm::vec3(-corner.x, -corner.y, 0.0f), glm::vec3(corner.x, -corner.y, 0.0f),
                                           glm::vec3(corner.x, corner.y, 0.0f)};
    std::vector<float> lengths;
    // The manager works out the segment lengths itself, and they are stored beside the points they
    // came from.
    for (const MeasuringToolManager::Anchor& anchor : MeasuringToolManager::FromPoints(points))
        lengths.push_back(anchor.segmentLength);
    measures.SaveDistanceMeasurement(points, lengths);
    measures.AddMeasurementLabel(0.5f * (points[1] + points[2]));
    measures.AddAngleMeasurement(points[0], points[1], points[2]);
    // This is a global setting, not part of the volume, and nothing here sets it back.
    ConfigManager::SetBoolVariable("scaleBar", true);
}

} // namespace

int ParseAnnotationArgument(int argc, char** argv, int i, AnnotationJobOptions& options)
{
    const char* argument = argv[i];
    // An empty value counts as missing. The checks below test this first, so argv[i + 1] is read
    // only when it exists.
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
    if (std::strcmp(argument, "--annotate") == 0)
    {
        options.annotate = true;
        return 1;
    }
    // Both options share one check; the character after the dashes, 'i' or 'e', then picks the
    // field to fill.
    if (std::strcmp(argument, "--import-measurements") == 0 || std::strcmp(argument, "--export-measurements") == 0)
    {
        if (!hasValue || (!IsCSV(argv[i + 1]) && !IsJSON(argv[i + 1])))
        {
            std::fprintf(stderr, "lumivox-host: %s takes a .csv or .json path\n", argument);
            return -1;
        }
        (argument[2] == 'i' ? options.importMeasurements : options.exportMeasurements) = argv[i + 1];
        return 2;
    }
    if (std::strcmp(argument, "--coordinate-frame") == 0)
    {
        if (!hasValue || (std::strcmp(argv[i + 1], "centre") != 0 && std::strcmp(argv[i + 1], "corner") != 0))
        {
            std::fprintf(stderr, "lumivox-host: --coordinate-frame takes centre or corner\n");
            return -1;
        }
        options.origin = std::strcmp(argv[i + 1], "corner") == 0 ? 1 : 0;
        return 2;
    }
    return 0;
}

void PrintAnnotationUsage()
{
    std::printf("  --annotate  place a red arrow, a green box, the text label \"Cell\" (defined when the\n"
                "              project has no label), a cyan freehand stroke, a distance and an angle\n"
                "              measurement and show the scale bar; print the measurements\n"
                "  --import-measurements FILE\n"
                "              replace the stored measurements by a .csv (distances) or .json file\n"
                "  --export-measurements OUT.csv|OUT.json\n"
                "              write the measurements (after --annotate) as CSV or JSON\n"
                "  --coordinate-frame centre|corner\n"
                "              the origin of the measurement files' coordinates (default centre)\n");
}

// The order matters: import, annotate, export, print. Placed measurements thus add to the imported
// ones and reach the exported file. A failed import returns before anything is placed, while a
// failed export leaves the annotations in place.
bool RunAnnotationJob(const AnnotationJobOptions& options, VoxelProject& volume)
{
    ProjectIO::Project file = volume.GetProjectFile();
    ProjectIO::CoordinateFrame frame(file.GetVoxelSize(), glm::vec3(file.GetProjectDimensionsInUnitVoxels()));
    // The origin is set before either transfer, and both go through this same file object, so the
    // import and the export read coordinates alike.
    frame.SetOrigin(options.origin);
    file.SetCoordinateFrame(frame);
    const std::string experiment = file.GetDBAccessor().GetExperiment();
    MeasuringToolManager& measures = *volume.GetMeasuringToolManager();
    if (!options.importMeasurements.empty())
    {
        const std::string& path = options.importMeasurements;
        if (!(IsJSON(path) ? file.ImportMeasurementJSON(experiment, path) : file.ImportMeasurementCSV(experiment, path)))
        {
            std::fprintf(stderr, "lumivox-host: --import-measurements: %s was not imported\n", path.c_str());
            return false;
        }
        // The import went through the project file, not the manager, so the manager is given the
        // database again before its lists are added to and printed.
        measures.InjectDB(file.GetDBAccessor());
        HostLine("imported %s", path.c_str());
    }
    if (options.annotate)
        PlaceAnnotations(volume);
    if (!options.exportMeasurements.empty())
    {
        const std::string& path = options.exportMeasurements;
        if (!(IsJSON(path) ? file.ExportMeasurementJSON(experiment, path) : file.ExportMeasurementCSV(experiment, path)))
        {
            std::fprintf(stderr, "lumivox-host: --export-measurements: %s was not written\n", path.c_str());
            return false;
        }
        HostLine("wrote %s", path.c_str());
    }
    const std::string unit = volume.GetProjectUnit();
    int index = 0;
    // The last anchor carries the running total of the whole path. An empty measurement has no
    // last anchor and prints 0.00.
    for (const MeasuringToolManager::Measurement& measurement : measures.GetDistanceMeasurements())
        HostLine("distance %d: %zu points, %.2f %s", ++index, measurement.size(),
                 measurement.empty() ? 0.0 : double(measurement.back().totalLength), unit.c_str());
    index = 0;
    // The two escaped bytes are the degree sign in UTF-8.
    for (const MeasuringToolManager::AngleAnchor& angle : measures.GetAngleMeasurements())
        HostLine("angle %d: %.2f\xC2\xB0", ++index, double(angle.angle));
    // The counts cover what the managers hold, so they are printed without --annotate too and
    // include earlier annotations.
    const DecoratorToolManager& decorations = *volume.GetDecoratorToolManager();
    HostLine("%zu arrows, %zu boxes, %zu labels placed", decorations.GetArrowContainer().size(),
             decorations.GetBoxContainer().size(), volume.GetLabelManager()->GetInstances().size());
    return true;
}
