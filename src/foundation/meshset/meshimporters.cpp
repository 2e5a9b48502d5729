// The FBX, binary glTF, ngmesh and OBJ importers and the registration of every importer.

#include "foundation/meshset/meshimporters.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <tiny_gltf.h>

#include "avatarmanager/avatarmodel.h"
#include "foundation/fbxreader/fbxreader.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/objfilereader.h"
#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filebytes.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace MeshImporters
{

namespace
{

// A failure of an import, with the line naming where it was reported.
void LogImportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogImportError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintV(LOG_WARNING, format, args);
    va_end(args);
    PrintFunc("File:%s\nline:%d\n", "foundation/meshset/surfacemesh", __LINE__);
}

} // namespace

bool StoreStreams(SurfaceMesh& scratch, ProjectIO::DBAccessor& db, const MeshStreams& streams)
{
    const size_t vertexCount = streams.positions.size() / 3;
    if (vertexCount == 0 || streams.indices.empty() || vertexCount > size_t(INT32_MAX / 8) ||
        streams.indices.size() > size_t(INT32_MAX / 4))
    {
        Print(LOG_WARNING, "Mesh %s is not stored: %s", scratch.GetName().c_str(),
              vertexCount == 0 || streams.indices.empty() ? "it has no triangles" : "it is too large");
        return false;
    }
    scratch.AllocateVertices(int(vertexCount));
    if (MeshRecords::IndexWidth(int64_t(streams.indices.size()), int64_t(vertexCount)) == 2)
        scratch.SetIndices16(std::vector<uint16_t>(streams.indices.begin(), streams.indices.end()));
    else
        scratch.SetIndices32(std::vector<uint32_t>(streams.indices));
    scratch.SetAttributeFlags(streams.hasColors, streams.hasTexture);
    const bool stored = scratch.WriteRecords(db, streams.positions, streams.hasColors ? streams.colors : std::vector<uint8_t>(),
                                             streams.hasTexture ? streams.uvs : std::vector<float>(), streams.slots);
    scratch.FreeCpuGeometry();
    return stored;
}

namespace
{

// Why the positions are refused, or empty when every one is a finite number: a corner at
// infinity or not a number would make the mesh's bounds, and everything placed by them,
// meaningless. The first such vertex is named with its value.
std::string NonFinitePositions(const std::vector<float>& positions)
{
    const auto bad = std::find_if(positions.begin(), positions.end(), [](float v) { return !std::isfinite(v); });
    if (bad == positions.end())
        return {};
    const size_t vertex = size_t(bad - positions.begin()) / 3;
    char text[160];
    std::snprintf(text, sizeof text, "a vertex position is not a finite number (vertex %zu is %g, %g, %g)", vertex,
                  double(positions[vertex * 3]), double(positions[vertex * 3 + 1]), double(positions[vertex * 3 + 2]));
    return text;
}

// A colour component on 0..1 as a byte (times 255, truncated, clamped; not a number is 0).
uint8_t UnitToByte(double value)
{
    return std::isnan(value) ? 0 : uint8_t(std::clamp(value * 255.0, 0.0, 255.0));
}

// A folder of its own for one import's extracted textures, removed with this object.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        const std::filesystem::path base = SB::FileSystem::GetLocationPath(SB::Location::Temp);
        std::error_code ignored;
        std::filesystem::create_directories(base, ignored);
        std::string pattern = (base / "lumivox-import-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The texture's file name without folders (at most 1023 bytes of the name the file gives).
std::string TextureFileName(const FBXR::Texture& texture)
{
    const FBXR::ByteView relative = texture.GetRelativeFileName();
    const FBXR::ByteView view = relative.Equals("") ? texture.GetFileName() : relative;
    char buffer[1024];
    view.CopyText(buffer, sizeof(buffer));
    std::string name(buffer);
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Writes one embedded texture below the import's folder; the path, or empty when it failed.
std::string ExtractTexture(const PrivateFolder& folder, int number, const std::string& name,
                           const FBXR::ByteView& content)
{
    if (folder.Path().empty() || name.empty() || name == "." || name == "..")
        return {};
    // One sub-folder per texture: two textures of one name stay apart.
    const std::filesystem::path directory = folder.Path() / std::to_string(number);
    std::error_code error;
    std::filesystem::create_directory(directory, error);
    const std::filesystem::path target = directory / name;
    // The import's own folder: a new file there, never one that a link laid in it names.
    if (!SB::WriteNewFile(target, content.begin + 4, size_t(content.Size() - 4)))
        return {};
    return target.string();
}

// What the FBX import leaves as the file places it, one line per fact: meshes whose model's
// transform (its own or a parent's) is not applied, geometries shown by more than one model
// (stored once), blend-shape targets and animation stacks, which are not used, and skins, which
// are not applied. stored: the meshes stored.
void WarnFBXUnapplied(const FBXR::Scene& scene, const std::string& name, size_t stored)
{
    // Each node's parent node, from one pass over the object connections (a model hangs from the
    // first node it is connected below; one below the root hangs from none).
    std::unordered_map<uint64_t, const FBXR::SceneObject*> nodes;
    for (int i = 0; i < scene.GetAllObjectCount(); ++i)
        if (const FBXR::SceneObject* object = scene.GetAllObjects()[i]; object->isNode)
            nodes.emplace(object->id, object);
    std::unordered_map<const FBXR::SceneObject*, const FBXR::SceneObject*> parents;
    for (const FBXR::Connection& connection : scene.GetConnections())
    {
        const auto child = nodes.find(connection.child), parent = nodes.find(connection.parent);
        if (connection.kind == 0 && child != nodes.end() && parent != nodes.end() &&
            connection.child != connection.parent)
            parents.emplace(child->second, parent->second);
    }
    const auto parentOf = [&parents](const FBXR::SceneObject* node)
    {
        const auto found = parents.find(node);
        return found != parents.end() ? found->second : nullptr;
    };
    std::set<const FBXR::Geometry*> placed, shown, shared, shaped, skinned;
    size_t targets = 0;
    for (int m = 0; m < scene.GetMeshCount(); ++m)
    {
        const FBXR::Mesh* mesh = scene.GetMesh(m);
        const FBXR::Geometry* geometry = mesh->GetGeometry();
        if (geometry == nullptr)
            continue;
        // The chain up to the root, bounded against a file whose parents make a ring.
        int depth = 0;
        for (const FBXR::SceneObject* node = mesh; node != nullptr && depth < 1024; node = parentOf(node), ++depth)
            if (FBXR::HasTransform(*node))
            {
                placed.insert(geometry);
                break;
            }
        if (!shown.insert(geometry).second)
            shared.insert(geometry);
        if (geometry->GetSkin() != nullptr)
            skinned.insert(geometry);
        const FBXR::BlendShape* shape = geometry->GetBlendShape();
        if (shape != nullptr && shaped.insert(geometry).second)
            for (int c = 0; c < shape->GetChannelCount(); ++c)
                targets += size_t(shape->GetChannel(c)->GetShapeCount());
    }
    if (!placed.empty())
        Print(LOG_WARNING, "FBX file %s: the models' transforms (translation, rotation, scaling) are not applied to "
              "%zu of its %zu meshes: each mesh is stored in its own coordinates (apply the transforms before "
              "export)", name.c_str(), placed.size(), stored);
    if (!shared.empty())
        Print(LOG_WARNING, "FBX file %s: %zu of its %zu meshes are shown by more than one model: each is stored once, "
              "in its own coordinates (apply the transforms before export)", name.c_str(), shared.size(), stored);
    if (targets > 0)
        Print(LOG_WARNING, "FBX file %s: the %zu blend-shape target(s) of %zu mesh(es) are not used: the base mesh is "
              "stored", name.c_str(), targets, shaped.size());
    if (!skinned.empty())
        Print(LOG_WARNING, "FBX file %s: the skins of %zu mesh(es) are not applied: the meshes are stored as bound",
              name.c_str(), skinned.size());
    if (scene.GetAnimationStackCount() > 0)
        Print(LOG_WARNING, "FBX file %s: its %d animation stack(s) are not used", name.c_str(),
              scene.GetAnimationStackCount());
}

// A texture layer of one colour (components 0 to 1), for a material without a texture.
Raster FlatLayer(const FBXR::Color& color)
{
    Raster layer = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 1));
    const uint8_t rgb[3] = {UnitToByte(color.r), UnitToByte(color.g), UnitToByte(color.b)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(layer.GetScanLinePtr(y, 0) + x * 3, rgb, 3);
    return layer;
}

struct SceneDeleter
{
    void operator()(FBXR::Scene* scene) const { scene->Destroy(); }
};

} // namespace

bool ReadFBXMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    const std::string name = scratch.GetName();
    // Read as text: a text FBX file in UTF-16 is parsed as its UTF-8, and a binary one, which
    // begins with its own magic words, is its bytes.
    SB::TextFile file;
    if (!file.Read(path) || file.View().size() > size_t(INT32_MAX))
    {
        // The message in its own words, then the reason in a line of its own.
        LogImportError("Error reading FBX file: %s", name.c_str());
        Print(LOG_WARNING, "FBX file %s %s", path.string().c_str(),
              file.Error().empty() ? "is larger than 2 GiB" : file.Error().c_str());
        return false;
    }
    const std::string_view bytes = file.View();
    std::unique_ptr<FBXR::Scene, SceneDeleter> scene(FBXR::Load(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                                 int32_t(bytes.size()),
                                                                 uint32_t(FBXR::LoadFlags::Triangulate), nullptr,
                                                                 nullptr));
    file = SB::TextFile();
    if (scene == nullptr)
    {
        Print(LOG_WARNING, "FBX file %s is not read: %s", name.c_str(),
              FBXR::LastError[0] != '\0' ? FBXR::LastError : "its records are damaged");
        return false;
    }
    // Meshes without geometry are left out; a geometry shown by several models is stored once,
    // with the first model's materials, as assimp reads it and as binary glTF's meshes are.
    std::vector<const FBXR::Mesh*> meshes;
    std::set<const FBXR::Geometry*> geometries;
    for (int m = 0; m < scene->GetMeshCount(); ++m)
        if (const FBXR::Geometry* geometry = scene->GetMesh(m)->GetGeometry();
            geometry != nullptr && geometries.insert(geometry).second)
            meshes.push_back(scene->GetMesh(m));
    size_t vertexCount = 0, indexCount = 0, uvTotal = 0, colorCount = 0;
    for (const FBXR::Mesh* mesh : meshes)
    {
        const FBXR::Geometry& g = *mesh->GetGeometry();
        indexCount += size_t(g.GetIndexCount());
        vertexCount += size_t(g.GetVertexCount());
        if (g.GetUVs(0) != nullptr)
            uvTotal += 2 * size_t(g.GetVertexCount());
        if (g.GetColors() != nullptr && g.colors.size() == g.vertices.size())
            colorCount += size_t(g.GetVertexCount());
    }
    if (vertexCount == 0)
    {
        Print(LOG_WARNING, "FBX file %s holds no mesh geometry", name.c_str());
        return false;
    }
    MeshStreams streams;
    streams.hasTexture = uvTotal == 2 * vertexCount;
    if (streams.hasTexture)
    {
        streams.slots.assign(vertexCount, 0);
        Print(LOG_INFO, "Mesh materials found.");
        streams.uvs.resize(uvTotal);
    }
    // Vertex colours (the first colour layer) where every mesh has them, as assimp reads them;
    // alpha is not kept.
    streams.hasColors = colorCount == vertexCount;
    if (streams.hasColors)
        streams.colors.resize(vertexCount * 3);
    streams.positions.resize(vertexCount * 3);
    streams.indices.resize(indexCount);

    PrivateFolder folder;
    std::vector<std::string> texturePaths;
    // The layers of materials without a texture (by their place among the paths).
    std::vector<Raster> flatLayers;
    int textureCounter = 0;
    size_t vb = 0, ib = 0;
    for (size_t m = 0; m < meshes.size(); ++m)
    {
        const FBXR::Mesh& mesh = *meshes[m];
        const FBXR::Geometry& g = *mesh.GetGeometry();
        const size_t n = size_t(g.GetVertexCount());
        for (size_t i = 0; i < size_t(g.GetIndexCount()); ++i)
        {
            const int f = g.GetFaceIndices()[i];
            streams.indices[ib + i] = uint32_t(vb + size_t(f >= 0 ? f : -f - 1));
        }
        const FBXR::Vec3* vertices = g.GetVertices();
        const FBXR::Vec2* uvs = g.GetUVs(0);
        for (size_t v = 0; v < n; ++v)
        {
            streams.positions[(vb + v) * 3 + 0] = float(vertices[v].x);
            streams.positions[(vb + v) * 3 + 1] = float(vertices[v].y);
            streams.positions[(vb + v) * 3 + 2] = float(vertices[v].z);
            if (streams.hasTexture && uvs != nullptr)
            {
                streams.uvs[(vb + v) * 2 + 0] = float(uvs[v].x);
                streams.uvs[(vb + v) * 2 + 1] = float(uvs[v].y);
            }
            if (streams.hasColors)
            {
                const FBXR::Vec4& c = g.GetColors()[v];
                for (const auto& [k, value] : {std::pair<size_t, double>{0, c.x}, {1, c.y}, {2, c.z}})
                    streams.colors[(vb + v) * 3 + k] = UnitToByte(value);
            }
        }
        for (int k = 0; streams.hasTexture && k < mesh.GetMaterialCount() && k < 4; ++k)
        {
            std::fill(streams.slots.begin() + std::ptrdiff_t(vb), streams.slots.begin() + std::ptrdiff_t(vb + n),
                      uint8_t(textureCounter));
            ++textureCounter;
            const FBXR::Material& material = *mesh.GetMaterial(k);
            const FBXR::Texture* texture = material.GetTexture(FBXR::TextureSlot::Diffuse);
            // A material without a texture is its diffuse colour, as assimp takes it, beside
            // the textured ones: a layer of that colour.
            if (texture == nullptr)
            {
                texturePaths.emplace_back();
                flatLayers.resize(texturePaths.size());
                flatLayers.back() = FlatLayer(material.diffuseColor);
                continue;
            }
            // A texture whose file the FBX does not hold is not embedded, not corrupted.
            const FBXR::ByteView content = texture->GetEmbeddedContent();
            if (content.Size() == 0)
            {
                Print(LOG_WARNING, "Texture image not embedded; Importing without textures.");
                streams.hasTexture = false;
                break;
            }
            if (content.Size() < 4)
            {
                Print(LOG_WARNING, "Texture image corrupted (%d, %d); Importing without textures.", int(m), k);
                streams.hasTexture = false;
                break;
            }
            const std::string file = TextureFileName(*texture);
            const std::string extracted = ExtractTexture(folder, textureCounter, file, content);
            if (extracted.empty())
            {
                Print(LOG_WARNING, "Failed to extract texture image %s : %d; Importing without textures.", file.c_str(),
                      textureCounter);
                streams.hasTexture = false;
                break;
            }
            texturePaths.push_back(extracted);
            Print(LOG_INFO, "Texture image %d extracted to %s", textureCounter, file.c_str());
        }
        ib += size_t(g.GetIndexCount());
        vb += n;
    }
    // Materials none of which holds a texture: the file is stored without one, as untextured.
    if (!texturePaths.empty() &&
        std::all_of(texturePaths.begin(), texturePaths.end(), [](const std::string& path) { return path.empty(); }))
        streams.hasTexture = false;
    if (!streams.hasTexture)
        streams.slots.clear();
    if (const std::string why = NonFinitePositions(streams.positions); !why.empty())
    {
        Print(LOG_WARNING, "FBX file %s is not read: %s", name.c_str(), why.c_str());
        return false;
    }
    // Said once the file is known to be read.
    WarnFBXUnapplied(*scene, name, meshes.size());
    if (!StoreStreams(scratch, db, streams))
        return false;
    // Every material handled gave its file or its colour (none handled: the empty list, which
    // says so).
    if (streams.hasTexture && int(texturePaths.size()) == textureCounter)
        scratch.ImportTextureImages(texturePaths, flatLayers, db);
    return true;
}

// --- Binary glTF --------------------------------------------------------------------------------

namespace
{

// An accessor whose every element lies in its buffer (a sparse one's sparse elements in theirs,
// its view or without one), of the given type and one of the given component types.
bool CheckedAccessor(const tinygltf::Model& model, int index, int type, std::initializer_list<int> components)
{
    if (!Avatar::ElementsInRange(model, index))
        return false;
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    return a.type == type && std::find(components.begin(), components.end(), a.componentType) != components.end();
}

// The elements of a checked accessor: the first one's byte and the step between them,
// looked up once per accessor rather than per element. A sparse accessor's elements are made
// whole first (its view's, or zeros, with the sparse ones written over them), as assimp reads
// them.
struct Elements
{
    const uint8_t* first = nullptr;
    size_t stride = 0;
    std::vector<uint8_t> dense;

    const uint8_t* Base() const { return dense.empty() ? first : dense.data(); }
    const uint8_t* At(size_t i) const { return Base() + i * stride; }
};

Elements ElementsOf(const tinygltf::Model& model, int index)
{
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    Elements elements;
    if (a.sparse.isSparse)
    {
        elements.dense = Avatar::DenseElements(model, index);
        elements.stride = a.count > 0 ? elements.dense.size() / a.count : 0;
        return elements;
    }
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    elements.first = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    elements.stride = size_t(a.ByteStride(view));
    return elements;
}

// A sparse accessor without a buffer view is zeros but for its sparse elements, so nothing the
// file holds bounds its count: a file of a few hundred bytes may name millions of elements, and
// every primitive that uses it makes them again. What all uses of such accessors in one file make
// is bounded here by the sparse elements (indices and values) they hold, with a floor that small
// models never reach; the use past the bound is refused naming its accessor.
class ViewlessBudget
{
public:
    explicit ViewlessBudget(const tinygltf::Model& model) : m_model(model)
    {
        for (size_t i = 0; i < model.accessors.size(); ++i)
            if (Viewless(int(i)) && Avatar::ElementsInRange(model, int(i)))
            {
                const tinygltf::Accessor& a = model.accessors[i];
                m_held += uint64_t(a.sparse.count) *
                          (Avatar::ComponentSize(a.sparse.indices.componentType) + ElementBytes(a));
            }
        m_allowed = std::max(MIN_ALLOWED, m_held * EXPANSION);
    }

    // Counts one use of a checked accessor; the refusal naming it when the use passes the bound,
    // empty otherwise (and for every accessor with a view).
    std::string Take(int accessor)
    {
        if (!Viewless(accessor))
            return {};
        const tinygltf::Accessor& a = m_model.accessors[size_t(accessor)];
        m_made += uint64_t(a.count) * ElementBytes(a);
        if (m_made <= m_allowed)
            return {};
        return "accessor " + std::to_string(accessor) + " is sparse with no buffer view: its uses make " +
               std::to_string(m_made) + " bytes of elements, more than the " + std::to_string(m_allowed) +
               " bytes that the file's " + std::to_string(m_held) + " bytes of sparse elements allow";
    }

private:
    static constexpr uint64_t EXPANSION = 64;
    static constexpr uint64_t MIN_ALLOWED = uint64_t(1) << 20;

    bool Viewless(int accessor) const
    {
        const tinygltf::Accessor& a = m_model.accessors[size_t(accessor)];
        return a.bufferView < 0 && a.sparse.isSparse;
    }
    static uint64_t ElementBytes(const tinygltf::Accessor& a)
    {
        return uint64_t(Avatar::ComponentSize(a.componentType)) * Avatar::ComponentCount(a.type);
    }

    const tinygltf::Model& m_model;
    uint64_t m_held = 0;
    uint64_t m_allowed = 0;
    uint64_t m_made = 0;
};

float ReadFloat(const uint8_t* p)
{
    float value;
    std::memcpy(&value, p, 4);
    return value;
}

// The component types of texture coordinates and colours: floats, and unsigned bytes and
// shorts normalized to 0..1.
const std::initializer_list<int> ATTRIBUTE_COMPONENTS = {
    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};

// Component c of an element of one of ATTRIBUTE_COMPONENTS, as a float (normalized integers on
// 0..1).
float ReadUnit(const uint8_t* element, int componentType, int c)
{
    if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
        return float(element[c]) / 255.0f;
    if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
    {
        uint16_t value;
        std::memcpy(&value, element + 2 * c, 2);
        return float(value) / 65535.0f;
    }
    return ReadFloat(element + 4 * c);
}

int Attribute(const tinygltf::Primitive& primitive, const char* name)
{
    const auto found = primitive.attributes.find(name);
    return found == primitive.attributes.end() ? -1 : found->second;
}

// The corners a triangle-list primitive gives: its indices, or without them its vertices in
// turn, three a triangle (a last one or two left over make none). REQUIRES: a checked POSITION
// accessor, and a checked indices accessor where there is one.
size_t CornerCount(const tinygltf::Model& model, const tinygltf::Primitive& primitive)
{
    if (primitive.indices >= 0)
        return model.accessors[size_t(primitive.indices)].count;
    return model.accessors[size_t(Attribute(primitive, "POSITION"))].count / 3 * 3;
}

// The texture coordinate set the primitive's base colour texture is laid out with
// ("TEXCOORD_<texCoord>"; set 0 without a material or texture).
std::string TextureCoordinates(const tinygltf::Model& model, const tinygltf::Primitive& primitive)
{
    int set = 0;
    if (primitive.material >= 0 && size_t(primitive.material) < model.materials.size())
        set = std::max(0, model.materials[size_t(primitive.material)].pbrMetallicRoughness.baseColorTexture.texCoord);
    return "TEXCOORD_" + std::to_string(set);
}

int BaseColorTexture(const tinygltf::Model& model, const tinygltf::Primitive& primitive)
{
    if (primitive.material < 0 || size_t(primitive.material) >= model.materials.size())
        return -1;
    return model.materials[size_t(primitive.material)].pbrMetallicRoughness.baseColorTexture.index;
}

// A decoded image as a raster (rows padded as rasters keep them); invalid when it does not
// hold its size.
Raster ImageRaster(const tinygltf::Image& image)
{
    static const Raster::DataType types8[] = {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8};
    static const Raster::DataType types16[] = {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16};
    if (image.width <= 0 || image.height <= 0 || image.component < 1 || image.component > 4 ||
        (image.bits != 8 && image.bits != 16) || image.width > 16384 || image.height > 16384)
        return Raster();
    const size_t pixel = size_t(image.component) * size_t(image.bits / 8);
    const size_t row = size_t(image.width) * pixel;
    if (image.image.size() < row * size_t(image.height))
        return Raster();
    const Raster::DataType type = image.bits == 8 ? types8[image.component - 1] : types16[image.component - 1];
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(image.width, image.height, 1));
    for (int y = 0; y < image.height; ++y)
        std::memcpy(raster.GetScanLinePtr(y, 0), image.image.data() + size_t(y) * row, row);
    return raster;
}

} // namespace

Raster DecodeTextureImage(const uint8_t* bytes, size_t size, int index, std::string& error)
{
    tinygltf::Image image;
    Avatar::ImageLoadOption option;
    option.preserveChannels = true;
    std::string warning;
    if (size > size_t(INT32_MAX))
    {
        error = "Image " + std::to_string(index) + " is larger than 2 GB; it is not read.";
        return Raster();
    }
    if (!Avatar::LoadPlausibleImage(&image, index, &error, &warning, 0, 0, bytes, int(size), &option))
    {
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return Raster();
    }
    Raster raster = ImageRaster(image);
    if (!raster.Valid())
        error = "Image " + std::to_string(index) + " is of " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " pixels of " + std::to_string(image.component) + " channel(s) of " +
                std::to_string(image.bits) + " bits, which a texture does not hold";
    return raster;
}

namespace
{

// Whether the node's own transform is other than the identity (a matrix, or a translation,
// rotation or scale).
bool NodePlaces(const tinygltf::Node& node)
{
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (node.matrix.size() == 16 && !std::equal(node.matrix.begin(), node.matrix.end(), identity))
        return true;
    const auto differs = [](const std::vector<double>& values, std::initializer_list<double> rest)
    { return values.size() == rest.size() && !std::equal(values.begin(), values.end(), rest.begin()); };
    return differs(node.translation, {0, 0, 0}) || differs(node.rotation, {0, 0, 0, 1}) ||
           differs(node.scale, {1, 1, 1});
}

// What the binary glTF import leaves as the file places it, one line per fact: meshes placed by
// a node's transform (its own or a parent's), meshes shown by more than one node (stored once),
// and scenes besides the default one (every scene's meshes are merged).
void WarnGLTFUnapplied(const tinygltf::Model& model, const std::string& name)
{
    const size_t nodes = model.nodes.size(), meshes = model.meshes.size();
    std::vector<int> parent(nodes, -1);
    for (size_t n = 0; n < nodes; ++n)
        for (const int child : model.nodes[n].children)
            if (child >= 0 && size_t(child) < nodes && parent[size_t(child)] < 0 && size_t(child) != n)
                parent[size_t(child)] = int(n);
    std::vector<size_t> shown(meshes, 0);
    std::vector<bool> placed(meshes, false);
    for (size_t n = 0; n < nodes; ++n)
    {
        const int mesh = model.nodes[n].mesh;
        if (mesh < 0 || size_t(mesh) >= meshes)
            continue;
        ++shown[size_t(mesh)];
        // Up to the root, bounded against parents that make a ring.
        size_t depth = 0;
        for (int at = int(n); at >= 0 && depth <= nodes && !placed[size_t(mesh)]; at = parent[size_t(at)], ++depth)
            placed[size_t(mesh)] = NodePlaces(model.nodes[size_t(at)]);
    }
    const size_t placedCount = size_t(std::count(placed.begin(), placed.end(), true));
    const size_t instanced = size_t(std::count_if(shown.begin(), shown.end(), [](size_t n) { return n > 1; }));
    if (placedCount > 0)
        Print(LOG_WARNING, "GLB file %s: the nodes' transforms (matrix, translation, rotation, scale) are not applied "
              "to %zu of its %zu meshes: each mesh is stored in its own coordinates (apply the transforms before "
              "export)", name.c_str(), placedCount, meshes);
    if (instanced > 0)
        Print(LOG_WARNING, "GLB file %s: %zu of its %zu meshes are shown by more than one node: each is stored once, "
              "in its own coordinates (apply the transforms before export)", name.c_str(), instanced, meshes);
    if (!model.scenes.empty())
    {
        // The meshes the default scene (the first when none is named) shows.
        const size_t chosen = model.defaultScene >= 0 && size_t(model.defaultScene) < model.scenes.size()
                                  ? size_t(model.defaultScene) : 0;
        std::vector<bool> inDefault(meshes, false);
        std::vector<int> stack(model.scenes[chosen].nodes.begin(), model.scenes[chosen].nodes.end());
        std::vector<bool> seen(nodes, false);
        while (!stack.empty())
        {
            const int n = stack.back();
            stack.pop_back();
            if (n < 0 || size_t(n) >= nodes || seen[size_t(n)])
                continue;
            seen[size_t(n)] = true;
            if (model.nodes[size_t(n)].mesh >= 0 && size_t(model.nodes[size_t(n)].mesh) < meshes)
                inDefault[size_t(model.nodes[size_t(n)].mesh)] = true;
            stack.insert(stack.end(), model.nodes[size_t(n)].children.begin(), model.nodes[size_t(n)].children.end());
        }
        const size_t outside = size_t(std::count(inDefault.begin(), inDefault.end(), false));
        if (model.scenes.size() > 1)
            Print(LOG_WARNING, "GLB file %s: it holds %zu scenes (the default is scene %zu): the meshes of every scene "
                  "are merged, %zu of its %zu meshes not in the default scene", name.c_str(), model.scenes.size(),
                  chosen, outside, meshes);
        else if (outside > 0)
            Print(LOG_WARNING, "GLB file %s: %zu of its %zu meshes are shown by no node of its scene: they are stored "
                  "with the others", name.c_str(), outside, meshes);
    }
}

// What the binary glTF import does not use, one line per fact: morph targets (the base mesh is
// stored), skins (the mesh is stored as bound), animations, the extensions the file uses (only
// used, not required: those refuse the file before), and material textures other than the base
// colour's.
void WarnGLTFUnused(const tinygltf::Model& model, const std::string& name)
{
    size_t morphed = 0, skinned = 0;
    for (const tinygltf::Mesh& mesh : model.meshes)
    {
        morphed += std::any_of(mesh.primitives.begin(), mesh.primitives.end(),
                               [](const tinygltf::Primitive& p) { return !p.targets.empty(); }) ? 1 : 0;
        skinned += std::any_of(mesh.primitives.begin(), mesh.primitives.end(),
                               [](const tinygltf::Primitive& p) { return p.attributes.count("JOINTS_0") != 0; }) ? 1 : 0;
    }
    size_t otherMaps = 0;
    for (const tinygltf::Material& material : model.materials)
        otherMaps += material.normalTexture.index >= 0 || material.occlusionTexture.index >= 0 ||
                             material.emissiveTexture.index >= 0 ||
                             material.pbrMetallicRoughness.metallicRoughnessTexture.index >= 0
                         ? 1 : 0;
    if (morphed > 0)
        Print(LOG_WARNING, "GLB file %s: the morph targets of %zu mesh(es) are not used: the base meshes are stored",
              name.c_str(), morphed);
    if (skinned > 0)
        Print(LOG_WARNING, "GLB file %s: the skins of %zu mesh(es) are not applied: the meshes are stored as bound",
              name.c_str(), skinned);
    if (!model.animations.empty())
        Print(LOG_WARNING, "GLB file %s: its %zu animation(s) are not used", name.c_str(), model.animations.size());
    if (!model.extensionsUsed.empty())
    {
        std::string names;
        for (const std::string& extension : model.extensionsUsed)
            names += (names.empty() ? "" : ", ") + extension;
        Print(LOG_WARNING, "GLB file %s: the glTF extension(s) it uses (%s) are left aside: it is read without them",
              name.c_str(), names.c_str());
    }
    if (otherMaps > 0)
        Print(LOG_WARNING, "GLB file %s: the normal, occlusion, emissive and metallic-roughness textures of %zu "
              "material(s) are not used: only base colour textures are stored", name.c_str(), otherMaps);
}

} // namespace

bool ReadGLTFStreams(const std::filesystem::path& path, const std::string& name, MeshStreams& streams,
                     Raster& texture)
{
    tinygltf::TinyGLTF loader;
    // Images keep their own channels: the texture type follows the first image's.
    Avatar::ImageLoadOption imageOption;
    imageOption.preserveChannels = true;
    loader.SetImageLoader(&Avatar::LoadPlausibleImage, &imageOption);
    const Avatar::ExternalFiles files(loader, path);
    tinygltf::Model model;
    std::string error, warning;
    if (!Avatar::LoadBinaryGltfFile(loader, model, path, error, warning))
    {
        LogImportError("Failed reading GLB file: %s ; %s", name.c_str(), error.c_str());
        return false;
    }
    if (!warning.empty())
        Print(LOG_INFO, "Warn: %s\n", warning.c_str());
    auto refuse = [&](const char* why)
    {
        LogImportError("Failed reading GLB file: %s ; %s", name.c_str(), why);
        return false;
    };

    // First pass: every used accessor checked against its buffer, the totals counted.
    ViewlessBudget viewless(model);
    std::vector<const tinygltf::Primitive*> primitives;
    size_t indexCount = 0, vertexCount = 0, colorCount = 0;
    bool allTextured = true;
    // Every primitive of every mesh: a part made of several materials has one per material.
    // Triangle lists are read, with indices or without; strips and fans are not.
    size_t notTriangles = 0, stripsAndFans = 0;
    for (const tinygltf::Mesh& mesh : model.meshes)
        for (const tinygltf::Primitive& primitive : mesh.primitives)
        {
            if (primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP || primitive.mode == TINYGLTF_MODE_TRIANGLE_FAN)
            {
                ++stripsAndFans;
                continue;
            }
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES)
            {
                ++notTriangles;
                continue;
            }
            if (primitive.indices >= 0 &&
                !CheckedAccessor(model, primitive.indices, TINYGLTF_TYPE_SCALAR,
                                 {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT}))
                return refuse("indices outside their buffer or of an unsupported type");
            const int position = Attribute(primitive, "POSITION");
            if (position < 0 || !CheckedAccessor(model, position, TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}))
                return refuse("positions missing, outside their buffer or not float triples");
            // Texture coordinates and colours are floats or normalized unsigned bytes or shorts.
            const int uv = Attribute(primitive, TextureCoordinates(model, primitive).c_str());
            if (uv >= 0 && (!CheckedAccessor(model, uv, TINYGLTF_TYPE_VEC2, ATTRIBUTE_COMPONENTS) ||
                            model.accessors[size_t(uv)].count != model.accessors[size_t(position)].count))
                return refuse("texture coordinates outside their buffer, not pairs per vertex or of an unsupported "
                              "type");
            const int color = Attribute(primitive, "COLOR_0");
            if (color >= 0 && !Avatar::ElementsInRange(model, color))
                return refuse("colours outside their buffer");
            const size_t count = model.accessors[size_t(position)].count;
            const bool colored = color >= 0 && model.accessors[size_t(color)].count == count &&
                                 (CheckedAccessor(model, color, TINYGLTF_TYPE_VEC3, ATTRIBUTE_COMPONENTS) ||
                                  CheckedAccessor(model, color, TINYGLTF_TYPE_VEC4, ATTRIBUTE_COMPONENTS));
            // Each accessor the second pass reads, as often as it reads it.
            for (const int used : {primitive.indices, position, model.textures.empty() ? -1 : uv, colored ? color : -1})
                if (used >= 0)
                    if (const std::string why = viewless.Take(used); !why.empty())
                        return refuse(why.c_str());
            indexCount += CornerCount(model, primitive);
            vertexCount += count;
            if (colored)
                colorCount += count;
            const int texture = BaseColorTexture(model, primitive);
            allTextured = allTextured && texture >= 0;
            primitives.push_back(&primitive);
        }
    if (indexCount == 0 || vertexCount == 0 || primitives.empty())
        return refuse(stripsAndFans > 0 ? "no triangle lists: triangle strips and fans are not read" : "no triangles");
    if (stripsAndFans > 0)
        Print(LOG_WARNING, "GLB file %s: %zu primitive(s) of triangle strips or fans are left out: strips and fans "
              "are not read", name.c_str(), stripsAndFans);
    if (notTriangles > 0)
        Print(LOG_WARNING, "GLB file %s: %zu primitive(s) of points or lines are left out", name.c_str(), notTriangles);

    streams = MeshStreams();
    streams.hasColors = colorCount == vertexCount;
    streams.hasTexture = !model.textures.empty();
    streams.positions.resize(vertexCount * 3);
    streams.indices.resize(indexCount);
    if (streams.hasTexture)
        streams.uvs.assign(vertexCount * 2, 0.0f);
    if (streams.hasColors)
        streams.colors.assign(vertexCount * 3, 255);
    if (allTextured)
        streams.slots.assign(vertexCount, 0);

    size_t vb = 0, ib = 0;
    for (const tinygltf::Primitive* primitive : primitives)
    {
        const tinygltf::Accessor& positions = model.accessors[size_t(Attribute(*primitive, "POSITION"))];
        const size_t count = positions.count;
        const size_t corners = CornerCount(model, *primitive);
        const uint8_t slot = uint8_t(BaseColorTexture(model, *primitive));
        uint32_t* out = streams.indices.data() + ib;
        if (primitive->indices < 0)
        {
            for (size_t i = 0; i < corners; ++i)
                out[i] = uint32_t(vb + i);
        }
        else
        {
            const tinygltf::Accessor& indices = model.accessors[size_t(primitive->indices)];
            const Elements indexElements = ElementsOf(model, primitive->indices);
            // One loop per index width, so the element loop does not ask for the width each time.
            auto copyIndices = [&](auto width)
            {
                using Index = decltype(width);
                for (size_t i = 0; i < corners; ++i)
                {
                    Index value;
                    std::memcpy(&value, indexElements.At(i), sizeof value);
                    if (value >= count)
                        return false;
                    out[i] = uint32_t(vb) + uint32_t(value);
                }
                return true;
            };
            const bool indicesFit =
                indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? copyIndices(uint8_t())
                : indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? copyIndices(uint16_t())
                                                                                  : copyIndices(uint32_t());
            if (!indicesFit)
                return refuse("an index past its primitive's vertices");
        }
        if (!streams.slots.empty())
            for (size_t i = 0; i < corners; ++i)
                streams.slots[out[i]] = slot;
        const Elements positionElements = ElementsOf(model, Attribute(*primitive, "POSITION"));
        if (positionElements.stride == 12 && count > 0)
            std::memcpy(&streams.positions[vb * 3], positionElements.Base(), count * 12);
        else
            for (size_t v = 0; v < count; ++v)
                std::memcpy(&streams.positions[(vb + v) * 3], positionElements.At(v), 12);
        if (const int uv = Attribute(*primitive, TextureCoordinates(model, *primitive).c_str());
            uv >= 0 && streams.hasTexture)
        {
            const Elements uvElements = ElementsOf(model, uv);
            const int type = model.accessors[size_t(uv)].componentType;
            for (size_t v = 0; v < count; ++v)
            {
                const uint8_t* p = uvElements.At(v);
                streams.uvs[(vb + v) * 2] = ReadUnit(p, type, 0);
                // glTF's texture origin is the top left, ours the bottom left.
                streams.uvs[(vb + v) * 2 + 1] = 1.0f - ReadUnit(p, type, 1);
            }
        }
        if (const int color = Attribute(*primitive, "COLOR_0"); color >= 0 && streams.hasColors)
        {
            const tinygltf::Accessor& colors = model.accessors[size_t(color)];
            const Elements colorElements = ElementsOf(model, color);
            // Red, green and blue; an alpha (VEC4) is not kept, as the store holds none.
            for (size_t v = 0; v < count; ++v)
            {
                const uint8_t* p = colorElements.At(v);
                for (int c = 0; c < 3; ++c)
                {
                    uint8_t& out = streams.colors[(vb + v) * 3 + size_t(c)];
                    if (colors.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                        out = p[c];
                    else
                        out = UnitToByte(double(ReadUnit(p, colors.componentType, c)));
                }
            }
        }
        ib += corners;
        vb += count;
    }
    if (const std::string why = NonFinitePositions(streams.positions); !why.empty())
        return refuse(why.c_str());
    // Said once the file is known to be read.
    WarnGLTFUnapplied(model, name);
    WarnGLTFUnused(model, name);
    texture = Raster();
    if (streams.hasTexture)
    {
        const int first = model.textures.front().source;
        if (allTextured)
        {
            std::vector<Raster> images;
            for (const tinygltf::Image& image : model.images)
                images.push_back(ImageRaster(image));
            texture = CombineTextureLayers(images, 0);
            Print(LOG_INFO, "material texture images combined");
        }
        else if (first >= 0 && size_t(first) < model.images.size())
            texture = ImageRaster(model.images[size_t(first)]);
    }
    return true;
}

bool ReadGLTFMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    MeshStreams streams;
    Raster texture;
    if (!ReadGLTFStreams(path, scratch.GetName(), streams, texture) || !StoreStreams(scratch, db, streams))
        return false;
    // The material record follows the geometry's.
    if (streams.hasTexture && texture.Valid())
        scratch.SaveMaterials(texture, db);
    else if (streams.hasTexture)
        Print(LOG_WARNING, "Mesh %s: its texture images are unreadable; imported without them",
              scratch.GetName().c_str());
    return true;
}

// --- ngmesh -----------------------------------------------------------------------------------

bool ReadNgmeshMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    const std::string name = scratch.GetName();
    SB::FileBytes file;
    if (!file.Read(path) || file.Size() < 4)
    {
        LogImportError("Error reading ngmesh file: %s", name.c_str());
        Print(LOG_WARNING, "ngmesh file %s %s", path.string().c_str(),
              file.Error().empty() ? "is shorter than its vertex count" : file.Error().c_str());
        return false;
    }
    const std::basic_string_view<uint8_t> bytes(file.Data(), file.Size());
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    // The announced vertex block must be present.
    if (uint64_t(n) * 12 > bytes.size() - 4)
    {
        LogImportError("Error reading ngmesh file: %s (its %u vertices run past the end of its %zu bytes)", name.c_str(),
                       n, bytes.size());
        return false;
    }
    const size_t m = (bytes.size() - 4 - size_t(n) * 12) / 4;
    MeshStreams streams;
    streams.positions.resize(size_t(n) * 3);
    for (size_t i = 0; i < streams.positions.size(); ++i)
        streams.positions[i] = ReadFloat(bytes.data() + 4 + i * 4) * 0.125f;
    streams.indices.resize(m);
    const uint8_t* indices = bytes.data() + 4 + size_t(n) * 12;
    for (size_t i = 0; i < m; ++i)
    {
        std::memcpy(&streams.indices[i], indices + i * 4, 4);
        if (streams.indices[i] >= n)
        {
            LogImportError("Error reading ngmesh file: %s (index %zu names vertex %u of its %u)", name.c_str(), i,
                           streams.indices[i], n);
            return false;
        }
    }
    if (const std::string why = NonFinitePositions(streams.positions); !why.empty())
    {
        LogImportError("Error reading ngmesh file: %s (%s)", name.c_str(), why.c_str());
        return false;
    }
    // Whole triangles only: one or two indices left over, or bytes of no whole index, make none.
    if (m % 3 != 0 || (bytes.size() - 4) % 4 != 0)
        Print(LOG_WARNING, "ngmesh file %s: %zu index(es) and %zu byte(s) after its last whole triangle are left out",
              name.c_str(), m % 3, size_t((bytes.size() - 4) % 4));
    streams.indices.resize(m / 3 * 3);
    return StoreStreams(scratch, db, streams);
}

// --- OBJ --------------------------------------------------------------------------------------

bool ReadOBJMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    const std::string name = scratch.GetName();
    // The folder ends in '/', so that joining a material file name gives a path; a bare file
    // name's folder is the working directory, not the root.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    const std::string folder = SB::FileSystem::GetNativeParentPathString(absolute.empty() ? path : absolute);
    ObjContent content;
    std::string error;
    if (!ReadObjFile(SB::FileSystem::GetNativePathString(path), folder, content, error))
    {
        LogImportError("Error reading OBJ file: %s ; %s", name.c_str(), error.c_str());
        return false;
    }
    for (const std::string& warning : content.warnings)
        Print(LOG_WARNING, "OBJ file %s: %s", name.c_str(), warning.c_str());
    size_t indexCount = 0, vertexCount = 0, uvTotal = 0;
    for (const ObjShape& shape : content.shapes)
    {
        indexCount += shape.indices.size();
        vertexCount += shape.positions.size() / 3;
        uvTotal += shape.uvs.size();
    }
    MeshStreams streams;
    if (vertexCount > 0 && uvTotal / 2 == vertexCount)
    {
        streams.hasTexture = true;
        Print(LOG_INFO, "Texture mapping found.");
        streams.uvs.resize(uvTotal);
    }
    streams.indices.resize(indexCount);
    streams.positions.resize(vertexCount * 3);
    Print(LOG_INFO, "Has %d materials.", int(content.materials.size()));
    if (content.materials.size() > 1)
        streams.slots.assign(vertexCount, 0);
    streams.colors.assign(vertexCount * 3, 255);
    size_t vb = 0, ib = 0;
    for (const ObjShape& shape : content.shapes)
    {
        for (size_t i = 0; i < shape.indices.size(); ++i)
        {
            streams.indices[ib + i] = shape.indices[i] + uint32_t(vb);
            if (!streams.slots.empty())
                streams.slots[vb + shape.indices[i]] = uint8_t(shape.materialIds[i / 3]);
        }
        std::copy(shape.positions.begin(), shape.positions.end(), streams.positions.begin() + std::ptrdiff_t(vb * 3));
        if (!shape.colors.empty() && shape.colors.size() == shape.positions.size())
        {
            streams.hasColors = true;
            std::copy(shape.colors.begin(), shape.colors.end(), streams.colors.begin() + std::ptrdiff_t(vb * 3));
        }
        if (streams.hasTexture)
            std::copy(shape.uvs.begin(), shape.uvs.end(), streams.uvs.begin() + std::ptrdiff_t(vb * 2));
        ib += shape.indices.size();
        vb += shape.positions.size() / 3;
    }
    if (!StoreStreams(scratch, db, streams))
        return false;
    if (!content.materials.empty())
    {
        // One entry per material, so that each keeps its layer; a file that is missing or cannot
        // be read is said and leaves its layer empty.
        std::vector<std::string> images;
        for (const ObjMaterial& material : content.materials)
            images.push_back(material.diffuseTexture.empty() ? std::string() : folder + material.diffuseTexture);
        scratch.ImportTextureImages(images, db);
    }
    return true;
}

} // namespace MeshImporters
