// ProjectMeta's mesh, structure, tag, label and region records (projectmeta.h). Keys and
// layouts: docs/metadata-archive.md.

#include <algorithm>
#include <cstring>
#include <random>

#include <glm/mat4x4.hpp>

#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/projectmeta.h"

namespace
{

// The per-mesh record kinds, in the order a mesh's records are deleted.
const char* const MeshRecordPrefixes[] = {"meshes::",           "meshMeta::",      "meshSpecificTags::", "meshColors::",
                                          "meshBoundingBoxes::", "meshMaterials::", "meshTransform::",    "meshCollision::"};

// The id is written in plain decimal without padding, so RegionKey("roiMask::", 7) gives
// "roiMask::7".
std::string RegionKey(const char* kind, int id)
{
    return std::string(kind) + std::to_string(id);
}

// The space after the colons is part of the stored key, so creating and deleting a label must both
// build it here. GetLabels searches for "labels::" without the space, which matches these keys
// too.
std::string LabelKey(const std::string& text)
{
    return "labels:: " + text;
}

} // namespace

// --- Meshes -------------------------------------------------------------------------------------

std::map<std::string, std::pair<int, int>> ProjectMeta::GetMeshNamesAndSizes(const std::string& experiment)
{
    std::map<std::string, std::pair<int, int>> sizes;
    // ScopedKey is called only after SelectExperiment has succeeded. The other methods here keep
    // this order and return an empty or false result when the selection fails.
    if (!SelectExperiment(experiment))
        return sizes;
    std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> entries;
    m_dbAccessor.GetValuesWithPrefix(m_dbAccessor.ScopedKey("meshMeta::"), entries);
    for (const auto& [key, size] : entries)
        sizes[ProjectIO::NameFromKey(key)] = size;
    return sizes;
}

// Works through all the prefixes whether or not the mesh has a record of each kind. The keys go to
// Delete without ScopedKey, unlike those given to the reads and writes. The experiment's tag list
// is not touched.
void ProjectMeta::DeleteMeshByName(const std::string& experiment, const std::string& name)
{
    if (!SelectExperiment(experiment))
        return;
    for (const char* prefix : MeshRecordPrefixes)
        m_dbAccessor.Delete(prefix + name);
}

// Copies the records to the new name one kind at a time and deletes the old ones only at the end.
// The writes replace records of the same kind already stored under the new name.
void ProjectMeta::RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName)
{
    // Equal names must stop here: the records would be written back onto themselves and then
    // removed by the final DeleteMeshByName.
    if (oldName == newName || !SelectExperiment(experiment))
        return;
    // An empty record counts as missing, so the move below gives it the default instead of copying
    // no bytes.
    auto raw = [this](const std::string& kind, const std::string& name, std::string& bytes)
    { return m_dbAccessor.GetRaw(m_dbAccessor.ScopedKey(kind + name), bytes) && !bytes.empty(); };
    // Only the presence of these two records matters here; their bytes are read again when they
    // are moved. Without this test, renaming an unknown mesh would create a new one made of
    // defaults.
    std::string geometry, sizes;
    const bool hasGeometry = raw("meshes::", oldName, geometry);
    const bool hasSizes = raw("meshMeta::", oldName, sizes);
    if (!hasGeometry && !hasSizes)
        return;

    // Each record moves as stored; the plain ones that are missing take their defaults. The
    // geometry and the material have no plain default: missing, they stay missing, which
    // every reader takes as the empty record.
    auto move = [&](const std::string& kind, auto defaultValue)
    {
        // Stored bytes are copied without being decoded. A nullptr default removes the SetValue
        // branch at compile time, so nothing is written for a missing record of that kind.
        std::string bytes;
        if (raw(kind, oldName, bytes))
            m_dbAccessor.PutRaw(m_dbAccessor.ScopedKey(kind + newName), bytes);
        else if constexpr (!std::is_same_v<decltype(defaultValue), std::nullptr_t>)
            m_dbAccessor.SetValue(m_dbAccessor.ScopedKey(kind + newName), defaultValue);
    };
    move("meshes::", nullptr);
    // The default of (0, 0) keeps a mesh that had only geometry visible to GetMeshNamesAndSizes
    // after the rename.
    move("meshMeta::", std::pair<int32_t, int32_t>(0, 0));
    move("meshSpecificTags::", std::vector<std::string>());
    move("meshBoundingBoxes::", std::pair<glm::vec3, glm::vec3>(glm::vec3(0.0f), glm::vec3(0.0f)));
    move("meshMaterials::", nullptr);
    // A missing collision record also stays missing.
    move("meshCollision::", nullptr);
    move("meshTransform::", glm::mat4(1.0f));
    // A missing colour and a stored black both read as zero here, and neither writes a colour
    // record under the new name.
    const glm::vec3 colour = m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("meshColors::" + oldName), glm::vec3(0.0f));
    if (colour != glm::vec3(0.0f))
        m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("meshColors::" + newName), colour);
    DeleteMeshByName(experiment, oldName);
}

// Deletes by prefix rather than by listed name, so records of meshes without a "meshMeta::" entry
// go as well.
void ProjectMeta::DeleteAllMeshes(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    // Transformations stay: a mesh imported later under a former name takes its placement.
    for (const char* prefix : MeshRecordPrefixes)
        if (std::strcmp(prefix, "meshTransform::") != 0)
            m_dbAccessor.DeletePrefix(prefix);
}

bool ProjectMeta::SetMeshColor(const std::string& experiment, const std::string& name, int color)
{
    if (!SelectExperiment(experiment))
        return false;
    // The channels are stored as floats from 0 to 255, not 0 to 1, and bits above the lowest 24
    // are dropped. For example, 0xFF8000 becomes (255, 128, 0).
    const glm::vec3 rgb(float((color >> 16) & 255), float((color >> 8) & 255), float(color & 255));
    return m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("meshColors::" + name), rgb);
}

// True means that the experiment was selected, even if it holds no meshes.
bool ProjectMeta::RandomizeMeshColors(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return false;
    // The names come from "meshMeta::", so meshes that never had a colour get one too. They are
    // gathered first and the colours are written after the visit has ended.
    std::vector<std::string> meshes;
    m_dbAccessor.VisitPrefix(m_dbAccessor.ScopedKey("meshMeta::"), [&meshes](const std::string& key, SB::FileHandle)
                             { meshes.push_back(ProjectIO::NameFromKey(key)); });
    // A generator of its own: reseeding the process's shared one would disturb its other users.
    static thread_local std::mt19937 generator{std::random_device{}()};
    // The random start lies between 0 and 253. Meshes then take consecutive indices in the order
    // visited, so a start of 10 gives three meshes the indices 10, 11 and 12.
    int index = int(generator() % 254u);
    for (const std::string& mesh : meshes)
        m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("meshColors::" + mesh), GetComponentColor(index++));
    return true;
}

// Lists only meshes with a stored colour; the others are absent from the map rather than given a
// default.
std::map<std::string, int> ProjectMeta::GetMeshColors(const std::string& experiment)
{
    std::map<std::string, int> colours;
    if (!SelectExperiment(experiment))
        return colours;
    std::vector<std::pair<std::string, glm::vec3>> entries;
    m_dbAccessor.GetValuesWithPrefix(m_dbAccessor.ScopedKey("meshColors::"), entries);
    for (const auto& [key, rgb] : entries)
    {
        // Subtracting 256 from red sets the top byte to 0xFF, an opaque alpha, because -256 *
        // 65536 is 0xFF000000 in 32 bits. For (255, 128, 0) the sum is -65536 + 32768 = -32768,
        // which is 0xFFFF8000. SetMeshColor ignores that top byte, so the result can be passed
        // back to it.
        const int64_t value = (int64_t(int32_t(rgb.r)) - 256) * 65536 + int64_t(int32_t(rgb.g)) * 256 + int32_t(rgb.b);
        colours[ProjectIO::NameFromKey(key)] = int32_t(uint32_t(uint64_t(value)));
    }
    return colours;
}

// --- Molecular structures -------------------------------------------------------------------------

bool ProjectMeta::SetPDB(const std::string& experiment, const std::string& name, const glm::mat4& transform)
{
    return SelectExperiment(experiment) && m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("pdb::" + name), transform);
}

// Names are taken from the keys alone; the stored transforms are not read.
std::vector<std::string> ProjectMeta::GetPDBs(const std::string& experiment)
{
    std::vector<std::string> names;
    if (SelectExperiment(experiment))
        m_dbAccessor.VisitPrefix(m_dbAccessor.ScopedKey("pdb::"), [&names](const std::string& key, SB::FileHandle)
                                 { names.push_back(ProjectIO::NameFromKey(key)); });
    return names;
}

bool ProjectMeta::DeletePDB(const std::string& experiment, const std::string& name)
{
    return SelectExperiment(experiment) && m_dbAccessor.Delete("pdb::" + name);
}

// --- Tags -----------------------------------------------------------------------------------------

std::vector<std::string> ProjectMeta::GetTags(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return {};
    return m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("meshTags"), std::vector<std::string>());
}

// Tags keep the order in which they were created, and each name is added once: a duplicate returns
// false and leaves the list unchanged. No opacity is written for a new tag.
bool ProjectMeta::CreateTag(const std::string& experiment, const std::string& tag)
{
    if (!SelectExperiment(experiment))
        return false;
    std::vector<std::string> tags = m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("meshTags"), std::vector<std::string>());
    if (std::find(tags.begin(), tags.end(), tag) != tags.end())
        return false;
    tags.push_back(tag);
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("meshTags"), tags);
    return true;
}

// The tag lists of the meshes are separate records and are not changed here; RemoveTagFromMesh
// edits those.
bool ProjectMeta::DeleteTag(const std::string& experiment, const std::string& tag)
{
    if (!SelectExperiment(experiment))
        return false;
    std::vector<std::string> tags = m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("meshTags"), std::vector<std::string>());
    const auto found = std::find(tags.begin(), tags.end(), tag);
    if (found == tags.end())
        return false;
    // Without this, a tag created again under the same name would take over the old opacity.
    m_dbAccessor.Delete("tagOpacities::" + tag);
    tags.erase(found);
    m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("meshTags"), tags);
    return true;
}

// The tag must already be in the experiment's list, while the mesh name is not checked. Adding a
// tag that the mesh already has succeeds without storing it twice.
bool ProjectMeta::AddTagToMesh(const std::string& experiment, const std::string& tag, const std::string& mesh)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::vector<std::string> tags =
        m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("meshTags"), std::vector<std::string>());
    if (std::find(tags.begin(), tags.end(), tag) == tags.end())
        return false;
    const std::string key = m_dbAccessor.ScopedKey("meshSpecificTags::" + mesh);
    std::vector<std::string> own = m_dbAccessor.GetValue(key, std::vector<std::string>());
    if (std::find(own.begin(), own.end(), tag) == own.end())
        own.push_back(tag);
    m_dbAccessor.SetValue(key, own);
    return true;
}

// Looks only at the mesh's own list, so a tag no longer in the experiment's list can still be
// removed. Removing the last tag stores an empty list rather than deleting the record.
bool ProjectMeta::RemoveTagFromMesh(const std::string& experiment, const std::string& tag, const std::string& mesh)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::string key = m_dbAccessor.ScopedKey("meshSpecificTags::" + mesh);
    std::vector<std::string> own = m_dbAccessor.GetValue(key, std::vector<std::string>());
    const auto found = std::find(own.begin(), own.end(), tag);
    if (found == own.end())
        return false;
    own.erase(found);
    m_dbAccessor.SetValue(key, own);
    return true;
}

std::vector<std::string> ProjectMeta::GetMeshTags(const std::string& experiment, const std::string& mesh)
{
    if (!SelectExperiment(experiment))
        return {};
    return m_dbAccessor.GetValue(m_dbAccessor.ScopedKey("meshSpecificTags::" + mesh), std::vector<std::string>());
}

// The opacity is stored as given, without a range check or a look at the tag list.
void ProjectMeta::SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity)
{
    if (SelectExperiment(experiment))
        m_dbAccessor.SetValue(m_dbAccessor.ScopedKey("tagOpacities::" + tag), opacity);
}

// --- Labels ---------------------------------------------------------------------------------------

bool ProjectMeta::CreateLabel(const std::string& experiment, const std::string& text)
{
    return !text.empty() && SelectExperiment(experiment) &&
           m_dbAccessor.SetValue(m_dbAccessor.ScopedKey(LabelKey(text)), text);
}

bool ProjectMeta::DeleteLabel(const std::string& experiment, const std::string& text)
{
    return SelectExperiment(experiment) && m_dbAccessor.Delete(LabelKey(text));
}

std::vector<std::string> ProjectMeta::GetLabels(const std::string& experiment)
{
    std::vector<std::string> labels;
    if (!SelectExperiment(experiment))
        return labels;
    // Labels are returned from the values, so the space that LabelKey puts in the key never shows
    // up in them.
    std::vector<std::pair<std::string, std::string>> entries;
    m_dbAccessor.GetStringsWithPrefix(m_dbAccessor.ScopedKey("labels::"), entries);
    for (auto& entry : entries)
        labels.push_back(std::move(entry.second));
    return labels;
}

// --- Regions --------------------------------------------------------------------------------------

namespace
{

// The region's record, or all zero when it is missing or shorter than a whole record.
ROIManager::RoiMeta ReadRoiMeta(const ProjectIO::DBAccessor& db, int id)
{
    ROIManager::RoiMeta meta;
    // The caller must have selected the experiment, since this helper only builds the scoped key.
    const std::string key = db.ScopedKey(RegionKey("roiMeta::", id));
    // The raw read serves to check the length before GetValue decodes the record, so a 27-byte
    // record leaves meta as it was constructed.
    std::string bytes;
    if (db.GetRaw(key, bytes) && bytes.size() >= 28)
        db.GetValue(key, meta);
    return meta;
}

} // namespace

// A zero point can mean a failed selection or a missing record as well as a corner that really
// lies at the origin.
glm::vec3 ProjectMeta::GetMinROIPoint(const std::string& experiment, int id)
{
    return SelectExperiment(experiment) ? ReadRoiMeta(m_dbAccessor, id).bb.first : glm::vec3(0.0f);
}

glm::vec3 ProjectMeta::GetMaxROIPoint(const std::string& experiment, int id)
{
    return SelectExperiment(experiment) ? ReadRoiMeta(m_dbAccessor, id).bb.second : glm::vec3(0.0f);
}

// An empty Raster stands for every refusal: no experiment, no usable mask or a size that is not
// positive. Otherwise the result is R16 at the requested size, whatever size was stored.
Raster ProjectMeta::GetMaskRaster(const std::string& experiment, glm::ivec3 size, int id)
{
    if (!SelectExperiment(experiment))
        return Raster();
    const Raster stored = m_dbAccessor.GetRaster(m_dbAccessor.ScopedKey(RegionKey("roiMask::", id)), Raster());
    // Masks hold 8- or 16-bit region ids; anything else is no mask.
    const bool mask = stored.GetDataType() == Raster::R8 || stored.GetDataType() == Raster::R16;
    if (!stored.Valid() || !mask || size.x <= 0 || size.y <= 0 || size.z <= 0)
        return Raster();
    const Raster resized = stored.Resize(size);
    if (resized.GetDataType() != Raster::R8)
        return resized;
    // Masks of earlier versions were 8-bit; every reader takes 16-bit ids.
    Raster wide = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Rows are addressed one at a time because they may be padded. std::copy converts
            // element by element, so the byte 200 becomes the 16-bit id 200; a plain byte copy
            // would pack two ids into one.
            const uint8_t* in = resized.GetScanLinePtr(y, z);
            auto* out = reinterpret_cast<uint16_t*>(wide.GetScanLinePtr(y, z));
            std::copy(in, in + size.x, out);
        }
    return wide;
}

// The mask is stored at the given size, not at the raster's own. The pixel type is not checked
// here, but GetMaskRaster returns only R8 and R16 masks.
bool ProjectMeta::SetMaskRaster(Raster raster, int id, const std::string& experiment, glm::ivec3 size)
{
    if (!SelectExperiment(experiment))
        return false;
    if (!raster.Valid() || size.x <= 0 || size.y <= 0 || size.z <= 0)
        return false;
    // Rows keep their padding, as every raster's do, so that GetMaskRaster reads it unskewed.
    const Raster resized = raster.Resize(size);
    // The source is no longer needed once resized, so this function lets go of it before the
    // write.
    raster = Raster();
    return m_dbAccessor.SetRaster(m_dbAccessor.ScopedKey(RegionKey("roiMask::", id)), resized);
}
