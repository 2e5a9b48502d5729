/*
 * Reads and writes what a project's metadata store holds beside the voxels: counting points,
 * skeletons, traces, measurements, mesh grades and single settings, kept as key and value records
 * behind m_dbAccessor. A value belongs either to the whole store, under a plain key, or to one
 * experiment, under a key built by ScopedKey from the accessor's current selection. Methods that
 * take an experiment name for reading, deleting, importing or exporting therefore select it first
 * through SelectExperiment and give up with an empty, zero or false result when it is not
 * registered. File imports and exports build a short-lived manager, load it from the accessor and
 * let it do the work, mostly converting positions through m_coordinateFrame, so the frame has to
 * be set before them.
 */
#include "projectfileio/projectmeta.h"

#include <cstring>
#include <map>
#include <memory>

#include <json/json.h>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "misc/jsontext.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// Global keys.
const char* const CitationKey = "citation";
// This key and those below are passed to the accessor without ScopedKey, so they hold one value
// for the store whichever experiment is selected.
const char* const BlockHashKey = "blockHash";
const char* const LiveDirectoryKey = "liveDirectory";
// Holds four raw bytes written with PutRaw, so it has to be read back with GetRaw and the same
// byte order.
const char* const LiveFilesPerImageKey = "liveFilesPerImage";
const char* const AcquisitionCoordinateKey = "acquisitionCoordinate";
const char* const SampleWeightKey = "sampleWeight";
// Only the first part of the key: GetTotalGrayLevelEstimate appends the channel number, counted
// from 1.
const char* const GrayLevelEstimateKey = "estimatedGrayLevelCh";

// Bytes of one trace point: frame index, then x, y, z.
constexpr uint64_t TracePointBytes = 16;

} // namespace

ProjectMeta::ProjectMeta() = default;

ProjectMeta::~ProjectMeta() = default;

// Ends this object's use of the store. The other methods here go through m_dbAccessor, so call
// this after the last of them.
void ProjectMeta::CloseStore()
{
    // Let go before the accessor is closed, so that this object does not hold on to mesh access
    // over a closed store.
    m_meshIO.reset();
    m_dbAccessor.Close();
}

// The gate in front of the scoped reads and writes. The selection is a lasting side effect: the
// experiment stays current after the calling method returns, and later calls that take no
// experiment name work on it. An unregistered name raises the assertion and gives false, and the
// previous selection stays because SetDirectory is not reached; a caller must then stop, or its
// scoped keys would address the wrong experiment.
bool ProjectMeta::SelectExperiment(const std::string& experiment)
{
    const bool registered = m_dbAccessor.HasDirectory(experiment);
    if (registered)
        m_dbAccessor.SetDirectory(experiment);
    LVASSERT(registered, "Specified dbAccessor directory does not exist");
    return registered;
}

// Reads one text value of an experiment. An unregistered experiment and a key that was never set
// both give the empty text, so a caller cannot tell them apart from the result.
std::string ProjectMeta::GetScopedText(const std::string& experiment, const char* key)
{
    if (!SelectExperiment(experiment))
        return std::string();
    // ScopedKey is evaluated after the selection above; a key built earlier would carry the
    // previously selected experiment.
    return m_dbAccessor.GetValue<std::string>(m_dbAccessor.ScopedKey(key), std::string());
}

// Counts by visiting every record under the scoped prefix, so the cost grows with the number of
// records. The contents are not read, so a damaged record counts like a whole one. The experiment
// must be selected before the call.
int ProjectMeta::CountRecords(const std::string& prefix) const
{
    int count = 0;
    m_dbAccessor.VisitPrefix(m_dbAccessor.ScopedKey(prefix), [&count](const std::string&, SB::FileHandle) { ++count; });
    return count;
}

// --- Experiments ------------------------------------------------------------------------------

void ProjectMeta::DeleteExperiment(const std::string& name)
{
    m_dbAccessor.DeleteDirectory(name);
}

void ProjectMeta::AddExperiment(const std::string& name)
{
    m_dbAccessor.AddDirectory(name);
}

// Unlike SelectExperiment, this passes the name on without asking whether it is registered, and
// reports nothing back.
void ProjectMeta::SetExperiment(const std::string& name)
{
    m_dbAccessor.SetDirectory(name);
}

// Copies one family of records, named by its prefix, between two experiments. Both are given by
// name, so the current selection is not changed here.
bool ProjectMeta::CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target)
{
    return m_dbAccessor.CopyPrefix(prefix, source, target);
}

bool ProjectMeta::CopyExperiment(const std::string& source, const std::string& target)
{
    // The "::" closes the experiment name within the key. Copying "exp1" takes the keys that begin
    // with "exp1::" and leaves those of "exp10::" alone, which a bare "exp1" would match too.
    return m_dbAccessor.CopyRawPrefix(source + "::", target + "::");
}

std::string ProjectMeta::GetCurrentExperiment()
{
    return m_dbAccessor.GetCurrentExperiment();
}

std::vector<glm::vec4> ProjectMeta::GetCutplanes(const std::string& experiment)
{
    // Starts empty, so an unregistered experiment gives an empty list.
    std::vector<glm::vec4> planes;
    if (SelectExperiment(experiment))
        m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("cutPlaneList"), planes);
    return planes;
}

// Takes effect for the imports and exports that follow. Positions already in the store are not
// converted here.
void ProjectMeta::SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame)
{
    m_coordinateFrame = frame;
}

// --- Counting and deleting ------------------------------------------------------------------------

int ProjectMeta::GetNumberOfCounts(const std::string& experiment)
{
    // The number comes from the records themselves and not from a stored counter, so it follows
    // each deletion at once.
    return SelectExperiment(experiment) ? CountRecords("countingPoints::") : 0;
}

void ProjectMeta::DeleteCounts(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    // The bare prefix is passed here, without ScopedKey, in contrast to the SetValue call below.
    // The same holds for the other DeletePrefix and Delete calls in these methods.
    m_dbAccessor.DeletePrefix("countingPoints::");
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("countUniqueID"), int32_t(0));
}

int ProjectMeta::GetNumberOfOnionSeries(const std::string& experiment)
{
    return SelectExperiment(experiment) ? CountRecords("multiTracking::") : 0;
}

void ProjectMeta::DeleteOnionSeries(const std::string& experiment)
{
    if (SelectExperiment(experiment))
        m_dbAccessor.DeletePrefix("multiTracking::");
}

int ProjectMeta::GetNumberOfTraces(const std::string& experiment)
{
    // The result is the number of points over all traces, not the number of traces: two traces of
    // 10 and 5 points give 15.
    if (!SelectExperiment(experiment))
        return 0;
    // A trace record is its colour name, then a count and that many 16-byte points; only the
    // count is needed, and it is trusted only when the points are really there.
    int64_t points = 0;
    // Each record is read only up to its count. A damaged one is left out with a warning and the
    // visit goes on, so one bad trace does not hide the others.
    m_dbAccessor.VisitPrefix(
        m_dbAccessor.ScopedKey("tracking::"),
        [&points](const std::string& key, SB::FileHandle file)
        {
            std::string name;
            int32_t count = 0;
            // The order of the tests matters. The count is read only once the name was read, and a
            // negative count is refused before the cast, which would turn it into a huge number.
            // The product is formed in 64 bits, since a large int32_t count times 16 does not fit
            // in 32. With a count of 3, at least 48 bytes must be left.
            if (!file.ReadString(name) || !file.ReadInt(count) || count < 0 ||
                static_cast<uint64_t>(count) * TracePointBytes > file.BytesLeft())
            {
                Print(LOG_WARNING, "The trace record \"%s\" is damaged; its points are not counted.", key.c_str());
                return;
            }
            points += count;
        });
    return static_cast<int>(points);
}

void ProjectMeta::DeleteTraces(const std::string& experiment)
{
    if (SelectExperiment(experiment))
        m_dbAccessor.DeletePrefix("tracking::");
}

int ProjectMeta::GetNumberOfMeasurements(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    // The sum of two stored counters, each 0 when missing: 2 angles and 3 distances give 5. The
    // records are not visited, so whoever adds or removes measurements has to keep the counters in
    // step.
    return m_dbAccessor.GetValue<int32_t>(m_dbAccessor.ScopedKey("numberOfAngles"), 0) +
           m_dbAccessor.GetValue<int32_t>(m_dbAccessor.ScopedKey("numberOfMeasurements"), 0);
}

void ProjectMeta::DeleteMeasurements(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    m_dbAccessor.DeletePrefix("distanceMeasurements::");
    m_dbAccessor.DeletePrefix("measurementsLabelPos::");
    m_dbAccessor.DeletePrefix("angleMeasurements::");
    // Removing the records does not change the counters, and GetNumberOfMeasurements reads only
    // these; without the two resets it would go on reporting the deleted measurements.
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("numberOfMeasurements"), int32_t(0));
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("numberOfAngles"), int32_t(0));
}

int ProjectMeta::GetNumberOfSkeletonNodes(const std::string& experiment)
{
    // Only "swcVertices::" records are counted, so 0 says nothing about the "edge::" and
    // "sectionMapping::" records.
    return SelectExperiment(experiment) ? CountRecords("swcVertices::") : 0;
}

void ProjectMeta::DeleteSkeletons(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    // The three families belong to one skeleton set and go together, so that no edge or section
    // record is left naming a node that is gone.
    m_dbAccessor.DeletePrefix("swcVertices::");
    m_dbAccessor.DeletePrefix("edge::");
    m_dbAccessor.DeletePrefix("sectionMapping::");
}

namespace
{

// Runs one operation on a private skeleton store loaded from the accessor's current
// experiment; the store goes with the call.
template <typename Operation> bool WithSkeletonStore(const ProjectIO::DBAccessor& accessor, Operation operation)
{
    SWCManager manager;
    // Has to come before the operation, which would otherwise work on a manager without a store.
    // Since it loads the current experiment, the caller must have selected one.
    manager.InjectDB(accessor);
    return operation(manager);
}

// Turns the text paths of the public interface into the path type the managers take, in the same
// order; an empty list stays empty.
std::vector<std::filesystem::path> ToPaths(const std::vector<std::string>& paths)
{
    return std::vector<std::filesystem::path>(paths.begin(), paths.end());
}

} // namespace

bool ProjectMeta::ExportSkeletonHOC(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string name = GetProjectName();
    // The lambda captures by reference, which is sound because WithSkeletonStore runs it before
    // returning and does not keep it.
    return WithSkeletonStore(m_dbAccessor, [&](SWCManager& manager)
                             { return manager.DumpHOC(path, m_coordinateFrame, name); });
}

bool ProjectMeta::ExportSkeletonSWC(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string name = GetProjectName();
    return WithSkeletonStore(m_dbAccessor, [&](SWCManager& manager)
                             { return manager.DumpSWC(path, m_coordinateFrame, name); });
}

bool ProjectMeta::ExportSkeletonCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithSkeletonStore(m_dbAccessor, [&](SWCManager& manager) { return manager.DumpCSV(path, m_coordinateFrame); });
}

// Writes two files whose names are derived from the given path, which itself is not written. For
// "out/cells.csv" they are "out/cells_adjacency.csv" and "out/cells_positions.csv".
bool ProjectMeta::ExportAdjacencyListCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::filesystem::path given(path);
    const std::filesystem::path folder = given.parent_path();
    // The stem drops only the last extension: "a.b.csv" gives "a.b".
    const std::string stem = given.stem().string();
    return WithSkeletonStore(m_dbAccessor,
                             [&](SWCManager& manager)
                             {
                                 // Both results are taken before they are combined, so the
                                 // positions are still written when the adjacency list fails. A
                                 // false result can therefore leave one of the two files behind.
                                 const bool adjacency = manager.DumpAdjListCSV(folder / (stem + "_adjacency.csv"));
                                 const bool positions =
                                     manager.DumpPositionsCSV(folder / (stem + "_positions.csv"), m_coordinateFrame);
                                 return adjacency && positions;
                             });
}

bool ProjectMeta::ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string name = GetProjectName();
    return WithSkeletonStore(m_dbAccessor, [&](SWCManager& manager)
                             { return manager.IngestSWCs(ToPaths(paths), name, m_coordinateFrame); });
}

// Takes the extent in place of m_coordinateFrame, which plays no part in this import;
// ImportCountCSVFromVaa3D does the same for counting points.
bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path,
                                             const glm::vec3& extent)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string name = GetProjectName();
    return WithSkeletonStore(m_dbAccessor,
                             [&](SWCManager& manager) { return manager.IngestSWCFromVaa3D(path, extent, name); });
}

bool ProjectMeta::ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string name = GetProjectName();
    return WithSkeletonStore(m_dbAccessor, [&](SWCManager& manager)
                             { return manager.IngestHOCs(ToPaths(paths), name, m_coordinateFrame); });
}

// Runs one operation on a private counting point manager loaded from the accessor's current
// experiment. The manager ends with the call, and the operation's result is passed on unchanged.
template <typename Operation> bool WithCountStore(const ProjectIO::DBAccessor& accessor, Operation operation)
{
    CountingPointManager manager;
    manager.InjectDB(accessor);
    return operation(manager);
}

bool ProjectMeta::ExportCountCSV(const std::string& experiment, const std::string& path)
{
    // The && keeps the order: the manager is built only after the experiment was selected, and an
    // unregistered one gives false without touching the file. The count, measurement, onion series
    // and trace transfers below rely on the same form.
    return SelectExperiment(experiment) &&
           WithCountStore(m_dbAccessor, [&](CountingPointManager& m) { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportCountJSON(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithCountStore(m_dbAccessor, [&](CountingPointManager& m) { return m.DumpJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportCountCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithCountStore(m_dbAccessor, [&](CountingPointManager& m) { return m.IngestCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path,
                                          const glm::vec3& extent)
{
    return SelectExperiment(experiment) &&
           WithCountStore(m_dbAccessor, [&](CountingPointManager& m) { return m.IngestCSVFromVaa3D(path, extent); });
}

bool ProjectMeta::ImportCountJSON(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithCountStore(m_dbAccessor, [&](CountingPointManager& m) { return m.IngestJSON(path, m_coordinateFrame); });
}

// Takes no experiment name: the graph goes into the experiment that is current, so the caller
// selects it beforehand.
bool ProjectMeta::ImportSWCGraph(const SWCP::Graph& graph)
{
    return WithSkeletonStore(m_dbAccessor,
                             [&](SWCManager& manager) { return manager.IngestSWCGraph(graph, m_coordinateFrame); });
}

namespace
{

// Runs one file operation on a private measurement store loaded from the accessor's current
// experiment; the store goes with the call.
template <typename Operation> bool WithMeasurementStore(const ProjectIO::DBAccessor& accessor, Operation operation)
{
    MeasuringToolManager manager;
    // The accessor must already stand on the wanted experiment, because loading happens here and
    // not in the operation.
    manager.InjectDB(accessor);
    return operation(manager);
}

} // namespace

bool ProjectMeta::ExportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithMeasurementStore(m_dbAccessor, [&](MeasuringToolManager& m) { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithMeasurementStore(m_dbAccessor, [&](MeasuringToolManager& m) { return m.DumpJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithMeasurementStore(m_dbAccessor,
                                [&](MeasuringToolManager& m) { return m.IngestCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithMeasurementStore(m_dbAccessor,
                                [&](MeasuringToolManager& m) { return m.IngestJSON(path, m_coordinateFrame); });
}

// Counts the meshes whose grade is exactly "Good" or "Bad"; the comparison minds the case. Three
// meshes graded "Good", "Bad" and "" give 2. A missing table, text that does not parse or a value
// of another shape gives 0, without a message.
int ProjectMeta::GetNumberOfReviewedMeshes(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    const std::string text = m_dbAccessor.GetValue<std::string>(m_dbAccessor.ScopedKey("meshReview"), std::string());
    if (text.empty())
        return 0;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The root must be known to be an object before it is indexed by name, because jsoncpp raises
    // an error when a value such as an array or a number is indexed that way.
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors) || !root.isObject())
        return 0;
    // The review table is an array of meshes; an object keyed by mesh is read alike.
    const Json::Value& meshes = root["meshReview"];
    if (!meshes.isObject() && !meshes.isArray())
        return 0;
    int reviewed = 0;
    for (const Json::Value& mesh : meshes)
    {
        // Entries of another form are passed over one by one, so a mesh without a grade does not
        // spoil the count of the rest. The object test comes first for the same reason as at the
        // root.
        if (!mesh.isObject() || !mesh["grade"].isString())
            continue;
        const std::string grade = mesh["grade"].asString();
        if (grade == "Good" || grade == "Bad")
            ++reviewed;
    }
    return reviewed;
}

void ProjectMeta::DeleteMeshReview(const std::string& experiment)
{
    if (SelectExperiment(experiment))
        m_dbAccessor.Delete("meshReview");
}

bool ProjectMeta::ExportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string text = m_dbAccessor.GetValue<std::string>(m_dbAccessor.ScopedKey("meshReview"), std::string());
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::string errors;
    // Every test comes before the file is written, so a missing or unreadable table leaves an
    // existing file at the path as it was.
    if (text.empty() || !ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors) ||
        !root.isObject() || !root.isMember("meshReview"))
        return false;
    // The whole root is written, not only its "meshReview" member, in indented form.
    // ImportMeshReviewJSON expects this same outer object.
    const std::string styled = root.toStyledString();
    return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, styled.data(), styled.size());
}

// Replaces the stored review table with the one in the file. The text is parsed and checked before
// anything is stored, so a file that cannot be opened or parsed leaves the old table in place.
bool ProjectMeta::ImportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return false;
    const std::string text = file.ReadWholeFile();
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::string errors;
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors))
    {
        Print(LOG_ERROR, "Error parsing json file\n");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return false;
    }
    // A file that parses but holds no review table counts as success, though nothing is stored and
    // the table already there stays.
    if (!root.isObject() || !root.isMember("meshReview"))
        return true;
    // Stored in the review markers' own compact form, without the file's comments, which
    // the readers of the table do not take.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["commentStyle"] = "None";
    // The root is stored with its outer object, because GetNumberOfReviewedMeshes and
    // ExportMeshReviewJSON look for the "meshReview" member inside the text.
    return m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("meshReview"), Json::writeString(writer, root) + "\n");
}

// --- Single values -----------------------------------------------------------------------------------

bool ProjectMeta::SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                                const std::string& dataTypeName)
{
    if (!SelectExperiment(experiment))
        return false;
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("dvid_server"), server);
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("dvid_uuid"), uuid);
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("dvid_datatypename"), dataTypeName);
    // True says that the experiment was found and the three values were handed to the store.
    return true;
}

std::string ProjectMeta::GetDVIDServer(const std::string& experiment)
{
    return GetScopedText(experiment, "dvid_server");
}

std::string ProjectMeta::GetDVIDUUID(const std::string& experiment)
{
    return GetScopedText(experiment, "dvid_uuid");
}

std::string ProjectMeta::GetDVIDDataTypeName(const std::string& experiment)
{
    return GetScopedText(experiment, "dvid_datatypename");
}

void ProjectMeta::SetCitation(const std::string& citation)
{
    m_dbAccessor.SetValue(CitationKey, citation);
}

std::string ProjectMeta::GetCitation()
{
    return m_dbAccessor.GetValue<std::string>(CitationKey, std::string());
}

int ProjectMeta::GetNumberOfMVDPoints(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    // Reads a stored counter, 0 when there is none; the table itself is not visited.
    return m_dbAccessor.GetValue<int32_t>(m_dbAccessor.ScopedKey("mvdCount"), 0);
}

bool ProjectMeta::ImportMultivariateDataCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    // The opened project finds the table by this name only once the table is stored.
    const std::filesystem::path file(path);
    // A failed import returns before the name is set, so an older "mvdName" is not changed by this
    // method.
    if (!MVD::Loader::IngestFromCSV(m_dbAccessor, file, true))
        return false;
    // Only the file name is kept, without its folder: "data/cells.csv" is stored as "cells.csv".
    return m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("mvdName"), file.filename().string());
}

void ProjectMeta::DeleteMultivariateData(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    // The name and the count are single values outside the "multivariateData::" prefix, so each
    // needs its own deletion; a count left behind would still be reported by GetNumberOfMVDPoints.
    m_dbAccessor.DeletePrefix("multivariateData::");
    m_dbAccessor.Delete("mvdName");
    m_dbAccessor.Delete("mvdCount");
}

void ProjectMeta::SetAcquisitionCoordinate(glm::vec3 coordinate)
{
    m_dbAccessor.SetValue(AcquisitionCoordinateKey, coordinate);
}

glm::vec3 ProjectMeta::GetAcquisitionCoordinate()
{
    // A coordinate that was never set reads as the origin, which cannot be told from a stored
    // origin.
    return m_dbAccessor.GetValue(AcquisitionCoordinateKey, glm::vec3(0.0f));
}

void ProjectMeta::SetLiveAcquisitionDirectory(const std::string& folder)
{
    m_dbAccessor.SetValue(LiveDirectoryKey, folder);
}

std::string ProjectMeta::GetLiveAcquisitionDirectory()
{
    return m_dbAccessor.GetValue<std::string>(LiveDirectoryKey, std::string());
}

void ProjectMeta::SetLiveFilesPerImage(int filesPerImage)
{
    // The integer's four bytes as they are, which is also its serialised form.
    const uint32_t value = static_cast<uint32_t>(filesPerImage);
    // The lowest byte comes first, whatever the machine's own order: 300 is 0x12C and gives the
    // bytes 2C 01 00 00. Going through uint32_t keeps the shifts well defined for a negative
    // number too.
    const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                           char((value >> 24) & 0xFF)};
    m_dbAccessor.PutRaw(LiveFilesPerImageKey, std::string(bytes, sizeof bytes));
}

int ProjectMeta::GetLiveFilesPerImage()
{
    std::string bytes;
    // The size is tested before the bytes are indexed; a missing or short value reads as 0.
    if (!m_dbAccessor.GetRaw(LiveFilesPerImageKey, bytes) || bytes.size() < 4)
        return 0;
    // Read as unsigned bytes, since a plain char may be signed and a byte such as 0xFF would then
    // spread its sign over the higher bits.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // Puts the bytes together in the order SetLiveFilesPerImage wrote them: 2C 01 00 00 gives 44 +
    // 1 * 256 = 300.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

std::string ProjectMeta::GetBlockHash()
{
    return m_dbAccessor.GetValue<std::string>(BlockHashKey, std::string());
}

void ProjectMeta::SetBlockHash(const std::string& hash)
{
    m_dbAccessor.SetValue(BlockHashKey, hash);
}

float ProjectMeta::GetSampleWeight()
{
    return m_dbAccessor.GetValue(SampleWeightKey, 0.0f);
}

void ProjectMeta::SetSampleWeight(float weight)
{
    m_dbAccessor.SetValue(SampleWeightKey, weight);
}

uint64_t ProjectMeta::GetTotalGrayLevelEstimate(int channel)
{
    // Channels are counted from 0 by the caller and from 1 in the key: channel 0 reads
    // "estimatedGrayLevelCh1". An estimate that is missing gives 0.
    return m_dbAccessor.GetValue<uint64_t>(GrayLevelEstimateKey + std::to_string(channel + 1), 0);
}

// Stores each point as a record of its own, with the list's index as its colour, in the experiment
// that is current; the caller selects it first. No lists at all gives false, while lists that are
// all empty give true and totals of zero.
bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists)
{
    if (lists.empty())
        return false;
    Print(LOG_INFO, "loading: countingPoints");
    // One colour per list; the palette of counting colours has seven.
    constexpr size_t CountingColours = 7;
    // The next identifier, running on through all lists, and so also the number of points stored
    // so far. Lists of 2, 0 and 1 points give the identifiers 0 and 1 with colour 0 and 2 with
    // colour 2; the totals are then 3, and 2 and 1 per colour.
    int32_t next = 0;
    std::map<int32_t, int32_t> perColour;
    for (size_t i = 0; i < lists.size(); ++i)
    {
        // An empty list still uses up its index, so the lists after it keep their colours. Tested
        // before the limit, so empty lists beyond the seventh raise no message.
        if (lists[i].empty())
            continue;
        if (i >= CountingColours)
        {
            NotificationMessage("Currently Lumivox does not support more than 7 series of counting points.");
            // Leaves the loop only: the points of the lists before this one stay, their totals are
            // written below, and the result is still true.
            break;
        }
        for (const glm::vec3& position : lists[i])
        {
            CountingPointManager::ColorPoint point;
            point.position = m_coordinateFrame.FromCustomFrame(position, 0, 0);
            point.color = static_cast<int32_t>(i);
            point.uniqueID = next;
            ++perColour[point.color];
            // The next free identifier is stored ahead of the point that takes the current one, so
            // the stored value is already past each point by the time its record is written.
            m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("m_uniqueID"), next + 1);
            m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("countingPoints::" + std::to_string(next)), point);
            ++next;
        }
    }
    // Written once after the loop, when the total and the count per colour are final.
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("m_count"), next);
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("m_countmap"), perColour);
    return true;
}

// --- Onion series and point trace files ------------------------------------------------------

namespace
{

// Runs one operation on a private manager of the kind given only the accessor (no engine);
// the manager goes with the call.
template <typename Manager, typename Operation> bool WithPrivateManager(const ProjectIO::DBAccessor& accessor, Operation operation)
{
    // No argument carries the manager's type, so each call names it in angle brackets, while the
    // operation's type is deduced.
    Manager manager;
    manager.InjectDB(accessor);
    return operation(manager);
}

} // namespace

bool ProjectMeta::ExportOnionSeriesCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithPrivateManager<OnionTrackingManager>(m_dbAccessor, [&](OnionTrackingManager& m)
                                                    { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportOnionSeriesCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithPrivateManager<OnionTrackingManager>(m_dbAccessor, [&](OnionTrackingManager& m)
                                                    { return m.IngestCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportTraceJSON(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithPrivateManager<PointTraceManager>(m_dbAccessor, [&](PointTraceManager& m)
                                                 { return m.DumpJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportTraceCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithPrivateManager<PointTraceManager>(m_dbAccessor, [&](PointTraceManager& m)
                                                 { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportTraceJSON(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithPrivateManager<PointTraceManager>(m_dbAccessor, [&](PointTraceManager& m)
                                                 { return m.IngestJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportTraceCSV(const std::string& experiment, const std::string& path)
{
    return SelectExperiment(experiment) &&
           WithPrivateManager<PointTraceManager>(m_dbAccessor, [&](PointTraceManager& m)
                                                 { return m.IngestCSV(path, m_coordinateFrame); });
}
