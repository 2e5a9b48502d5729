#include "avatarmanager/avatarmodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <json/value.h>

#include <stb_image.h>
#include <tiny_gltf.h>

#include "avatarmanager/avatarmanager.h"
#include "misc/jsontext.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filebytes.h"

namespace Avatar
{

namespace
{

// Counts above this are refused: no figure needs them, and products of two stay in 64 bits.
constexpr uint64_t MAX_COUNT = 1ull << 28;
// A sparse accessor without a view is zeros but for its sparse elements: at most this many bytes.
constexpr uint64_t MAX_VIEWLESS_BYTES = 1ull << 28;
constexpr uint64_t MAX_TEXTURE_SIDE = 16384;
// The targets the expression table uses.
constexpr int32_t USED_TARGETS[] = {0, 1, 2, 30, 40, 41, 42};
constexpr const char* MODEL_FED_ATTRIBUTES[] = {"POSITION", "NORMAL", "TEXCOORD_0"};

bool InRange(int32_t index, size_t size)
{
    return index >= 0 && size_t(index) < size;
}

uint32_t ReadIndex(const uint8_t* bytes, int32_t componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return bytes[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        uint16_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    default:
    {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    }
}

bool IsIndexType(int32_t componentType)
{
    return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// Whether bytes [offset, offset + length) lie inside a range of `size` bytes.
bool Fits(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// An attribute the drawing path hands to glVertexAttribPointer: one to four components of a
// type GL converts to float.
bool IsFedAttribute(const tinygltf::Accessor& accessor)
{
    const bool vector = accessor.type == TINYGLTF_TYPE_SCALAR || accessor.type == TINYGLTF_TYPE_VEC2 ||
                        accessor.type == TINYGLTF_TYPE_VEC3 || accessor.type == TINYGLTF_TYPE_VEC4;
    return vector && accessor.componentType != TINYGLTF_COMPONENT_TYPE_DOUBLE;
}

// Whether the node graph reachable from the roots is free of cycles.
bool AcyclicFrom(const tinygltf::Model& model, const std::vector<int>& roots, std::string& problem)
{
    enum Mark : uint8_t
    {
        UNSEEN,
        OPEN,
        DONE
    };
    std::vector<uint8_t> marks(model.nodes.size(), UNSEEN);
    for (int root : roots)
    {
        if (marks[size_t(root)] == DONE)
            continue;
        // (node, next child) pairs of the walk in progress.
        std::vector<std::pair<int, size_t>> stack{{root, 0}};
        marks[size_t(root)] = OPEN;
        while (!stack.empty())
        {
            auto& [node, next] = stack.back();
            const std::vector<int>& children = model.nodes[size_t(node)].children;
            if (next == children.size())
            {
                marks[size_t(node)] = DONE;
                stack.pop_back();
                continue;
            }
            const int child = children[next++];
            if (marks[size_t(child)] == OPEN)
            {
                problem = "node " + std::to_string(child) + " is its own ancestor";
                return false;
            }
            if (marks[size_t(child)] == UNSEEN)
            {
                marks[size_t(child)] = OPEN;
                stack.emplace_back(child, 0);
            }
        }
    }
    return true;
}

bool CheckImage(const tinygltf::Image& image, std::string& problem)
{
    if (image.width <= 0 || image.height <= 0 || uint64_t(image.width) > MAX_TEXTURE_SIDE ||
        uint64_t(image.height) > MAX_TEXTURE_SIDE || image.component < 1 || image.component > 4 ||
        (image.bits != 8 && image.bits != 16))
    {
        problem = "an image has an unusable size or format";
        return false;
    }
    const uint64_t bytes = uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.component) *
                           uint64_t(image.bits / 8);
    if (image.image.size() < bytes)
    {
        problem = "an image has fewer pixels than its size says";
        return false;
    }
    return true;
}

// The drawn primitive of a mesh: its first, with indices.
bool CheckPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, std::string& problem)
{
    if (primitive.mode < -1 || primitive.mode > TINYGLTF_MODE_TRIANGLE_FAN)
    {
        problem = "a primitive has an unknown mode";
        return false;
    }
    if (primitive.material != -1 && !InRange(primitive.material, model.materials.size()))
    {
        problem = "a primitive names a missing material";
        return false;
    }
    if (primitive.material >= 0)
    {
        const tinygltf::Material& material = model.materials[size_t(primitive.material)];
        for (int texture : {material.pbrMetallicRoughness.baseColorTexture.index, material.normalTexture.index})
            if (texture != -1 && !InRange(texture, model.textures.size()))
            {
                problem = "a material names a missing texture";
                return false;
            }
    }
    if (primitive.indices < 0)
        return true; // drawn as nothing
    // Every array fed to GL, with the fewest vertices among them.
    std::vector<int32_t> fed;
    for (const char* name : MODEL_FED_ATTRIBUTES)
        if (auto found = primitive.attributes.find(name); found != primitive.attributes.end())
            fed.push_back(found->second);
    for (int32_t target : USED_TARGETS)
        if (size_t(target) < primitive.targets.size())
            if (auto found = primitive.targets[size_t(target)].find("POSITION");
                found != primitive.targets[size_t(target)].end())
                fed.push_back(found->second);
    uint64_t vertices = MAX_COUNT;
    for (int32_t accessor : fed)
    {
        if (!AccessorInRange(model, accessor) || !IsFedAttribute(model.accessors[size_t(accessor)]))
        {
            problem = "a vertex attribute lies outside its buffer or has an unusable type";
            return false;
        }
        vertices = std::min<uint64_t>(vertices, model.accessors[size_t(accessor)].count);
    }
    if (!AccessorInRange(model, primitive.indices))
    {
        problem = "the indices lie outside their buffer";
        return false;
    }
    const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
    if (indices.type != TINYGLTF_TYPE_SCALAR || !IsIndexType(indices.componentType))
    {
        problem = "the indices have an unusable type";
        return false;
    }
    if (indices.count == 0 || fed.empty())
        return true;
    // The indices as the GPU will hold them, sparse substitution included.
    const tinygltf::BufferView& view = model.bufferViews[size_t(indices.bufferView)];
    const std::vector<uint8_t> bytes = ViewBytes(model, indices.bufferView);
    const uint64_t stride = uint64_t(indices.ByteStride(view));
    for (uint64_t i = 0; i < indices.count; ++i)
        if (ReadIndex(bytes.data() + indices.byteOffset + i * stride, indices.componentType) >= vertices)
        {
            problem = "an index reaches past the vertices";
            return false;
        }
    return true;
}

} // namespace

uint32_t ComponentSize(int32_t componentType)
{
    const int size = tinygltf::GetComponentSizeInBytes(uint32_t(componentType));
    return size > 0 ? uint32_t(size) : 0u;
}

uint32_t ComponentCount(int32_t type)
{
    const int count = tinygltf::GetNumComponentsInType(uint32_t(type));
    return count > 0 ? uint32_t(count) : 0u;
}

bool ViewInRange(const tinygltf::Model& model, int32_t view)
{
    if (!InRange(view, model.bufferViews.size()))
        return false;
    const tinygltf::BufferView& v = model.bufferViews[size_t(view)];
    return InRange(v.buffer, model.buffers.size()) &&
           Fits(v.byteOffset, v.byteLength, model.buffers[size_t(v.buffer)].data.size());
}

namespace
{

// Whether the sparse elements of the accessor (if any) lie in their views, every index below
// the accessor's count.
bool SparseInRange(const tinygltf::Model& model, const tinygltf::Accessor& a, uint64_t element)
{
    if (!a.sparse.isSparse)
        return true;
    const auto& sparse = a.sparse;
    if (sparse.count < 0 || uint64_t(sparse.count) > a.count || !IsIndexType(sparse.indices.componentType) ||
        sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0 ||
        !ViewInRange(model, sparse.indices.bufferView) || !ViewInRange(model, sparse.values.bufferView))
        return false;
    const uint64_t indexSize = ComponentSize(sparse.indices.componentType);
    const tinygltf::BufferView& indexView = model.bufferViews[size_t(sparse.indices.bufferView)];
    const tinygltf::BufferView& valueView = model.bufferViews[size_t(sparse.values.bufferView)];
    if (!Fits(uint64_t(sparse.indices.byteOffset), uint64_t(sparse.count) * indexSize, indexView.byteLength) ||
        !Fits(uint64_t(sparse.values.byteOffset), uint64_t(sparse.count) * element, valueView.byteLength))
        return false;
    const uint8_t* indexBytes = model.buffers[size_t(indexView.buffer)].data.data() + indexView.byteOffset +
                                size_t(sparse.indices.byteOffset);
    for (int32_t j = 0; j < sparse.count; ++j)
        if (ReadIndex(indexBytes + uint64_t(j) * indexSize, sparse.indices.componentType) >= a.count)
            return false;
    return true;
}

// The bytes of one element of the accessor.
uint64_t ElementSize(const tinygltf::Accessor& a)
{
    return uint64_t(ComponentSize(a.componentType)) * ComponentCount(a.type);
}

// Writes the sparse elements of the accessor over its elements, which begin at first, stride
// bytes apart. REQUIRES: SparseInRange.
void WriteSparseElements(const tinygltf::Model& model, const tinygltf::Accessor& a, uint8_t* first, uint64_t stride)
{
    const uint64_t element = ElementSize(a);
    const uint64_t indexSize = ComponentSize(a.sparse.indices.componentType);
    const tinygltf::BufferView& indexView = model.bufferViews[size_t(a.sparse.indices.bufferView)];
    const tinygltf::BufferView& valueView = model.bufferViews[size_t(a.sparse.values.bufferView)];
    const uint8_t* indexBytes = model.buffers[size_t(indexView.buffer)].data.data() + indexView.byteOffset +
                                size_t(a.sparse.indices.byteOffset);
    const uint8_t* valueBytes = model.buffers[size_t(valueView.buffer)].data.data() + valueView.byteOffset +
                                size_t(a.sparse.values.byteOffset);
    for (int32_t j = 0; j < a.sparse.count; ++j)
    {
        const uint64_t index = ReadIndex(indexBytes + uint64_t(j) * indexSize, a.sparse.indices.componentType);
        std::memcpy(first + index * stride, valueBytes + uint64_t(j) * element, element);
    }
}

} // namespace

bool AccessorInRange(const tinygltf::Model& model, int32_t accessor)
{
    if (!InRange(accessor, model.accessors.size()))
        return false;
    const tinygltf::Accessor& a = model.accessors[size_t(accessor)];
    const uint64_t element = ElementSize(a);
    if (element == 0 || a.count > MAX_COUNT || !ViewInRange(model, a.bufferView))
        return false;
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    const int stride = a.ByteStride(view);
    if (stride <= 0 || uint64_t(stride) < element)
        return false;
    if (a.count > 0 && !Fits(a.byteOffset, (a.count - 1) * uint64_t(stride) + element, view.byteLength))
        return false;
    return SparseInRange(model, a, element);
}

bool ElementsInRange(const tinygltf::Model& model, int32_t accessor)
{
    if (!InRange(accessor, model.accessors.size()))
        return false;
    const tinygltf::Accessor& a = model.accessors[size_t(accessor)];
    if (a.bufferView >= 0 || !a.sparse.isSparse)
        return AccessorInRange(model, accessor);
    // Nothing in the file bounds such an accessor's count: its zeros are bounded here.
    const uint64_t element = ElementSize(a);
    return element != 0 && a.count * element <= MAX_VIEWLESS_BYTES && a.byteOffset == 0 &&
           SparseInRange(model, a, element);
}

std::vector<uint8_t> DenseElements(const tinygltf::Model& model, int32_t accessor)
{
    const tinygltf::Accessor& a = model.accessors[size_t(accessor)];
    const uint64_t element = ElementSize(a);
    std::vector<uint8_t> dense(size_t(a.count * element), 0);
    if (a.bufferView >= 0)
    {
        const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
        const uint8_t* first = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
        const uint64_t stride = uint64_t(a.ByteStride(view));
        for (uint64_t i = 0; i < a.count; ++i)
            std::memcpy(dense.data() + i * element, first + i * stride, element);
    }
    if (a.sparse.isSparse)
        WriteSparseElements(model, a, dense.data(), element);
    return dense;
}

int32_t FirstSparseAccessor(const tinygltf::Model& model, int32_t view)
{
    for (size_t i = 0; i < model.accessors.size(); ++i)
        if (model.accessors[i].bufferView == view && model.accessors[i].sparse.isSparse)
            return int32_t(i);
    return -1;
}

std::vector<uint8_t> ViewBytes(const tinygltf::Model& model, int32_t view)
{
    const tinygltf::BufferView& v = model.bufferViews[size_t(view)];
    const uint8_t* begin = model.buffers[size_t(v.buffer)].data.data() + v.byteOffset;
    std::vector<uint8_t> bytes(begin, begin + v.byteLength);
    const int32_t sparseAccessor = FirstSparseAccessor(model, view);
    if (sparseAccessor < 0)
        return bytes;
    const tinygltf::Accessor& a = model.accessors[size_t(sparseAccessor)];
    WriteSparseElements(model, a, bytes.data() + a.byteOffset, uint64_t(a.ByteStride(v)));
    return bytes;
}

Expression GetExpression(int32_t emotion)
{
    switch (emotion)
    {
    case HAPPY:
    case PARTY:
        return {{0, 2, 1, 0}, glm::vec4(2.0f, 0.0f, 0.45f, 0.0f), true};
    case SAD:
        return {{0, 2, 30, 40}, glm::vec4(2.0f, 0.0f, 0.5f, 0.5f), true};
    case ANGRY:
        return {{0, 30, 41, 42}, glm::vec4(2.0f, 0.75f, 0.5f, 0.5f), false};
    case INACTIVE:
        return {{0, 2, 0, 0}, glm::vec4(2.0f, 1.0f, 0.0f, 0.0f), false};
    default:
        return {{0, 2, 0, 0}, glm::vec4(2.0f, 0.0f, 0.0f, 0.0f), true};
    }
}

float BlinkWeight(float timer)
{
    return 1.0f - std::min(std::fabs(1.0f - 5.0f * timer), 1.0f);
}

float VoiceWeight(float x, float level)
{
    // A level that is not a number counts as silence.
    const float voice = std::isfinite(level) ? std::clamp(2.0f * level, 0.0f, 1.0f) : 0.0f;
    return std::fabs(x * voice);
}

std::string GetFileName(const std::string& address, uint8_t version)
{
    const size_t slash = address.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = address.rfind('.');
    const bool dotInLast = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = dotInLast ? address.substr(start, dot - start + 1) : address.substr(start);
    return stem + std::to_string(unsigned(version)) + ".glb";
}

bool IsFetchableAddress(const std::string& address)
{
    if (address.size() > 2048)
        return false;
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f)
            return false;
    std::string scheme = address.substr(0, address.find("://"));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (address.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
        return false;
    return SB::IsPlainFileName(GetFileName(address, 0));
}

bool CheckAvatarModel(const tinygltf::Model& model, std::string& problem)
{
    if (model.scenes.empty())
    {
        problem = "the model has no scene";
        return false;
    }
    const int32_t sceneIndex = model.defaultScene < 0 ? 0 : model.defaultScene;
    if (!InRange(sceneIndex, model.scenes.size()))
    {
        problem = "the default scene is missing";
        return false;
    }
    // Every view goes to the GPU, and every sparse accessor is applied to its view.
    for (size_t v = 0; v < model.bufferViews.size(); ++v)
        if (!ViewInRange(model, int32_t(v)))
        {
            problem = "buffer view " + std::to_string(v) + " lies outside its buffer";
            return false;
        }
    for (size_t a = 0; a < model.accessors.size(); ++a)
        if (model.accessors[a].sparse.isSparse && !AccessorInRange(model, int32_t(a)))
        {
            problem = "sparse accessor " + std::to_string(a) + " reaches outside its views";
            return false;
        }
    // Every texture is uploaded from its image.
    for (const tinygltf::Texture& texture : model.textures)
    {
        if (texture.source == -1)
            continue;
        if (!InRange(texture.source, model.images.size()))
        {
            problem = "a texture names a missing image";
            return false;
        }
        if (!CheckImage(model.images[size_t(texture.source)], problem))
            return false;
    }
    for (const tinygltf::Node& node : model.nodes)
    {
        if (node.mesh != -1 && !InRange(node.mesh, model.meshes.size()))
        {
            problem = "a node names a missing mesh";
            return false;
        }
        for (int child : node.children)
            if (!InRange(child, model.nodes.size()))
            {
                problem = "a node names a missing child";
                return false;
            }
    }
    const std::vector<int>& roots = model.scenes[size_t(sceneIndex)].nodes;
    for (int root : roots)
        if (!InRange(root, model.nodes.size()))
        {
            problem = "the scene names a missing node";
            return false;
        }
    if (!AcyclicFrom(model, roots, problem))
        return false;
    for (const tinygltf::Mesh& mesh : model.meshes)
        if (!mesh.primitives.empty() && !CheckPrimitive(model, mesh.primitives.front(), problem))
            return false;
    return true;
}

namespace
{

// Whether a PNG's every chunk lies inside its bytes. The decoder reserves a chunk's announced
// length before it reads the chunk, so four bytes of length could cost gigabytes.
bool PngChunksInside(const unsigned char* bytes, size_t size)
{
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < sizeof(SIGNATURE) || std::memcmp(bytes, SIGNATURE, sizeof(SIGNATURE)) != 0)
        return true;
    size_t at = sizeof(SIGNATURE);
    while (at + 12 <= size)
    {
        const uint64_t length = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 |
                                uint64_t(bytes[at + 2]) << 8 | uint64_t(bytes[at + 3]);
        // Length, type, data, CRC.
        if (length > size - at - 12)
            return false;
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + size_t(length);
    }
    return true;
}

} // namespace

bool LoadPlausibleImage(tinygltf::Image* image, int index, std::string* err, std::string* warn, int requiredWidth,
                        int requiredHeight, const unsigned char* bytes, int size, void* userData)
{
    if (size > 0 && !PngChunksInside(bytes, size_t(size)))
    {
        if (err != nullptr)
            *err += "Image " + std::to_string(index) + " has a PNG chunk that runs past its " + std::to_string(size) +
                    " bytes; it is not read.\n";
        return false;
    }
    // Every kind the decoder knows (JPEG, PNG, BMP, GIF, ...) is sized from its header first; an
    // image whose header gives no size is not handed to the decoder unchecked.
    int width = 0, height = 0, channels = 0;
    if (size <= 0 || stbi_info_from_memory(bytes, size, &width, &height, &channels) == 0)
    {
        if (err != nullptr)
            *err += "Image " + std::to_string(index) + " has no size the decoder can read from its " +
                    std::to_string(std::max(size, 0)) + " bytes; it is not read.\n";
        return false;
    }
    // Four channels at most after widening; 16-bit images decode to two bytes a channel, and
    // high-dynamic-range ones to four (floats) before they are narrowed.
    const uint64_t depth = stbi_is_hdr_from_memory(bytes, size) != 0      ? 4
                           : stbi_is_16_bit_from_memory(bytes, size) != 0 ? 2
                                                                          : 1;
    const uint64_t decoded = uint64_t(width) * uint64_t(height) * 4 * depth;
    if (decoded / MAX_IMAGE_EXPANSION > uint64_t(size))
    {
        if (err != nullptr)
            *err += "Image " + std::to_string(index) + " announces " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels in " + std::to_string(size) + " bytes; it is not read.\n";
        return false;
    }
    return tinygltf::LoadImageData(image, index, err, warn, requiredWidth, requiredHeight, bytes, size, userData);
}

std::vector<std::string> UnreadRequiredExtensions(const unsigned char* bytes, size_t size)
{
    // The header (magic, version, length) and the first chunk's length and type, which must be
    // the JSON chunk.
    const auto word = [bytes](size_t at)
    {
        uint32_t value;
        std::memcpy(&value, bytes + at, 4);
        return value;
    };
    if (size < 20 || std::memcmp(bytes, "glTF", 4) != 0 || std::memcmp(bytes + 16, "JSON", 4) != 0 ||
        word(12) > size - 20)
        return {};
    const char* json = reinterpret_cast<const char*>(bytes + 20);
    // Most files require nothing: a scan for the member's name spares them a second parse of
    // their JSON, which would cost a room figure's load as much as tinygltf's own parse of it.
    if (std::string_view(json, word(12)).find("\"extensionsRequired\"") == std::string_view::npos)
        return {};
    Json::Value root;
    if (!ParseJsonText(json, json + word(12), root, nullptr) || !root.isObject())
        return {};
    const Json::Value& required = root["extensionsRequired"];
    std::vector<std::string> names;
    for (Json::ArrayIndex i = 0; required.isArray() && i < required.size(); ++i)
        names.push_back(required[i].isString() ? required[i].asString() : "(an entry that is not a name)");
    return names;
}

namespace
{

// The whole file in one read: the stream tinygltf's own file reading opens costs a tenth of
// a small figure's parse. False, with the reason, when the file cannot be read or is empty.
bool ReadGltfFile(const std::filesystem::path& path, SB::FileBytes& bytes, std::string& error)
{
    if (!bytes.Read(path))
        error = "Failed to read file: " + path.string() + ": it " + bytes.Error() + "\n";
    else if (bytes.Size() == 0)
        error = "Failed to read file: " + path.string() + ": it is empty\n";
    // tinygltf takes the length as an unsigned int.
    else if (bytes.Size() > std::numeric_limits<unsigned>::max())
        error = "Failed to read file: " + path.string() + ": it is larger than a binary glTF file can be\n";
    else
        return true;
    return false;
}

// The number before the point (part 0) or after it (part 1) of a glTF version ("2.0"); -1
// when that part is not a run of digits.
int VersionPart(const std::string& version, int part)
{
    const size_t point = version.find('.');
    std::string_view text = version;
    if (part == 0)
        text = text.substr(0, point);
    else
        text = point == std::string::npos ? std::string_view() : text.substr(point + 1);
    int value = -1;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    return code == std::errc() && !text.empty() && end == text.data() + text.size() ? value : -1;
}

} // namespace

bool LoadBinaryGltfFile(tinygltf::TinyGLTF& loader, tinygltf::Model& model, const std::filesystem::path& file,
                        std::string& error, std::string& warning)
{
    SB::FileBytes bytes;
    if (!ReadGltfFile(file, bytes, error))
        return false;
    // tinygltf calls a binary file of glTF 1.0 (its own layout, the JSON chunk's type 0) an
    // invalid one: it is a valid file of a version this reader does not read.
    uint32_t version = 2;
    if (bytes.Size() >= 12 && std::memcmp(bytes.Data(), "glTF", 4) == 0)
        std::memcpy(&version, bytes.Data() + 4, 4);
    if (version != 2)
    {
        error = "the file is binary glTF version " + std::to_string(version) + "; only version 2 is read";
        return false;
    }
    const auto refuseRequired = [&error](const std::vector<std::string>& required)
    {
        std::string names;
        for (const std::string& name : required)
            names += (names.empty() ? "" : ", ") + name;
        error = "the file requires the glTF extension" + std::string(required.size() > 1 ? "s " : " ") + names +
                ", which this reader does not implement";
        return false;
    };
    if (const std::vector<std::string> required = UnreadRequiredExtensions(bytes.Data(), bytes.Size());
        !required.empty())
        return refuseRequired(required);
    // External buffers and images are looked up beside the file, as tinygltf's own file
    // reading does.
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.Data(), unsigned(bytes.Size()),
                                     file.parent_path().string()))
        return false;
    // The JSON's own version: another major version lays out its members otherwise, and a
    // minVersion above 2.0 asks for features a 2.0 reader lacks, so that neither is read as 2.0.
    if (!model.asset.version.empty() && VersionPart(model.asset.version, 0) != 2)
    {
        error = "the file is glTF version " + model.asset.version + "; only version 2 is read";
        return false;
    }
    // A minVersion below 2.0 breaks the standard's rule but asks for nothing this reader lacks.
    const int minMajor = VersionPart(model.asset.minVersion, 0);
    if (!model.asset.minVersion.empty() &&
        (minMajor < 0 || minMajor > 2 || (minMajor == 2 && VersionPart(model.asset.minVersion, 1) != 0)))
    {
        error = "the file needs a reader of glTF version " + model.asset.minVersion +
                " (its minVersion); this reader reads version 2.0";
        return false;
    }
    // A member name the scan did not see (written with escapes) is still the parse's.
    return model.extensionsRequired.empty() || refuseRequired(model.extensionsRequired);
}

namespace
{

// The path made absolute against the current folder, or as it is when that folder is gone.
std::filesystem::path Absolute(const std::filesystem::path& path)
{
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(path, code);
    return (code ? path : absolute).lexically_normal();
}

} // namespace

ExternalFiles::ExternalFiles(tinygltf::TinyGLTF& loader, const std::filesystem::path& file)
    : m_folder(Absolute(file).parent_path())
{
    tinygltf::FsCallbacks callbacks{};
    callbacks.FileExists = [](const std::string& path, void* files)
    { return static_cast<const ExternalFiles*>(files)->Allowed(path); };
    callbacks.ExpandFilePath = &tinygltf::ExpandFilePath;
    callbacks.ReadWholeFile = &tinygltf::ReadWholeFile;
    callbacks.WriteWholeFile = &tinygltf::WriteWholeFile;
    callbacks.user_data = this;
    loader.SetFsCallbacks(callbacks);
}

bool ExternalFiles::Allowed(const std::string& path) const
{
    const std::filesystem::path asked = Absolute(path);
    const std::filesystem::path inside = asked.lexically_relative(m_folder);
    if (inside.empty() || *inside.begin() == "..")
        return false;
    std::error_code code;
    return std::filesystem::is_regular_file(asked, code);
}

} // namespace Avatar
