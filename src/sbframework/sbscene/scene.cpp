/*
 * Turns a model file into a tree of nodes whose proxies hold meshes and materials. LoadModel takes
 * the file's bytes from a cache shared by all scenes, or from disk, and ReadSections fills the
 * maps of a scratch scene from them. Those maps are merged into this scene, and then
 * ReadVisualScene and ReadNode walk the COLLADA text and look up geometries and materials by key.
 * The merge must therefore come before the walk. The maps keep growing over several LoadModel
 * calls on one scene, while the cache outlives the scene.
 */
#include "sbframework/sbscene/scene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <pugixml.hpp>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/imaterialfactory.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/scenenode.h"

namespace SB
{

namespace
{

// The fewest bytes of each entry, to bound the counts read from a file.
constexpr uint64_t TEXT_MIN_BYTES = 4;
// Five four-byte floats (the color and the value), the texture text and the four-byte kind: 20 + 4
// + 4 = 28 bytes when the text is at its smallest.
constexpr uint64_t CHANNEL_MIN_BYTES = 5 * 4 + TEXT_MIN_BYTES + 4;
// Key text, channels and the trailing integer: with the ten channels ordered below, 4 + 10 * 28 +
// 4 = 288 bytes.
constexpr uint64_t MATERIAL_MIN_BYTES = TEXT_MIN_BYTES + ModelMaterial::CHANNEL_COUNT * CHANNEL_MIN_BYTES + 4;
// Nine four-byte header fields and the symbol text, 40 bytes. Index and vertex data may be empty,
// so they add nothing to the minimum.
constexpr uint64_t SUBMESH_MIN_BYTES = 9 * 4 + TEXT_MIN_BYTES;
// Index counts up to this one are stored as 16-bit indices.
constexpr int32_t SHORT_INDEX_LIMIT = 65535;

// The order of the channels in a material record of the file.
constexpr int CHANNEL_FILE_ORDER[ModelMaterial::CHANNEL_COUNT] = {1, 2, 0, 9, 5, 6, 4, 3, 8, 7};

// Powers of ten 1e-20 to 1e20.
const float POWERS_OF_TEN[41] = {1e-20f, 1e-19f, 1e-18f, 1e-17f, 1e-16f, 1e-15f, 1e-14f, 1e-13f, 1e-12f,
                                 1e-11f, 1e-10f, 1e-9f,  1e-8f,  1e-7f,  1e-6f,  1e-5f,  1e-4f,  1e-3f,
                                 1e-2f,  1e-1f,  1.0f,   1e1f,   1e2f,   1e3f,   1e4f,   1e5f,   1e6f,
                                 1e7f,   1e8f,   1e9f,   1e10f,  1e11f,  1e12f,  1e13f,  1e14f,  1e15f,
                                 1e16f,  1e17f,  1e18f,  1e19f,  1e20f};
// Digits kept in an accumulator: nine always fit in 32 bits.
constexpr int MAX_DIGITS = 9;
// Beyond this a float is 0 or infinite whatever the digits.
constexpr int MAX_EXPONENT = 60;

// Multiplies by 10^exponent through the table, in steps that never leave it.
double ScaleByPowerOfTen(double value, int exponent)
{
    // Exponent -47, for example, takes two steps of 1e-20 in the second loop, leaving -7, and the
    // last line multiplies by entry 13, 1e-7.
    while (exponent > 20)
    {
        value *= POWERS_OF_TEN[40];
        exponent -= 20;
    }
    while (exponent < -20)
    {
        value *= POWERS_OF_TEN[0];
        exponent += 20;
    }
    // The loops leave exponent between -20 and 20, so the index stays within 0 to 40.
    return value * POWERS_OF_TEN[exponent + 20];
}

// Unlike std::isdigit this accepts negative char values and ignores the locale. A text's
// terminating zero is no digit, so digit loops end there.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A count that must fit, entryMinBytes each, in the bytes left.
bool ReadCount(const FileHandle& file, int32_t& count, uint64_t entryMinBytes)
{
    // A negative count must go before the cast below, which would turn it into a huge unsigned
    // number.
    if (!file.ReadInt(count) || count < 0)
        return false;
    // The product is made in 64 bits, so a 31-bit count times these small minimums cannot wrap. A
    // count of 100 pairs at 8 bytes needs 800 bytes left; a count of 0 passes even at the end of
    // the file.
    return uint64_t(count) * entryMinBytes <= file.BytesLeft();
}

// A count of text pairs, then the pairs; a key read again replaces the earlier value.
bool ReadTextPairs(const FileHandle& file, std::map<std::string, std::string>& map)
{
    int32_t count = 0;
    if (!ReadCount(file, count, 2 * TEXT_MIN_BYTES))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        std::string key, value;
        if (!file.ReadString(key) || !file.ReadString(value))
            return false;
        // Pairs stored before a failed read stay in the map; LoadModel drops them together with
        // its scratch scene.
        map[key] = value;
    }
    return true;
}

// Model files already read, by path.
std::map<std::string, std::shared_ptr<const std::string>>& ModelCache()
{
    // Built on the first call. References to entries of a std::map survive other insertions, which
    // LoadModel relies on while it fills an entry.
    static std::map<std::string, std::shared_ptr<const std::string>> cache;
    return cache;
}

} // namespace

std::string StripLeadingHashes(const std::string& text)
{
    // Hashes further in are kept: "##a#b" gives "a#b". Text made of hashes alone gives an empty
    // string, since substr would throw on npos.
    const size_t first = text.find_first_not_of('#');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Gathers the digits before and after the point as two integers, joins them as a double and scales
// the sum by the exponent: "-12.5e1" gives 12 + 5 * 0.1 = 12.5, then 125, then -125. The cursor is
// moved for the caller, so repeated calls walk through a list of numbers.
float ParseFloat(const char*& cursor)
{
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '\r' || *cursor == '\n')
        ++cursor;
    bool negative = false;
    if (*cursor == '+' || *cursor == '-')
        negative = *cursor++ == '-';
    // At the end of the text the terminator stops the cursor here, so further calls give 0 without
    // moving past it.
    if (!IsDigit(*cursor))
        return 0.0f;

    // Digits past the accumulator's nine move the decimal exponent instead.
    uint32_t integer = 0;
    int integerDigits = 0;
    int exponent = 0;
    for (; IsDigit(*cursor); ++cursor)
    {
        if (integerDigits < MAX_DIGITS)
        {
            integer = integer * 10 + uint32_t(*cursor - '0');
            // Leading zeros are not counted, so the nine digits start at the first nonzero one.
            // "12345678912" keeps 123456789 and raises the exponent by 2.
            if (integer != 0)
                ++integerDigits;
        }
        else
            ++exponent;
    }
    uint32_t fraction = 0;
    int fractionDigits = 0;
    if (*cursor == '.')
    {
        for (++cursor; IsDigit(*cursor); ++cursor)
        {
            // Zeros after the point do count here, as their place carries the value: "0.05" gives
            // fraction 5 with two digits. Digits past the ninth are consumed but change nothing.
            if (fractionDigits < MAX_DIGITS)
            {
                fraction = fraction * 10 + uint32_t(*cursor - '0');
                ++fractionDigits;
            }
        }
    }
    double value = double(integer) + ScaleByPowerOfTen(double(fraction), -fractionDigits);
    if (*cursor == 'e' || *cursor == 'E')
    {
        ++cursor;
        bool negativeExponent = false;
        if (*cursor == '+' || *cursor == '-')
            negativeExponent = *cursor++ == '-';
        // The digits read so far are dropped, and the cursor stays after the marker and its sign.
        if (!IsDigit(*cursor))
            return 0.0f;
        int written = 0;
        // Capping at 600 on each digit keeps a long exponent from overflowing int; no intermediate
        // value exceeds 6009.
        for (; IsDigit(*cursor); ++cursor)
            written = std::min(written * 10 + (*cursor - '0'), 10 * MAX_EXPONENT);
        exponent += negativeExponent ? -written : written;
    }
    // The written exponent and the one from surplus integer digits are added before this clamp, so
    // they can cancel each other out.
    exponent = std::clamp(exponent, -MAX_EXPONENT, MAX_EXPONENT);
    // The capping is done on the double because converting a double beyond the float range is
    // undefined.
    value = std::min(ScaleByPowerOfTen(value, exponent), double(FLT_MAX));
    return float(negative ? -value : value);
}

glm::vec3 ParseFloat3(const char* text)
{
    // When the text holds fewer than three numbers, the cursor rests at its end and the remaining
    // components read as 0.
    glm::vec3 result(0.0f);
    for (int i = 0; i < 3; ++i)
        result[i] = ParseFloat(text);
    return result;
}

glm::vec4 ParseFloat4(const char* text)
{
    glm::vec4 result(0.0f);
    for (int i = 0; i < 4; ++i)
        result[i] = ParseFloat(text);
    return result;
}

void Scene::Free()
{
    // A load that already holds its shared pointer keeps its bytes; the next LoadModel of a path
    // reads the disk again.
    ModelCache().clear();
}

SceneNode* Scene::LoadModel(const std::string& path, bool modelFlag)
{
    SceneNode* root = new SceneNode("root", modelFlag);
    root->GetLocalMatrices().front() = glm::mat4(1.0f);
    root->MarkDirty();
    root->SetInheritedFlag(modelFlag);

    // operator[] adds a null entry for a new path, which the failure branches erase again. The
    // reference points into that entry and must not be used after the erase.
    std::shared_ptr<const std::string>& cached = ModelCache()[path];
    if (cached == nullptr)
    {
        const FileHandle disk = FileSystem::OpenFile(path, IFile::FILE_READ, Location::Resources);
        if (!disk.Valid())
        {
            ModelCache().erase(path);
            Print(LOG_ERROR, "Missing model file: %s", path.c_str());
            return root;
        }
        cached = std::make_shared<const std::string>(disk.ReadWholeFile());
    }
    // The memory file gets only a raw pointer, so this second owner keeps the bytes alive while
    // file is in use, even after the damaged branch has erased the cache entry.
    const std::shared_ptr<const std::string> bytes = cached;
    const FileHandle file(new MemoryFileNoCopy(bytes->data(), bytes->size()), path);

    // A damaged file contributes nothing: the maps are read into a scratch scene first.
    Scene loaded;
    std::string collada;
    if (!loaded.ReadSections(file, collada))
    {
        // Without this, later loads would parse the same damaged bytes again instead of going back
        // to the disk.
        ModelCache().erase(path);
        Print(LOG_ERROR, "Damaged model file: %s (at byte %llu of %llu)", path.c_str(),
              static_cast<unsigned long long>(file.Tell()), static_cast<unsigned long long>(file.GetSize()));
        return root;
    }
    // A key that an earlier model also used is replaced here and in the three merges below. Trees
    // built before keep their old meshes, because their proxies share ownership of them.
    for (auto& [key, value] : loaded.m_textMap)
        m_textMap[key] = value;
    for (auto& [key, value] : loaded.m_materials)
        m_materials[key] = value;
    for (auto& [key, value] : loaded.m_materialBindings)
        m_materialBindings[key] = value;
    for (auto& [key, value] : loaded.m_geometries)
        m_geometries[key] = value;

    pugi::xml_document document;
    document.load_buffer(collada.data(), collada.size());
    ReadVisualScene(document, root);
    return root;
}

bool Scene::ReadSections(const FileHandle& file, std::string& collada)
{
    // The order of the calls is the layout of the file, as each reader starts where the one before
    // it stopped. The chain ends at the first failure, which leaves the file position near the
    // damage for LoadModel's log line.
    return ReadTextMap(file) && ReadMaterialMap(file) && ReadMaterialBindings(file) && ReadGeometryMap(file) &&
           file.ReadString(collada);
}

bool Scene::ReadTextMap(const FileHandle& file)
{
    return ReadTextPairs(file, m_textMap);
}

bool Scene::ReadMaterialChannel(const FileHandle& file, ModelMaterialChannel& channel)
{
    // The operands run left to right, so they follow the stored order of the fields. A failed read
    // leaves the channel partly filled.
    return file.ReadFloat(channel.color.r) && file.ReadFloat(channel.color.g) && file.ReadFloat(channel.color.b) &&
           file.ReadFloat(channel.color.a) && file.ReadFloat(channel.value) && file.ReadString(channel.texture) &&
           file.ReadInt(channel.kind);
}

bool Scene::ReadMaterialMap(const FileHandle& file)
{
    int32_t count = 0;
    if (!ReadCount(file, count, MATERIAL_MIN_BYTES))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        std::string key;
        ModelMaterial material;
        if (!file.ReadString(key))
            return false;
        // The first channel stored goes to slot 1, the second to slot 2, the third to slot 0, and
        // so on through the table.
        for (int channel : CHANNEL_FILE_ORDER)
            if (!ReadMaterialChannel(file, material.channels[channel]))
                return false;
        if (!file.ReadInt(material.value))
            return false;
        m_materials[key] = material;
    }
    return true;
}

bool Scene::ReadMaterialBindings(const FileHandle& file)
{
    // The keys are the material targets named in the COLLADA part, the values are keys of
    // m_materials; ReadNode follows them in that direction.
    return ReadTextPairs(file, m_materialBindings);
}

bool Scene::ReadGeometryMap(const FileHandle& file)
{
    int32_t count = 0;
    // The smallest geometry is its key text and a submesh count of 0, 8 bytes.
    if (!ReadCount(file, count, TEXT_MIN_BYTES + 4))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        std::string key;
        int32_t subMeshCount = 0;
        if (!file.ReadString(key) || !ReadCount(file, subMeshCount, SUBMESH_MIN_BYTES))
            return false;
        // ReadCount has already required 40 bytes in the file for each submesh, so a made-up count
        // cannot cause a huge allocation.
        std::vector<SubMesh> subMeshes(static_cast<size_t>(subMeshCount));
        for (SubMesh& subMesh : subMeshes)
            if (!ReadSubMesh(file, subMesh))
                return false;
        // Stored only once all its submeshes have been read, so no geometry in the map is partial.
        m_geometries[key] = std::move(subMeshes);
    }
    return true;
}

bool Scene::ReadSubMesh(const FileHandle& file, SubMesh& subMesh)
{
    auto mesh = std::make_shared<Mesh>();
    // The array order is the order in the file, so entries must not be moved to match the class.
    int32_t* const fields[9] = {&mesh->m_positionOffset, &mesh->m_alphaOffset,  &mesh->m_colorOffset,
                                &mesh->m_normalOffset,   &mesh->m_uvOffset,     &mesh->m_uv2Offset,
                                &mesh->m_verticesCount,  &mesh->m_indicesCount, &mesh->m_stride};
    for (int32_t* field : fields)
        if (!file.ReadInt(*field))
            return false;
    // These three determine the buffer sizes below; a negative one would become enormous in the
    // unsigned casts.
    if (mesh->m_verticesCount < 0 || mesh->m_indicesCount < 0 || mesh->m_stride < 0)
        return false;

    // The number of indices, not of vertices, picks the width: 65535 indices take 131070 bytes at
    // two each, 65536 take 262144 at four each.
    const bool shortIndices = mesh->m_indicesCount <= SHORT_INDEX_LIMIT;
    const uint64_t indexBytes = uint64_t(mesh->m_indicesCount) * (shortIndices ? 2 : 4);
    // Both factors are below 2^31, so the product stays below 2^62 and the sum in the next check
    // cannot wrap.
    const uint64_t vertexBytes = uint64_t(mesh->m_verticesCount) * uint64_t(mesh->m_stride);
    if (indexBytes + vertexBytes + TEXT_MIN_BYTES > file.BytesLeft())
        return false;
    // Only the array of the chosen width is allocated; the untyped pointer lets one Read call
    // serve both.
    void* indices = nullptr;
    if (shortIndices)
        indices = (mesh->m_rawShortIndices = std::make_unique<uint16_t[]>(size_t(mesh->m_indicesCount))).get();
    else
        indices = (mesh->m_rawIntIndices = std::make_unique<int32_t[]>(size_t(mesh->m_indicesCount))).get();
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(size_t(vertexBytes));
    if (!file.Read(indices, indexBytes) || !file.Read(mesh->m_rawVertices.get(), vertexBytes) ||
        !file.ReadString(subMesh.symbol))
        return false;
    // Reached only when the header, both buffers and the symbol were read, so a failed call hands
    // out no half-filled mesh.
    subMesh.mesh = std::move(mesh);
    return true;
}

void Scene::ReadVisualScene(const pugi::xml_document& document, SceneNode* root)
{
    const pugi::xml_node collada = document.document_element();
    // The url has the form "#id" while the id attribute has no hash, hence the stripping. In
    // pugixml a missing element gives a null handle whose lookups give empty text, so the chain
    // needs no checks.
    const std::string url =
        StripLeadingHashes(collada.child("scene").child("instance_visual_scene").attribute("url").as_string());
    for (const pugi::xml_node& visualScene : collada.child("library_visual_scenes").children("visual_scene"))
    {
        if (url != visualScene.attribute("id").as_string())
            continue;
        // Top-level nodes become children of the given root, which itself stands for no COLLADA
        // element.
        for (const pugi::xml_node& node : visualScene.children("node"))
            ReadNode(node, root, root);
    }
}

void Scene::ReadNode(const pugi::xml_node& element, SceneNode* parent, SceneNode* root)
{
    const pugi::xml_attribute nameAttribute = element.attribute("name");
    // An unnamed node is named before it is added, so the count is its own index: the third child
    // of "root" becomes "root-2".
    const std::string name = nameAttribute ? std::string(nameAttribute.as_string())
                                           : parent->GetName() + "-" + std::to_string(parent->GetChildCount());
    // The pointer argument selects the constructor for inner nodes; a bool would make this node a
    // root of its own.
    SceneNode* node = new SceneNode(name, root);
    node->SetInheritedFlag(parent->GetModelFlag());
    // From here the parent owns the node. The raw pointer stays valid because AddChild moves only
    // the ownership.
    parent->AddChild(node);

    const pugi::xml_node instance = element.child("instance_geometry");
    if (instance)
    {
        const std::string key = StripLeadingHashes(instance.attribute("url").as_string());
        const auto geometry = m_geometries.find(key);
        // With an unknown key the node gets no proxies but is kept, as its transform still applies
        // to its children.
        if (geometry != m_geometries.end())
        {
            std::map<std::string, std::string> bindings;
            for (const pugi::xml_node& material :
                 instance.child("bind_material").child("technique_common").children("instance_material"))
                bindings[material.attribute("symbol").as_string()] =
                    StripLeadingHashes(material.attribute("target").as_string());
            for (const SubMesh& subMesh : geometry->second)
            {
                RenderProxy proxy;
                proxy.SetMesh(subMesh.mesh);
                const auto bound = bindings.find(subMesh.symbol);
                if (bound != bindings.end())
                {
                    // The lookup runs from symbol to target, target to material key, key to
                    // record. operator[] adds an empty entry for a missing key, so the factory
                    // then receives a default record.
                    const std::string& materialKey = m_materialBindings[bound->second];
                    // A copy, because the flag belongs to this node while the record in the map
                    // serves other nodes too.
                    ModelMaterial record = m_materials[materialKey];
                    record.flag = node->GetModelFlag();
                    if (m_materialFactory != nullptr)
                        proxy.SetMaterialInstance(m_materialFactory->CreateMaterialInstance(record, subMesh.symbol));
                }
                // A submesh without a bound material still gets its proxy. Nodes that use the same
                // geometry share one Mesh through it.
                node->GetProxies().push_back(std::move(proxy));
            }
        }
    }

    glm::mat4 local(1.0f);
    const pugi::xml_node matrix = element.child("matrix");
    const glm::vec3 translate =
        element.child("translate") ? ParseFloat3(element.child("translate").text().as_string()) : glm::vec3(0.0f);
    const glm::vec4 rotate =
        element.child("rotate") ? ParseFloat4(element.child("rotate").text().as_string()) : glm::vec4(0.0f);
    const glm::vec3 scale =
        element.child("scale") ? ParseFloat3(element.child("scale").text().as_string()) : glm::vec3(1.0f);
    // A matrix element takes precedence; translate, rotate and scale are then ignored.
    if (matrix)
    {
        const char* cursor = matrix.text().as_string();
        // COLLADA writes a matrix row by row, while glm indexes the column first. The fourth
        // number, i = 3, goes to local[3][0], the x translation.
        for (int i = 0; i < 16; ++i)
            local[i % 4][i / 4] = ParseFloat(cursor);
    }
    else
    {
        glm::mat4 rotation(1.0f);
        const glm::vec3 axis(rotate);
        // Normalizing a zero axis would divide by zero, so a missing or zero rotate keeps the
        // identity. The angle in w is in degrees: 90 * 0.00556 * 3.14159 gives about 1.5708
        // radians.
        if (glm::length(axis) > 1.1920929e-7f)
            rotation = glm::rotate(glm::mat4(1.0f), rotate.w * 0.0055555557f * 3.1415927f, glm::normalize(axis));
        // Points are scaled first, then rotated, then moved, whatever the order of the elements in
        // the document.
        local = glm::translate(glm::mat4(1.0f), translate) * rotation * glm::scale(glm::mat4(1.0f), scale);
    }
    node->GetLocalMatrices().front() = local;
    node->MarkDirty();

    for (const pugi::xml_node& child : element.children("node"))
        ReadNode(child, node, root);
}

} // namespace SB
