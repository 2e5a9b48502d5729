#pragma once
// FBXR reads FBX files, binary (versions 6.2 and later; 7.5 and later with 64-bit record
// fields) and text, into a scene: the record tree, connections, takes, global settings, and
// scene objects (meshes with their geometry and materials, textures, embedded media, skins,
// blend shapes, animation, poses). The format and the reader's rules are in docs/fbx-reader.md.
//
// The reader is a component without engine dependencies (zlib alone inflates arrays). Load
// copies the caller's bytes once; every ByteView the scene hands out points into that copy and
// lives until Scene::Destroy. Records and properties keep raw bytes: numbers are decoded and
// arrays inflated only when an object is built from them.
//
// Every file is untrusted: reads are checked against the bytes present, nesting is capped,
// array counts are refused when the stored bytes cannot hold them, and polygon, cluster and
// shape indices must name a file vertex. Failures give a null scene and set LastError to the
// reason; the reader raises no exceptions of its own (an allocation may still throw).
//
// Thread safety: Load may run on several threads at once; scenes share nothing. LastError is
// per thread (the reason of the calling thread's last failure). A finished scene is only read
// and may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace FBXR
{

// The reason of the calling thread's last failure; "" at first; not reset on success.
// constinit tells every reader that no initialiser runs on a thread's first use: without it
// each read outside the defining file goes through a check of an initialisation function
// that does not exist, and g++ 12 under -fsanitize=undefined tests that function's address
// in place of the variable's, reporting every read a load of a null pointer.
extern thread_local constinit const char* LastError;

// A view of bytes of the file copy (never owning them). binary: the value comes from the
// binary form (numbers little-endian) rather than the text form (decimal text).
struct ByteView
{
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    bool binary = true;

    size_t Size() const { return size_t(end - begin); }
    // Exactly the characters of the NUL-terminated text (case-sensitive).
    bool Equals(const char* text) const;
    // Binary: the view must be exactly 8 (ToDouble, ToU64, ToI64) or 4 (ToInt) bytes, else 0.
    // Text: the longest decimal number at the start (after white space and a sign), else 0.
    double ToDouble() const;
    uint64_t ToU64() const;
    int64_t ToI64() const;
    int ToInt() const;
    // At most capacity - 1 bytes and a NUL. REQUIRES capacity > 0.
    void CopyText(char* buffer, size_t capacity) const;
};

struct Vec2
{
    double x = 0, y = 0;
};
struct Vec3
{
    double x = 0, y = 0, z = 0;
};
struct Vec4
{
    double x = 0, y = 0, z = 0, w = 0;
};
struct Color
{
    float r = 0, g = 0, b = 0;
};
// Column-major: element (row r, column c) at m[r + 4c]; the translation at 12, 13, 14.
struct Matrix4
{
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

constexpr double TicksPerSecond = 46186158000.0;
// Ticks to seconds as the files count them.
double TicksToSeconds(int64_t ticks);

// One value of a record. type: the type code ('C', 'Y', 'I', 'F', 'D', 'L', 'S', 'R', the
// arrays 'b', 'i', 'f', 'd', 'l'; text form: 'S', 'L', 'D', 'T', 'Y', 'W', 'C', and the
// arrays 'd', 'l'). count: the element count of a text array. value: binary strings without
// their length; 'R' and arrays with their length field or 12-byte array header.
struct Property
{
    uint8_t type = 0;
    int32_t count = 0;
    ByteView value;
    Property* next = nullptr;

    // The element count of an array ('d', 'f', 'i', 'l'); 0 for anything else.
    int GetCount() const;
    // The array read raw (ReadRawArray) into the destination of capacity bytes.
    bool GetValues(int64_t* values, size_t capacity) const;
    bool GetValues(uint64_t* values, size_t capacity) const;
    bool GetValues(float* values, size_t capacity) const;
    bool GetValues(int* values, size_t capacity) const;
    bool GetValues(double* values, size_t capacity) const;
};

// One node of the tree; children and properties in file order.
struct Record
{
    ByteView name;
    Record* firstChild = nullptr;
    Record* next = nullptr;
    Property* firstProperty = nullptr;

    // The property at 0-based position index, or null.
    Property* GetProperty(int index) const;
};

// The first child named exactly name, or null.
const Record* FindChild(const Record& record, const char* name);

// Fixed pages holding records, properties and scene objects, freed all at once; plus scratch
// arrays reused by the scene's post-processing. One arena per scene; not thread-safe.
class PageArena
{
public:
    static constexpr size_t PAGE_STORAGE = 4194292;

    PageArena() = default;
    ~PageArena();
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;

    // Raw storage aligned to 8; objects above the page size get a page of their own size.
    void* Allocate(size_t size);
    template <typename T, typename... Args> T* Make(Args&&... args)
    {
        return new (Allocate(sizeof(T))) T(std::forward<Args>(args)...);
    }

    std::vector<int> scratchInts;
    std::vector<double> scratchDoubles;
    std::vector<float> scratchFloats;
    std::vector<Vec3> scratchVectors[2];

private:
    struct Page;
    Page* m_newest = nullptr;
};

// --- Typed array reading (numbers decoded on demand) -----------------------------------------
// Raw copy for destinations of int, float, double, int64, uint64 elements and records of 2, 3,
// 4 or 16 doubles (Vec2, Vec3, Vec4, Matrix4).
template <typename T> bool ReadRawArray(const Property& property, T* destination, size_t capacity);
// A growable array of int, float or double.
template <typename T> bool ReadArray(const Property& property, std::vector<T>& values);
// A growable array of Vec2, Vec3 or Vec4 (from 'd' or 'f' arrays; scratch takes the floats).
template <typename T> bool ReadVectorArray(const Property& property, std::vector<T>& values, std::vector<float>& scratch);
// Whether a binary array's stored bytes can hold its count: a raw array stores exactly count x
// width bytes, a zlib one at most deflate's expansion ratio of its stored length. Text: true.
bool PlausibleArrayCount(const Property& property);
// zlib stream (header and Adler-32 required) into exactly the given buffer; false when the
// stream is damaged, longer than the buffer, or unfinished.
bool Inflate(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize);

// --- Documents ------------------------------------------------------------------------------
// The binary tree (data must hold the 27-byte header); version is set when the header is
// present, also on failure. Null on failure (LastError set).
Record* ReadBinaryDocument(const uint8_t* data, size_t size, PageArena& arena, uint32_t& version);
// The text tree. Null on failure (LastError set). REQUIRES data[size] readable and not a digit
// or letter (Load keeps a NUL there), so that a number ending the data stops.
Record* ReadTextDocument(const uint8_t* data, size_t size, PageArena& arena);

// --- Scene ----------------------------------------------------------------------------------
class Scene;

enum class ObjectKind : int
{
    Root = 0,
    Geometry = 1,
    Shape = 2,
    Material = 3,
    Mesh = 4,
    Texture = 5,
    LimbNode = 6,
    NullNode = 7,
    NodeAttribute = 8,
    Cluster = 9,
    Skin = 10,
    BlendShape = 11,
    BlendShapeChannel = 12,
    AnimationStack = 13,
    AnimationLayer = 14,
    AnimationCurve = 15,
    AnimationCurveNode = 16,
    Pose = 17,
};

enum class TextureSlot : int
{
    Diffuse = 0,
    Normal = 1,
    Specular = 2,
    Shininess = 3,
    Ambient = 4,
    Emissive = 5,
    Reflection = 6,
};
constexpr int TEXTURE_SLOT_COUNT = 7;

enum class LoadFlags : uint32_t
{
    Triangulate = 1,
    SkipGeometry = 2,
    SkipBlendShapes = 4,
};

enum class LayerMapping : int
{
    PerPolygonVertex = 0,
    PerPolygon = 1,
    PerVertex = 2,
};

struct Settings
{
    int UpAxis = 0;
    int UpAxisSign = 1;
    int FrontAxis = 1;
    int FrontAxisSign = 1;
    int CoordAxis = 0;
    int CoordAxisSign = 1;
    int OriginalUpAxis = 0;
    int OriginalUpAxisSign = 1;
    float UnitScaleFactor = 1;
    float OriginalUnitScaleFactor = 1;
    double TimeSpanStart = 0;
    double TimeSpanStop = 0;
    int TimeMode = 0;
    float CustomFrameRate = -1;
};

struct Connection
{
    int kind = 0; // 0 "OO" object to object, 1 "OP" object to property
    uint64_t child = 0;
    uint64_t parent = 0;
    ByteView property;
};

struct Take
{
    ByteView name;
    ByteView fileName;
    double localTimeFrom = 0, localTimeTo = 0;
    double referenceTimeFrom = 0, referenceTimeTo = 0;
};

struct EmbeddedMedia
{
    ByteView fileName;
    ByteView content; // with the 4-byte length field
    ByteView mediaName;
};

class NodeAttribute;

class SceneObject
{
public:
    SceneObject(Scene& scene, const Record& record, uint64_t id);
    virtual ~SceneObject() = default;
    virtual ObjectKind GetKind() const = 0;

    uint64_t id = 0;
    char name[128] = {};
    const Record* record = nullptr;
    NodeAttribute* nodeAttribute = nullptr;
    bool isNode = false;
    Scene* scene = nullptr;
};

class RootObject : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Root; }
};

class Skin;
class BlendShape;

// One cluster of output vertices made from one file vertex, in ascending order.
struct VertexLink
{
    int index = -1;
    std::unique_ptr<VertexLink> next;
};

class Geometry : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Geometry; }

    const Vec3* GetVertices() const { return vertices.empty() ? nullptr : vertices.data(); }
    int GetVertexCount() const { return int(vertices.size()); }
    const int* GetFaceIndices() const { return indices.empty() ? nullptr : indices.data(); }
    int GetIndexCount() const { return int(indices.size()); }
    const Vec3* GetNormals() const { return normals.empty() ? nullptr : normals.data(); }
    // Null outside 0 to 3 or for an empty set.
    const Vec2* GetUVs(int set) const;
    const Vec4* GetColors() const { return colors.empty() ? nullptr : colors.data(); }
    const Vec3* GetTangents() const { return tangents.empty() ? nullptr : tangents.data(); }
    const Skin* GetSkin() const { return skin; }
    const BlendShape* GetBlendShape() const { return blendShape; }
    const int* GetMaterialIndices() const { return materialIndices.empty() ? nullptr : materialIndices.data(); }

    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs[4];
    std::vector<Vec4> colors;
    std::vector<Vec3> tangents;
    std::vector<int> materialIndices;
    Skin* skin = nullptr;
    BlendShape* blendShape = nullptr;
    std::vector<int> indices;
    std::vector<int> toOldVertices;
    std::vector<VertexLink> toNewVertices;
};

class Shape : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Shape; }
    const Vec3* GetVertices() const { return vertices.empty() ? nullptr : vertices.data(); }
    int GetVertexCount() const { return int(vertices.size()); }
    const Vec3* GetNormals() const { return normals.empty() ? nullptr : normals.data(); }

    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
};

class Texture;

class Material : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Material; }
    const Texture* GetTexture(TextureSlot slot) const { return textures[int(slot)]; }

    Texture* textures[TEXTURE_SLOT_COUNT] = {};
    Color diffuseColor{1, 1, 1};
    Color specularColor, reflectionColor, ambientColor, emissiveColor;
    double diffuseFactor = 0, specularFactor = 0, reflectionFactor = 0, shininess = 0, shininessExponent = 0,
           ambientFactor = 0, bumpFactor = 0, emissiveFactor = 0;
};

class Pose;

class Mesh : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Mesh; }
    const Pose* GetPose() const { return pose; }
    const Geometry* GetGeometry() const { return geometry; }
    // Scale x (rotation with the translation) from the GeometricTranslation, Rotation and
    // Scaling properties.
    Matrix4 GetGeometricMatrix() const;
    // REQUIRES 0 <= index < GetMaterialCount().
    const Material* GetMaterial(int index) const { return materials[size_t(index)]; }
    int GetMaterialCount() const { return int(materials.size()); }

    Pose* pose = nullptr;
    Geometry* geometry = nullptr;
    std::vector<Material*> materials;
};

class Texture : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Texture; }
    ByteView GetFileName() const { return fileName; }
    ByteView GetRelativeFileName() const { return relativeFileName; }
    // The content (with its 4-byte length) of the embedded media of the same media name; the
    // empty view when there is none.
    ByteView GetEmbeddedContent() const;

    ByteView mediaName, fileName, relativeFileName;
};

class LimbNode : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::LimbNode; }
};

class NullNode : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::NullNode; }
};

class NodeAttribute : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::NodeAttribute; }
    ByteView GetAttributeType() const { return attributeType; }
    ByteView attributeType;
};

class Cluster : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Cluster; }

    SceneObject* link = nullptr;
    Skin* skin = nullptr;
    std::vector<int> indices;
    std::vector<double> weights;
    Matrix4 transform, transformLink;
};

class Skin : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Skin; }
    int GetClusterCount() const { return int(clusters.size()); }
    const Cluster* GetCluster(int index) const { return clusters[size_t(index)]; }
    std::vector<Cluster*> clusters;
};

class BlendShapeChannel;

class BlendShape : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::BlendShape; }
    int GetChannelCount() const { return int(channels.size()); }
    const BlendShapeChannel* GetChannel(int index) const { return channels[size_t(index)]; }
    std::vector<BlendShapeChannel*> channels;
};

class BlendShapeChannel : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::BlendShapeChannel; }
    int GetShapeCount() const { return int(shapes.size()); }
    const Shape* GetShape(int index) const { return shapes[size_t(index)]; }

    BlendShape* blendShape = nullptr;
    double deformPercent = 0;
    std::vector<double> fullWeights;
    std::vector<Shape*> shapes;
};

class AnimationLayer;

class AnimationStack : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::AnimationStack; }
    const AnimationLayer* GetLayer(int index) const;
};

class AnimationCurveNode;

class AnimationLayer : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::AnimationLayer; }
    const AnimationCurveNode* GetCurveNode(const SceneObject& bone, const char* property) const;
    const AnimationCurveNode* GetCurveNode(int index) const;
    std::vector<AnimationCurveNode*> curveNodes;
};

class AnimationCurve : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::AnimationCurve; }
    int GetKeyCount() const { return int(times.size()); }
    std::vector<int64_t> times;
    std::vector<float> values;
};

class AnimationCurveNode : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::AnimationCurveNode; }
    const AnimationCurve* GetCurve(int slot) const { return slot >= 0 && slot < 3 ? curves[slot].curve : nullptr; }
    // The three slots at the time (seconds), sampled linearly between keys.
    Vec3 GetLocalTransform(double seconds) const;
    const SceneObject* GetBone() const { return bone; }

    struct CurveSlot
    {
        AnimationCurve* curve = nullptr;
        const Connection* connection = nullptr;
    };
    CurveSlot curves[3];
    SceneObject* bone = nullptr;
    ByteView boneProperty;
    float defaultValues[3] = {0, 0, 0};
};

class Pose : public SceneObject
{
public:
    using SceneObject::SceneObject;
    ObjectKind GetKind() const override { return ObjectKind::Pose; }
    const Matrix4& GetMatrix() const { return matrix; }
    const SceneObject* GetNode() const { return node; }
    Matrix4 matrix;
    SceneObject* node = nullptr;
    ByteView nodeId;
};

// One geometry to parse; the job runner may run jobs on several threads.
struct GeometryJob
{
    const Record* record = nullptr;
    bool triangulate = false;
    Geometry* geometry = nullptr;
    uint64_t id = 0;
    bool failed = false;
    const char* reason = "";
};

using JobFunction = void (*)(void* job);
// Must have applied function to every job (count jobs of jobSize bytes) when it returns.
using JobRunner = void (*)(JobFunction function, void* user, void* jobs, size_t jobSize, size_t count);

class Scene
{
public:
    void Destroy();

    const Record* GetRootRecord() const { return m_rootRecord; }
    const RootObject* GetRootObject() const { return m_rootObject; }
    const Take* GetTake(const char* name) const;
    int GetMeshCount() const { return int(m_meshes.size()); }
    float GetFrameRate() const { return m_frameRate; }
    const Settings& GetSettings() const { return m_settings; }
    // REQUIRES 0 <= index < GetMeshCount().
    const Mesh* GetMesh(int index) const { return m_meshes[size_t(index)]; }
    int GetAnimationStackCount() const { return int(m_animationStacks.size()); }
    const AnimationStack* GetAnimationStack(int index) const { return m_animationStacks[size_t(index)]; }
    const SceneObject* const* GetAllObjects() const { return m_allObjects.empty() ? nullptr : m_allObjects.data(); }
    int GetAllObjectCount() const { return int(m_allObjects.size()); }
    int GetEmbeddedMediaCount() const { return int(m_media.size()); }
    ByteView GetEmbeddedContent(int index) const { return m_media[size_t(index)].content; }
    ByteView GetEmbeddedFileName(int index) const { return m_media[size_t(index)].fileName; }
    const std::vector<Connection>& GetConnections() const { return m_connections; }
    const std::vector<Take>& GetTakes() const { return m_takes; }
    const std::vector<EmbeddedMedia>& GetEmbeddedMedia() const { return m_media; }

private:
    friend Scene* Load(const uint8_t*, int32_t, uint32_t, JobRunner, void*);
    friend struct SceneBuilder;
    Scene() = default;
    ~Scene();

    struct Entry
    {
        const Record* record = nullptr;
        SceneObject* object = nullptr;
    };
    // The entry of the id, or null; entries enumerate in the order ids were first seen.
    Entry* FindEntry(uint64_t id);
    Entry* AddEntry(uint64_t id, const Record* record);
    SceneObject* FindObject(uint64_t id);

    const Record* m_rootRecord = nullptr;
    RootObject* m_rootObject = nullptr;
    float m_frameRate = -1.0f;
    Settings m_settings;
    std::vector<std::pair<uint64_t, Entry>> m_entries;
    std::unordered_map<uint64_t, size_t> m_entryIndex;
    std::vector<SceneObject*> m_allObjects;
    std::vector<Mesh*> m_meshes;
    std::vector<AnimationStack*> m_animationStacks;
    std::vector<Connection> m_connections;
    std::vector<uint8_t> m_file;
    std::vector<Take> m_takes;
    std::vector<EmbeddedMedia> m_media;
    PageArena m_arena;

    friend class Texture;
    friend class AnimationStack;
    friend const SceneObject* FindLinkedObject(const SceneObject&, ObjectKind, const char*, int);
    friend const SceneObject* FindOwner(const SceneObject&, ObjectKind);
};

// The scene of size bytes (copied), or null with LastError set. flags: LoadFlags bits. runner
// may be null (jobs run in order on this thread).
Scene* Load(const uint8_t* data, int32_t size, uint32_t flags, JobRunner runner, void* user);

// The n-th object of the kind connected below the object (through the property when given).
const SceneObject* FindLinkedObject(const SceneObject& object, ObjectKind kind, const char* property, int n);
// The first object of the kind the object is connected below.
const SceneObject* FindOwner(const SceneObject& object, ObjectKind kind);
// Whether the node's own properties place what it holds: a Lcl Translation, Lcl Rotation, Lcl
// Scaling, PreRotation, PostRotation or Geometric translation, rotation or scaling other than
// the identity (Properties70 of 7.x files and Properties60 of 6.x files alike).
bool HasTransform(const SceneObject& node);

// --- Geometry ---------------------------------------------------------------------------------
// Fills the geometry from its record; false with LastError set on failure.
bool ParseGeometry(const Record& record, bool triangulate, Geometry& geometry);
// Triangle fans of the polygon-vertex indices: per output corner its file vertex (decoded) and
// its position in indices. Polygons of fewer than three corners emit nothing.
void Triangulate(const std::vector<int>& indices, std::vector<int>& toOldVertices, std::vector<int>& toOldIndices);

} // namespace FBXR
