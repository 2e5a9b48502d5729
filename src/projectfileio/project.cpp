/*
 * Gives callers one handle on an open project: the work goes through a shared pointer to an
 * implementation, which is the handle's sole state. Copies of a handle share that implementation,
 * so closing one terminates the project for the others too. Block, geometry and annotation calls
 * are forwarded, while settings such as units and the value map are read and written here as keys
 * of the metadata store reached through GetDBAccessor. Close drops the pointer, and the forwarding
 * calls do not test for that, so they need a handle that has not been closed. Block hashing, ROI
 * listing and copying shader settings combine several such calls.
 */
#include "projectfileio/project.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "misc/sha256.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectimplstandard.h"
#include "sbframework/sbassert.h"

namespace ProjectIO
{

namespace
{

// These strings are the keys under which values lie in stored projects, so changing one would make
// values already saved under the old key unreachable. They are used as they are, without the
// ScopedKey step that the palette and renderer keys go through.
const char* const VoxelSizeKey = "voxelSize";
const char* const VoxelUnitKey = "voxelUnit";
const char* const ValueSlopeKey = "valueSlope";
const char* const ValueInterceptKey = "valueIntercept";
const char* const ValueUnitKey = "valueUnit";
const char* const CreationTimestampKey = "creationTimestamp";

// How often CreateBlockHash asks again for a block that is being read.
constexpr std::chrono::milliseconds BlockPollInterval(1);

} // namespace

// A default project is not a closed one: it starts with a fresh standard implementation, so the
// forwarding calls have an object to reach before Init is called.
Project::Project() : m_impl(ProjectImplStandard::Create()) {}

// Lets the caller supply another implementation or share an existing one. A null pointer is
// accepted and gives a handle that IsClosed reports as closed.
Project::Project(std::shared_ptr<ProjectImplInterface> implementation) : m_impl(std::move(implementation)) {}

// Copying duplicates the pointer and not the project, so both handles act on the same blocks and
// metadata.
Project::Project(const Project& other) = default;
// Moving empties the source's pointer, which leaves the source in the same state as after Close.
Project::Project(Project&& other) noexcept = default;
Project& Project::operator=(const Project& other) = default;
Project& Project::operator=(Project&& other) noexcept = default;
// Destruction releases this handle's share without calling Terminate here; the implementation
// lives on while another handle or a pointer from GetImplementation holds it.
Project::~Project() = default;

Project Project::CreateTestProject()
{
    // Nothing sets this project apart from a default one; it still needs Init for its data type,
    // channels and block size.
    return Project();
}

// --- Life cycle and blocks ------------------------------------------------------------------------

void Project::Close()
{
    // Makes a second Close on the same handle do nothing.
    if (!m_impl)
        return;
    // Terminate comes before the release because other copies may still own the implementation:
    // letting go of this share alone would not stop it.
    m_impl->Terminate();
    m_impl.reset();
}

// Covers both ways a project ends: this handle was closed and has no pointer, or another copy
// closed the shared implementation and this one still points to it.
bool Project::IsClosed() const
{
    return !m_impl || m_impl->IsTerminated();
}

bool Project::IsReadOnly(int* holder) const
{
    // Cleared first so that a closed handle, which never reaches OpenElsewhere, still leaves 0 in
    // the caller's variable and not an old value. A caller that does not need the number may pass
    // null.
    if (holder)
        *holder = 0;
    // Read-only here means that the implementation finds the project open elsewhere; a closed
    // handle answers false.
    return m_impl && m_impl->OpenElsewhere(holder);
}

void Project::Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight)
{
    m_impl->Init(dataType, channels, blockSize, frameCount, pyramidHeight);
}

bool Project::AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache)
{
    // The raster and the reservation are moved on, so ownership of both passes through this call
    // without another copy being made.
    return m_impl->AddBlock(std::move(raster), t, p, std::move(reservation), cache);
}

bool Project::AddEmptyBlock(int t, int p)
{
    // The standard implementation has its own way to record an empty block, so no raster has to be
    // built for it. The cast yields null for other implementations, which take the route below.
    if (const auto native = std::dynamic_pointer_cast<ProjectImplStandard>(m_impl))
        return native->AddEmptyBlock(t, p);
    // Other implementations receive a real empty raster of the project's type and block size, so
    // the geometry must be set by now. It comes with a default reservation and with caching off.
    const Raster::DataType type = DataTypeAndChannelToRasterType(m_impl->GetDataType(), m_impl->GetChannelCount());
    return m_impl->AddBlock(Raster::ConstructEmpty(type, m_impl->GetBlockSize()), t, p, MemoryReservation(), false);
}

Raster Project::GetBlock(int t, int p, bool load, std::function<bool()> stillWanted)
{
    // The predicate is passed along with the request, so what it captures must stay valid for as
    // long as the implementation may call it.
    return m_impl->GetBlock(t, p, load, std::move(stillWanted));
}

Raster Project::GetBlock(int t, int p, bool load)
{
    // The predicate that always returns true marks the request as still wanted however long it
    // waits.
    return m_impl->GetBlock(t, p, load, [] { return true; });
}

Raster Project::GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache)
{
    return m_impl->GetBlockSynchronous(t, p, std::move(reservation), cache);
}

void Project::FinilizeConversion()
{
    m_impl->FinalizeConversion();
}
void Project::Wait()
{
    m_impl->Wait();
}
ProjectStatus Project::GetStatus()
{
    return m_impl->GetStatus();
}
std::string Project::GetWriteError()
{
    return m_impl->GetWriteError();
}
MemoryReserver Project::GetReserver()
{
    return m_impl->GetReserver();
}
bool Project::DoesBlockExist(int t, int p)
{
    // Existence is decided by p alone: t is not passed on, so the answer for (0, 5) is also the
    // answer for (7, 5).
    return m_impl->DoesBlockExist(p);
}

// --- Geometry and cache ------------------------------------------------------------------------------

int Project::GetFrameCount()
{
    return m_impl->GetFrameCount();
}
int Project::GetPyramidHeight()
{
    return m_impl->GetPyramidHeight();
}
int Project::GetTreeK()
{
    return m_impl->GetTreeK();
}
glm::ivec3 Project::GetBlockSize()
{
    return m_impl->GetBlockSize();
}
std::string Project::GetProjectHash()
{
    return m_impl->GetProjectHash();
}
Channels Project::GetChannelCount()
{
    return m_impl->GetChannelCount();
}
DataType Project::GetDataType()
{
    return m_impl->GetDataType();
}
std::filesystem::path Project::GetPathToLvgFile()
{
    return m_impl->GetPathToLvgFile();
}
uint64_t Project::GetCacheSize()
{
    return m_impl->GetCacheSize();
}
uint64_t Project::GetMaxCacheSize()
{
    return m_impl->GetMaxCacheSize();
}
void Project::SetMinCacheSize(uint64_t bytes)
{
    // The lower and upper cache limits are handed over one at a time, in bytes, and are not
    // compared with each other here.
    m_impl->SetMinCacheSize(bytes);
}
void Project::SetMaxCacheSize(uint64_t bytes)
{
    m_impl->SetMaxCacheSize(bytes);
}
glm::mat4 Project::GetSWCTransform()
{
    return m_impl->GetSWCTransform();
}
glm::vec3 Project::GetVoxelSize()
{
    return m_impl->GetVoxelSize();
}
glm::vec3 Project::GetProjectDimensions()
{
    // The extent is worked out for the voxel size the implementation reports now, so a caller that
    // keeps the result must ask again after the voxel size changes.
    return m_impl->GetProjectDimensions(GetVoxelSize());
}

glm::ivec3 Project::GetProjectDimensionsInUnitVoxels()
{
    // A voxel size of 1 on each axis makes the extent come out in voxels. The conversion to
    // integers drops any fraction and does not round.
    return glm::ivec3(m_impl->GetProjectDimensions(glm::vec3(1.0f)));
}

// --- Project-wide settings ---------------------------------------------------------------------------

void Project::SetVoxelSize(glm::vec3 voxelSize)
{
    // Written straight to the metadata store, whereas GetVoxelSize asks the implementation and
    // does not read this key itself.
    GetDBAccessor().SetValue(VoxelSizeKey, voxelSize);
}

std::string Project::GetVoxelUnit()
{
    const std::string unit = GetDBAccessor().GetValue<std::string>(VoxelUnitKey, "??");
    // Older projects stored the micro sign in Latin-1.
    if (unit == "\xB5m")
        return "\xCE\xBCm";
    return unit;
}

void Project::SetVoxelUnit(const std::string& unit)
{
    GetDBAccessor().SetValue(VoxelUnitKey, unit);
}

bool Project::GetValueMap(double& slope, double& intercept)
{
    const DBAccessor accessor = GetDBAccessor();
    // Both numbers are read into locals first, so when either key is missing the caller's slope
    // and intercept keep the values they had, for instance defaults set before the call.
    double s = 0, i = 0;
    if (!accessor.GetValue(ValueSlopeKey, s) || !accessor.GetValue(ValueInterceptKey, i))
        return false;
    slope = s;
    intercept = i;
    return true;
}

void Project::SetValueMap(double slope, double intercept)
{
    // Both keys have to be written, because GetValueMap reports no map at all when it finds only
    // one of them.
    GetDBAccessor().SetValue(ValueSlopeKey, slope);
    GetDBAccessor().SetValue(ValueInterceptKey, intercept);
}

std::string Project::GetValueUnit()
{
    return GetDBAccessor().GetValue<std::string>(ValueUnitKey, "");
}

void Project::SetValueUnit(const std::string& unit)
{
    GetDBAccessor().SetValue(ValueUnitKey, unit);
}

std::string Project::GetProjectCreationTime()
{
    const DBAccessor accessor = GetDBAccessor();
    // A store that is not open and a store without the key both give an empty string, so callers
    // cannot tell the two apart by the result.
    if (!accessor.IsOpen())
        return std::string();
    return accessor.GetValue<std::string>(CreationTimestampKey, std::string());
}

void Project::SetProjectCreationTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The time is taken in UTC to match the Z that ends the text. The reentrant form fills the
    // local structure, not the buffer that gmtime shares between threads.
    gmtime_r(&now, &utc);
    char text[32] = {};
    // A four-digit year gives 20 characters, such as 2001-02-03T04:05:06Z, which fits the 32 bytes
    // with the terminator. strftime returns 0 when the text does not fit, and an empty string
    // would then be stored.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
    GetDBAccessor().SetValue(CreationTimestampKey, std::string(text, length));
}

std::shared_ptr<ProjectImplInterface> Project::GetImplementation() const
{
    // The caller becomes a co-owner: the object outlives Close on this handle, though it has been
    // terminated by then. After Close this returns null.
    return m_impl;
}

DBAccessor Project::GetDBAccessor() const
{
    // Needs a handle that is not closed, and so do the settings methods above that reach the store
    // through it.
    return m_impl->GetDBAccessor();
}

bool Project::CreateBlockHash(int timeoutMilliseconds)
{
    // A block size of zero means there is no geometry and so no block to hash; this returns at
    // once, without the assertions below.
    if (m_impl->GetBlockSize() == glm::ivec3(0))
        return false;

    // The root block of the first time point is read by the project's workers; ask once with
    // loading, then poll, but never for ever: a block whose record cannot be read stays
    // "being read" and never arrives.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 0));
    // The deadline above uses the steady clock, so a change of the system time neither shortens
    // nor extends the wait. A negative timeout counts as 0, which still allows one request because
    // the deadline is tested after the block is asked for.
    Raster block;
    bool served = true;
    for (bool first = true;; first = false)
    {
        // The status is read again on each pass, so a project that stops serving blocks during the
        // wait ends the loop at once and not at the deadline. A project under conversion counts as
        // serving.
        const ProjectStatus status = m_impl->GetStatus();
        served = status == PS_VALID || status == PS_CONVERTING;
        if (!served)
            break;
        // The load flag is true on the first pass only; later passes just look whether the block
        // has arrived and do not queue the same read again.
        block = m_impl->GetBlock(0, 0, first);
        if (block.Valid() || std::chrono::steady_clock::now() >= deadline)
            break;
        // Gives the workers time to deliver between looks; without it this thread would spin on
        // the implementation until the block came.
        std::this_thread::sleep_for(BlockPollInterval);
    }
    // The status in the message is read afresh and may differ from the one that ended the loop.
    LVASSERT(served, "No block hash was made: the project serves no blocks in status %d.", int(m_impl->GetStatus()));
    // Limited to a project that was still serving, so one failure is reported for one reason:
    // either the status or the timeout.
    LVASSERT(!served || block.Valid(), "No block hash was made: the first block did not arrive within %d ms.",
             timeoutMilliseconds);
    if (!block.Valid())
        return false;

    // The digest covers the raster's raw data bytes, so it depends on how the voxels are laid out
    // in memory as well as on their values.
    m_impl->SetBlockHash(sha256(block.GetData(), block.GetDataSize()));
    return true;
}

std::vector<int> Project::GetRoiIDList()
{
    const DBAccessor accessor = GetDBAccessor();
    std::vector<std::pair<std::string, ROIManager::RoiMeta>> records;
    // One record is expected for each region of interest, and its id is taken from the stored
    // value, not parsed out of the key.
    accessor.GetValuesWithPrefix(accessor.ScopedKey("roiMeta::"), records);
    std::vector<int> ids;
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.push_back(record.second.id);
    // Puts the ids in numeric order, so callers do not depend on the order in which the store
    // returned the records.
    std::sort(ids.begin(), ids.end());
    return ids;
}

glm::vec3 Project::GetMinROIPoint(const std::string& experiment, int index)
{
    return m_impl->GetMinROIPoint(experiment, index);
}

glm::vec3 Project::GetMaxROIPoint(const std::string& experiment, int index)
{
    return m_impl->GetMaxROIPoint(experiment, index);
}

Raster Project::GetMaskRaster(const std::string& experiment, glm::ivec3 size, int index)
{
    return m_impl->GetMaskRaster(experiment, size, index);
}

bool Project::SetMaskRaster(Raster raster, int index, const std::string& experiment)
{
    // The project's block size is added here because the implementation's call takes it as an
    // argument; the caller supplies only the mask, its index and the experiment.
    return m_impl->SetMaskRaster(std::move(raster), index, experiment, GetBlockSize());
}

std::map<std::string, std::pair<int, int>> Project::GetMeshNamesAndSizes(const std::string& experiment)
{
    return m_impl->GetMeshNamesAndSizes(experiment);
}
bool Project::ImportMeshOBJs(const std::string& experiment, const std::string& paths)
{
    return m_impl->ImportMeshOBJs(experiment, paths);
}
bool Project::ImportMeshOBJsSync(const std::string& experiment, const std::vector<std::string>& paths)
{
    // Takes the paths as separate strings and passes them on so; ImportMeshOBJs hands over a
    // single string, which is not split at this level.
    return m_impl->ImportMeshOBJsSync(experiment, paths);
}
bool Project::ExportMeshOBJs(const std::string& experiment, const std::string& names, const std::string& paths)
{
    return m_impl->ExportMeshOBJs(experiment, names, paths);
}
void Project::CancelMeshIO()
{
    m_impl->CancelMeshIO();
}
float Project::GetMeshIOPercentage()
{
    return m_impl->GetMeshIOPercentage();
}
std::string Project::GetMeshIOName()
{
    return m_impl->GetMeshIOName();
}
std::pair<int, int> Project::GetMeshIOItemizedProgress()
{
    return m_impl->GetMeshIOItemizedProgress();
}
void Project::DeleteMeshByName(const std::string& experiment, const std::string& name)
{
    m_impl->DeleteMeshByName(experiment, name);
}
void Project::RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName)
{
    m_impl->RenameMesh(experiment, oldName, newName);
}
void Project::DeleteAllMeshes(const std::string& experiment)
{
    m_impl->DeleteAllMeshes(experiment);
}
bool Project::SetMeshColor(const std::string& experiment, const std::string& name, int color)
{
    return m_impl->SetMeshColor(experiment, name, color);
}
bool Project::RandomizeMeshColors(const std::string& experiment)
{
    return m_impl->RandomizeMeshColors(experiment);
}
std::map<std::string, int> Project::GetMeshColors(const std::string& experiment)
{
    return m_impl->GetMeshColors(experiment);
}
bool Project::SetPDB(const std::string& experiment, const std::string& name, const glm::mat4& transform)
{
    return m_impl->SetPDB(experiment, name, transform);
}
std::vector<std::string> Project::GetPDBs(const std::string& experiment)
{
    return m_impl->GetPDBs(experiment);
}
bool Project::DeletePDB(const std::string& experiment, const std::string& name)
{
    return m_impl->DeletePDB(experiment, name);
}
std::vector<std::string> Project::GetTags(const std::string& experiment)
{
    return m_impl->GetTags(experiment);
}
bool Project::CreateTag(const std::string& experiment, const std::string& tag)
{
    return m_impl->CreateTag(experiment, tag);
}
bool Project::DeleteTag(const std::string& experiment, const std::string& tag)
{
    return m_impl->DeleteTag(experiment, tag);
}
bool Project::AddTagToMesh(const std::string& experiment, const std::string& tag, const std::string& mesh)
{
    return m_impl->AddTagToMesh(experiment, tag, mesh);
}
bool Project::RemoveTagFromMesh(const std::string& experiment, const std::string& tag, const std::string& mesh)
{
    return m_impl->RemoveTagFromMesh(experiment, tag, mesh);
}
std::vector<std::string> Project::GetMeshTags(const std::string& experiment, const std::string& mesh)
{
    return m_impl->GetMeshTags(experiment, mesh);
}
void Project::SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity)
{
    m_impl->SetTagOpacity(experiment, tag, opacity);
}
bool Project::ExportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportMeshReviewJSON(experiment, path);
}
bool Project::ImportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportMeshReviewJSON(experiment, path);
}
bool Project::CreateLabel(const std::string& experiment, const std::string& text)
{
    return m_impl->CreateLabel(experiment, text);
}
bool Project::DeleteLabel(const std::string& experiment, const std::string& text)
{
    return m_impl->DeleteLabel(experiment, text);
}
std::vector<std::string> Project::GetLabels(const std::string& experiment)
{
    return m_impl->GetLabels(experiment);
}

void Project::CopyShaderSettingsFromProject(const Project& other)
{
    // Writes go to this project only and the other one is just read. Each accessor builds its own
    // scoped keys, since the scope of one project need not match that of the other.
    DBAccessor mine = GetDBAccessor();
    const DBAccessor theirs = other.GetDBAccessor();

    // A source without an active renderer causes an empty string to be written, so the value this
    // project had before does not survive the copy.
    mine.SetValue(mine.ScopedKey("activeRenderer"),
                  theirs.GetValue<std::string>(theirs.ScopedKey("activeRenderer"), std::string()));

    // The palette is kept as the four bytes of its number.
    std::string palette;
    // A missing or short record is replaced as a whole: three stored bytes become four zero bytes,
    // not three bytes and a zero.
    if (!theirs.GetRaw(theirs.ScopedKey("palette"), palette) || palette.size() < 4)
        palette.assign(4, '\0');
    // A longer record is cut, so six stored bytes are written as their first four. The bytes are
    // copied raw, without being turned into a number.
    mine.PutRaw(mine.ScopedKey("palette"), palette.substr(0, 4));

    // The render settings go under this project's current experiment, so the target experiment
    // must be selected before the copy.
    mine.CopyPrefixFrom("renders", mine.GetCurrentExperiment(), theirs);
}

float Project::GetSampleWeight()
{
    return m_impl->GetSampleWeight();
}
void Project::SetSampleWeight(float weight)
{
    m_impl->SetSampleWeight(weight);
}
uint64_t Project::GetTotalGrayLevelEstimate(int channel)
{
    return m_impl->GetTotalGrayLevelEstimate(channel);
}

// --- Forwarded metadata operations ----------------------------------------------------------------------

void Project::DeleteExperiment(const std::string& name)
{
    m_impl->DeleteExperiment(name);
}
void Project::AddExperiment(const std::string& name)
{
    m_impl->AddExperiment(name);
}
void Project::SetExperiment(const std::string& name)
{
    m_impl->SetExperiment(name);
}

bool Project::CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target)
{
    // The experiment operations add no checks of their own: names go on as given, and a returned
    // bool is the implementation's verdict.
    return m_impl->CopyAnnotations(prefix, source, target);
}

bool Project::CopyExperiment(const std::string& source, const std::string& target)
{
    return m_impl->CopyExperiment(source, target);
}

std::string Project::GetCurrentExperiment()
{
    return m_impl->GetCurrentExperiment();
}
std::vector<glm::vec4> Project::GetCutplanes(const std::string& experiment)
{
    return m_impl->GetCutplanes(experiment);
}
void Project::SetCoordinateFrame(const CoordinateFrame& frame)
{
    m_impl->SetCoordinateFrame(frame);
}
int Project::GetNumberOfCounts(const std::string& experiment)
{
    return m_impl->GetNumberOfCounts(experiment);
}
void Project::DeleteCounts(const std::string& experiment)
{
    m_impl->DeleteCounts(experiment);
}
int Project::GetNumberOfOnionSeries(const std::string& experiment)
{
    return m_impl->GetNumberOfOnionSeries(experiment);
}
void Project::DeleteOnionSeries(const std::string& experiment)
{
    m_impl->DeleteOnionSeries(experiment);
}
int Project::GetNumberOfTraces(const std::string& experiment)
{
    return m_impl->GetNumberOfTraces(experiment);
}
void Project::DeleteTraces(const std::string& experiment)
{
    m_impl->DeleteTraces(experiment);
}
int Project::GetNumberOfMeasurements(const std::string& experiment)
{
    return m_impl->GetNumberOfMeasurements(experiment);
}
void Project::DeleteMeasurements(const std::string& experiment)
{
    m_impl->DeleteMeasurements(experiment);
}

int Project::GetNumberOfSkeletonNodes(const std::string& experiment)
{
    return m_impl->GetNumberOfSkeletonNodes(experiment);
}

void Project::DeleteSkeletons(const std::string& experiment)
{
    m_impl->DeleteSkeletons(experiment);
}

bool Project::ExportSkeletonHOC(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportSkeletonHOC(experiment, path);
}

bool Project::ExportSkeletonSWC(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportSkeletonSWC(experiment, path);
}

bool Project::ExportSkeletonCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportSkeletonCSV(experiment, path);
}

bool Project::ExportAdjacencyListCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportAdjacencyListCSV(experiment, path);
}

bool Project::ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths)
{
    return m_impl->ImportSkeletonSWC(experiment, paths);
}

bool Project::ExportCountCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportCountCSV(experiment, path);
}

bool Project::ExportCountJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportCountJSON(experiment, path);
}

bool Project::ImportCountCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportCountCSV(experiment, path);
}

// The last parameter is unnamed because it is not used; it has no influence on where the markers
// land.
bool Project::ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path, const glm::vec3&)
{
    // The markers are centred on the project's own extent in voxels, whatever the caller holds.
    return m_impl->ImportCountCSVFromVaa3D(experiment, path, m_impl->GetProjectDimensions(glm::vec3(1.0f)));
}

bool Project::ImportCountJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportCountJSON(experiment, path);
}
bool Project::ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists)
{
    // No experiment is named here, unlike in the file imports around it, so the choice of target
    // lies with the implementation.
    return m_impl->ImportCountLists(lists);
}

bool Project::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path,
                                         const glm::vec3& extent)
{
    // Here the caller's extent is passed on and does matter, in contrast to
    // ImportCountCSVFromVaa3D, which works out its own.
    return m_impl->ImportSkeletonSWCFromVaa3D(experiment, path, extent);
}

bool Project::ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths)
{
    return m_impl->ImportSkeletonHOC(experiment, paths);
}

bool Project::ImportSWCGraph(const SWCP::Graph& graph)
{
    return m_impl->ImportSWCGraph(graph);
}

bool Project::SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                            const std::string& dataTypeName)
{
    return m_impl->SetDVIDFields(experiment, server, uuid, dataTypeName);
}

std::string Project::GetDVIDServer(const std::string& experiment)
{
    return m_impl->GetDVIDServer(experiment);
}
std::string Project::GetDVIDUUID(const std::string& experiment)
{
    return m_impl->GetDVIDUUID(experiment);
}
std::string Project::GetDVIDDataTypeName(const std::string& experiment)
{
    return m_impl->GetDVIDDataTypeName(experiment);
}
void Project::SetCitation(const std::string& citation)
{
    m_impl->SetCitation(citation);
}
std::string Project::GetCitation()
{
    return m_impl->GetCitation();
}
int Project::GetNumberOfMVDPoints(const std::string& experiment)
{
    return m_impl->GetNumberOfMVDPoints(experiment);
}
bool Project::ImportMultivariateDataCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportMultivariateDataCSV(experiment, path);
}
void Project::DeleteMultivariateData(const std::string& experiment)
{
    m_impl->DeleteMultivariateData(experiment);
}
void Project::SetAcquisitionCoordinate(glm::vec3 coordinate)
{
    m_impl->SetAcquisitionCoordinate(coordinate);
}
glm::vec3 Project::GetAcquisitionCoordinate()
{
    return m_impl->GetAcquisitionCoordinate();
}
std::string Project::GetProjectName()
{
    return m_impl->GetProjectName();
}
std::string Project::GetBlockHash()
{
    // CreateBlockHash gives its digest to the same implementation through SetBlockHash; this call
    // neither requests the block nor waits for it.
    return m_impl->GetBlockHash();
}

void Project::SetLiveAcquisitionDirectory(const std::string& folder)
{
    m_impl->SetLiveAcquisitionDirectory(folder);
}
std::string Project::GetLiveAcquisitionDirectory()
{
    return m_impl->GetLiveAcquisitionDirectory();
}
void Project::SetLiveFilesPerImage(int filesPerImage)
{
    m_impl->SetLiveFilesPerImage(filesPerImage);
}
int Project::GetLiveFilesPerImage()
{
    return m_impl->GetLiveFilesPerImage();
}

bool Project::ExportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    // The file operations from here to the end pass the experiment and the path on unchanged and
    // return the implementation's result, so a caller learns of a failure only through the bool.
    return m_impl->ExportMeasurementCSV(experiment, path);
}

bool Project::ExportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportMeasurementJSON(experiment, path);
}

bool Project::ImportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportMeasurementCSV(experiment, path);
}

bool Project::ImportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportMeasurementJSON(experiment, path);
}

// --- Onion series and point trace files ---------------------------------------------------

bool Project::ExportOnionSeriesCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportOnionSeriesCSV(experiment, path);
}

bool Project::ImportOnionSeriesCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportOnionSeriesCSV(experiment, path);
}

bool Project::ExportTraceJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportTraceJSON(experiment, path);
}

bool Project::ExportTraceCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ExportTraceCSV(experiment, path);
}

bool Project::ImportTraceJSON(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportTraceJSON(experiment, path);
}

bool Project::ImportTraceCSV(const std::string& experiment, const std::string& path)
{
    return m_impl->ImportTraceCSV(experiment, path);
}

} // namespace ProjectIO
