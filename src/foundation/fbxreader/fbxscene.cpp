// The FBX scene: loading, connections, takes, objects and their links, the post-processing of
// skins and blend shapes, global settings, and the object operations that read the scene.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/fbxreader/fbxinternal.h"

namespace FBXR
{

namespace
{

// Load compares exactly these 18 characters with the start of the data, and writes that length as
// a number there, so the two must change together.
const char* const BINARY_MAGIC = "Kaydara FBX Binary";

// Accepts null, so a property that is absent fails the check in the same way as one of the wrong
// type, and callers need one test for both.
bool HasType(const Property* property, uint8_t type)
{
    return property != nullptr && property->type == type;
}

// Reads the id straight from the record's first property. A record without properties yields 0,
// which is also the id ParseObjects gives the root object.
uint64_t RecordId(const Record* record)
{
    const Property* first = FirstProperty(record);
    return first != nullptr ? first->value.ToU64() : 0;
}

// The first child of "Properties70" whose first property equals name.
const Record* FindPropertyRecord(const SceneObject& object, const char* name)
{
    const Record* properties = FindChild(*object.record, "Properties70");
    if (properties == nullptr)
        return nullptr;
    // The match is on the first property's text, not on the record's own name, and the first hit
    // wins when a name occurs twice.
    for (const Record* p = properties->firstChild; p != nullptr; p = p->next)
        if (p->firstProperty != nullptr && p->firstProperty->value.Equals(name))
            return p;
    return nullptr;
}

// Reads x, y and z from properties 4 to 6, behind the name, type, label and flags. It is all or
// nothing: if one of the three is absent, the whole fallback is returned rather than a mix.
Vec3 ReadVec3Property(const SceneObject& object, const char* name, Vec3 fallback)
{
    const Record* record = FindPropertyRecord(object, name);
    if (record == nullptr)
        return fallback;
    const Property* x = record->GetProperty(4);
    const Property* y = record->GetProperty(5);
    const Property* z = record->GetProperty(6);
    if (x == nullptr || y == nullptr || z == nullptr)
        return fallback;
    return {x->value.ToDouble(), y->value.ToDouble(), z->value.ToDouble()};
}

// Matrices are column-major: row r, column c lies at m[r + 4 * c], so the translation sits in
// m[12] to m[14]. Applied to a column vector, the product performs b first and then a.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[r + 4 * k] * b.m[k + 4 * c];
            result.m[r + 4 * c] = sum;
        }
    return result;
}

// Takes Euler angles in degrees and builds one matrix per axis. For z = 90, rz.m[0] becomes 0 and
// rz.m[1] becomes 1, which turns the x axis onto the y axis.
Matrix4 RotationMatrix(const Vec3& degrees)
{
    constexpr double TO_RADIANS = 0.017453292519943295;
    const double x = degrees.x * TO_RADIANS, y = degrees.y * TO_RADIANS, z = degrees.z * TO_RADIANS;
    // The lines below write just the four rotating entries of each matrix, so the other entries
    // have to come from Matrix4's default as an identity.
    Matrix4 rx, ry, rz;
    rx.m[5] = std::cos(x), rx.m[10] = std::cos(x), rx.m[6] = std::sin(x), rx.m[9] = -std::sin(x);
    ry.m[0] = std::cos(y), ry.m[10] = std::cos(y), ry.m[8] = std::sin(y), ry.m[2] = -std::sin(y);
    rz.m[0] = std::cos(z), rz.m[5] = std::cos(z), rz.m[1] = std::sin(z), rz.m[4] = -std::sin(z);
    // With the rightmost factor applied first, this rotates about x, then y, then z. Matrix
    // products do not commute, so swapping factors changes the result.
    return Multiply(Multiply(rz, ry), rx);
}

// Turns the TimeMode setting into frames per second. Mode 14 hands back the custom rate as the
// file states it, and an unlisted mode gives -1, which callers must expect as "no known rate".
float FrameRateOf(int timeMode, float custom)
{
    switch (timeMode)
    {
    case 0:
        return 1.0f;
    case 1:
        return 120.0f;
    case 2:
        return 100.0f;
    case 3:
        return 60.0f;
    case 4:
        return 50.0f;
    case 5:
        return 48.0f;
    case 6:
    case 7:
        return 30.0f;
    case 8:
    case 9:
        return 29.9700262f;
    case 10:
        return 25.0f;
    case 11:
        return 24.0f;
    case 12:
        return 1000.0f;
    case 13:
        return 23.976f;
    case 14:
        return custom;
    default:
        return -1.0f;
    }
}

// Entry point for one geometry job, with the untyped argument a job runner passes. It touches the
// job's own record and geometry and leaves its outcome in the job, for ParseObjects to collect
// afterwards.
void RunJob(void* job)
{
    GeometryJob& j = *static_cast<GeometryJob*>(job);
    // A failure reason arrives through LastError, so it is copied into the job and the earlier
    // value put back. Without that, a job would leave its message behind on whatever thread ran
    // it, before ParseObjects has decided which failure to report.
    const char* before = LastError;
    j.failed = !ParseGeometry(*j.record, j.triangulate, *j.geometry);
    if (j.failed)
        j.reason = LastError;
    LastError = before;
}

} // namespace

// Builds one scene; a friend of Scene so that the steps read like the load they are.
struct SceneBuilder
{
    Scene& scene;
    // Bits of LoadFlags, tested where objects are made: SkipGeometry, Triangulate and
    // SkipBlendShapes. SkipGeometry also ends ParseObjects before its post-processing.
    uint32_t flags;

    // Constructs an object in the scene's arena. The object must then be put into m_allObjects
    // exactly once, because ~Scene runs destructors from that list: left out, its vectors leak;
    // entered twice, it is destroyed twice.
    template <typename T> T* Make(const Record& record, uint64_t id)
    {
        T* object = scene.m_arena.Make<T>(scene, record, id);
        return object;
    }

    // Fills m_connections in file order, an order that later decides which child counts as the
    // n-th. It has to finish before ParseObjects, whose Link step walks the list and keeps
    // pointers into it.
    bool ParseConnections()
    {
        const Record* connections = FindChild(*scene.m_rootRecord, "Connections");
        // A document without connections is valid; its objects simply stay unlinked.
        if (connections == nullptr)
            return true;
        // Saves early regrowth and is no limit. The vector may still move here, since no pointer
        // to an element has been taken yet.
        scene.m_connections.reserve(1024);
        for (const Record* c = connections->firstChild; c != nullptr; c = c->next)
        {
            const Property* kind = c->GetProperty(0);
            const Property* child = c->GetProperty(1);
            const Property* parent = c->GetProperty(2);
            // The kind must be a string and both ids 64-bit integers. A single malformed
            // connection refuses the whole file.
            if (!HasType(kind, 'S') || !HasType(child, 'L') || !HasType(parent, 'L'))
                return Fail("Invalid connection");
            Connection connection;
            connection.child = child->value.ToU64();
            connection.parent = parent->value.ToU64();
            // "OO" joins two objects, while "OP" joins an object to a named property of its parent
            // and so needs a fourth value holding that name. Other kinds refuse the file.
            if (kind->value.Equals("OO"))
                connection.kind = 0;
            else if (kind->value.Equals("OP"))
            {
                const Property* property = c->GetProperty(3);
                if (property == nullptr)
                    return Fail("Invalid connection");
                connection.kind = 1;
                connection.property = property->value;
            }
            else
                return Fail("Not supported");
            scene.m_connections.push_back(connection);
        }
        return true;
    }

    // An absent child counts as success and leaves from and to as they were. False is returned
    // just for a child that is present but does not hold two 64-bit integers.
    static bool ReadTimes(const Record& take, const char* name, double& from, double& to)
    {
        const Record* times = FindChild(take, name);
        if (times == nullptr)
            return true;
        const Property* a = times->GetProperty(0);
        const Property* b = times->GetProperty(1);
        if (!HasType(a, 'L') || !HasType(b, 'L'))
            return false;
        // The file stores times as integer ticks; the take keeps them in seconds.
        from = TicksToSeconds(a->value.ToI64());
        to = TicksToSeconds(b->value.ToI64());
        return true;
    }

    bool ParseTakes()
    {
        const Record* takes = FindChild(*scene.m_rootRecord, "Takes");
        if (takes == nullptr)
            return true;
        for (const Record* t = takes->firstChild; t != nullptr; t = t->next)
        {
            // "Takes" can hold children of other names, which are passed over without an error.
            if (!t->name.Equals("Take"))
                continue;
            Take take;
            if (!HasType(t->firstProperty, 'S'))
                return Fail("Invalid name in take");
            take.name = t->firstProperty->value;
            // The file name is optional, but if the record is there its value must be a string.
            if (const Record* file = FindChild(*t, "FileName"))
            {
                if (!HasType(file->firstProperty, 'S'))
                    return Fail("Invalid filename in take");
                take.fileName = file->firstProperty->value;
            }
            if (!ReadTimes(*t, "LocalTime", take.localTimeFrom, take.localTimeTo))
                return Fail("Invalid local time in take");
            if (!ReadTimes(*t, "ReferenceTime", take.referenceTimeFrom, take.referenceTimeTo))
                return Fail("Invalid reference time in take");
            scene.m_takes.push_back(take);
        }
        return true;
    }

    // Makes the material and overlays the colours and factors found in Properties70 on its
    // defaults. Unlike FindPropertyRecord, the loop runs to the end, so the last of several
    // properties with the same name wins.
    bool ParseMaterial(const Record& record, uint64_t id, SceneObject*& out)
    {
        Material* material = Make<Material>(record, id);
        out = material;
        const Record* properties = FindChild(record, "Properties70");
        if (properties == nullptr)
            return true;
        struct ColorField
        {
            const char* name;
            Color Material::*field;
        };
        // Pairs a property name with the member it fills. A new colour needs a row here and a
        // field in Material, with no change to the loop below.
        static const ColorField colors[] = {{"DiffuseColor", &Material::diffuseColor},
                                            {"SpecularColor", &Material::specularColor},
                                            {"ReflectionColor", &Material::reflectionColor},
                                            {"AmbientColor", &Material::ambientColor},
                                            {"EmissiveColor", &Material::emissiveColor}};
        struct FactorField
        {
            const char* name;
            double Material::*field;
        };
        static const FactorField factors[] = {
            {"Shininess", &Material::shininess},           {"ShininessExponent", &Material::shininessExponent},
            {"ReflectionFactor", &Material::reflectionFactor}, {"BumpFactor", &Material::bumpFactor},
            {"AmbientFactor", &Material::ambientFactor},   {"DiffuseFactor", &Material::diffuseFactor},
            {"SpecularFactor", &Material::specularFactor}, {"EmissiveFactor", &Material::emissiveFactor}};
        for (const Record* p = properties->firstChild; p != nullptr; p = p->next)
        {
            if (!p->name.Equals("P") || p->firstProperty == nullptr)
                continue;
            // Values begin at property 4, so a colour takes properties 4 to 6 and a factor takes
            // property 4 alone.
            for (const ColorField& c : colors)
                if (p->firstProperty->value.Equals(c.name))
                {
                    const Property* r = p->GetProperty(4);
                    const Property* g = p->GetProperty(5);
                    const Property* b = p->GetProperty(6);
                    // A record with too few values leaves the colour as it was.
                    if (r != nullptr && g != nullptr && b != nullptr)
                        material->*c.field = {float(r->value.ToDouble()), float(g->value.ToDouble()),
                                              float(b->value.ToDouble())};
                }
            for (const FactorField& f : factors)
                if (p->firstProperty->value.Equals(f.name))
                    if (const Property* v = p->GetProperty(4))
                        material->*f.field = v->value.ToDouble();
        }
        return true;
    }

    // Gives an empty view both when the child is absent and when it has no property, so callers
    // can store the result without testing it.
    static ByteView ValueOf(const Record& record, const char* child)
    {
        const Property* property = FirstProperty(FindChild(record, child));
        return property != nullptr ? property->value : ByteView{};
    }

    bool ParseCluster(const Record& record, uint64_t id, SceneObject*& out)
    {
        Cluster* cluster = Make<Cluster>(record, id);
        // Handed out before the matrices are read, so that on a failure ParseObjects still
        // receives the object and can register it for destruction.
        out = cluster;
        // Both matrices are optional and keep their defaults when absent, but one that is present
        // and unreadable refuses the file.
        if (const Property* link = FirstProperty(FindChild(record, "TransformLink")))
            if (!ReadRawArray(*link, &cluster->transformLink, sizeof(Matrix4)))
                return Fail("Failed to parse TransformLink");
        if (const Property* transform = FirstProperty(FindChild(record, "Transform")))
            if (!ReadRawArray(*transform, &cluster->transform, sizeof(Matrix4)))
                return Fail("Failed to parse Transform");
        return true;
    }

    // Reads key times and key values into two parallel arrays, where times[i] belongs to
    // values[i]. GetLocalTransform relies on that pairing.
    bool ParseAnimationCurve(const Record& record, uint64_t id, SceneObject*& out)
    {
        AnimationCurve* curve = Make<AnimationCurve>(record, id);
        out = curve;
        if (const Property* times = FirstProperty(FindChild(record, "KeyTime")))
        {
            // Times must be an array of 64-bit integers, in binary and text files alike.
            if (times->type != 'l' || !ReadArrayOf(*times, curve->times))
                return Fail("Invalid animation curve");
        }
        if (const Property* values = FirstProperty(FindChild(record, "KeyValueFloat")))
        {
            // The type letter is checked for binary values alone; values from a text file are
            // accepted under another letter and converted while reading.
            if ((values->value.binary && values->type != 'f') || !ReadArrayOf(*values, curve->values))
                return Fail("Invalid animation curve");
        }
        // Lacking both arrays gives an empty curve, which is accepted. Having keys in one and none
        // in the other is refused here.
        if (curve->times.size() != curve->values.size())
            return Fail("Invalid animation curve");
        return true;
    }

    // Count elements through GetValues, the count checked against the stored bytes first.
    template <typename T> static bool ReadArrayOf(const Property& property, std::vector<T>& values)
    {
        const int count = property.GetCount();
        // Size in bytes of a stored element: 4 for 'f' and 'i', otherwise 8. A binary array must
        // match sizeof(T), so reading 8-byte elements into a vector of float is refused instead of
        // misread.
        const size_t width = property.type == 'f' || property.type == 'i' ? 4 : 8;
        // The count comes from the file, so it is tested before resize; a damaged one could
        // otherwise ask for an enormous allocation. Text arrays skip both checks.
        if (property.value.binary && (width != sizeof(T) || !PlausibleArrayCount(property)))
            return false;
        // A negative count is treated as zero, since converting it to size_t would give a huge
        // size.
        values.resize(size_t(std::max(count, 0)));
        // An empty array is a success and skips GetValues, as there is no storage to read into.
        return values.empty() || property.GetValues(values.data(), values.size() * sizeof(T));
    }

    // Slots 0, 1 and 2 are X, Y and Z, the same order Link uses for curves. GetLocalTransform
    // falls back on these values for an axis that has no curve linked.
    void ParseCurveNodeDefaults(AnimationCurveNode& node)
    {
        static const char* const names[3] = {"d|X", "d|Y", "d|Z"};
        for (int slot = 0; slot < 3; ++slot)
            if (const Record* p = FindPropertyRecord(node, names[slot]))
                if (const Property* v = p->GetProperty(4))
                    node.defaultValues[slot] = float(v->value.ToDouble());
    }

    // Records media whose bytes are stored in the file itself. A video lacking its name, its raw
    // content or its file name is skipped without an error, since media may also live outside the
    // file.
    void AddEmbeddedMedia(const Record& record)
    {
        const Property* mediaName = record.GetProperty(1);
        const Property* content = FirstProperty(FindChild(record, "Content"));
        const Property* fileName = FirstProperty(FindChild(record, "Filename"));
        if (!HasType(mediaName, 'S') || !HasType(content, 'R') || !HasType(fileName, 'S'))
            return;
        scene.m_media.push_back({fileName->value, content->value, mediaName->value});
    }

    // Makes the object for one record. True with out left null means the record yields no object
    // for the caller to register; false means the load must stop, and out may then still hold an
    // object that needs registering.
    bool MakeObject(const Record& record, uint64_t id, std::vector<GeometryJob>& jobs, SceneObject*& out)
    {
        out = nullptr;
        // For geometry the last property tells a mesh from a shape, so the list is walked to its
        // end.
        const Property* last = record.firstProperty;
        while (last != nullptr && last->next != nullptr)
            last = last->next;
        // Despite its name this is the property at index 2, behind the id and the object name. It
        // holds the subtype of deformers and models.
        const Property* second = record.GetProperty(2);
        const ByteView& name = record.name;
        if (name.Equals("Geometry"))
        {
            // Skipping geometry drops blend shape targets as well, because they are also
            // "Geometry" records.
            if ((flags & uint32_t(LoadFlags::SkipGeometry)) != 0 || last == nullptr)
                return true;
            if (last->value.Equals("Mesh"))
            {
                Geometry* geometry = Make<Geometry>(record, id);
                scene.m_allObjects.push_back(geometry); // destroyed with the scene even if a job fails
                // Parsing is put off so that geometries can be handled in parallel. out stays null
                // on this path: the geometry is already in m_allObjects, and its entry is filled
                // in once the job has succeeded.
                GeometryJob job;
                job.record = &record;
                job.triangulate = (flags & uint32_t(LoadFlags::Triangulate)) != 0;
                job.geometry = geometry;
                job.id = id;
                jobs.push_back(job);
            }
            else if (last->value.Equals("Shape"))
                out = Make<Shape>(record, id);
            return true;
        }
        if (name.Equals("Material"))
            return ParseMaterial(record, id, out);
        if (name.Equals("AnimationStack"))
        {
            AnimationStack* stack = Make<AnimationStack>(record, id);
            scene.m_animationStacks.push_back(stack);
            out = stack;
            return true;
        }
        if (name.Equals("AnimationLayer"))
        {
            out = Make<AnimationLayer>(record, id);
            return true;
        }
        if (name.Equals("AnimationCurve"))
            return ParseAnimationCurve(record, id, out);
        if (name.Equals("AnimationCurveNode"))
        {
            AnimationCurveNode* node = Make<AnimationCurveNode>(record, id);
            ParseCurveNodeDefaults(*node);
            out = node;
            return true;
        }
        if (name.Equals("Deformer"))
        {
            // A deformer without a subtype is ignored rather than refused.
            if (second == nullptr)
                return true;
            if (second->value.Equals("Cluster"))
                return ParseCluster(record, id, out);
            // Skins and clusters are made whatever the flags say; SkipBlendShapes holds back blend
            // shapes and their channels, so connections to those find no object and Link passes
            // them by.
            if (second->value.Equals("Skin"))
                out = Make<Skin>(record, id);
            else if ((flags & uint32_t(LoadFlags::SkipBlendShapes)) == 0 && second->value.Equals("BlendShape"))
                out = Make<BlendShape>(record, id);
            else if ((flags & uint32_t(LoadFlags::SkipBlendShapes)) == 0 && second->value.Equals("BlendShapeChannel"))
                out = Make<BlendShapeChannel>(record, id);
            return true;
        }
        if (name.Equals("NodeAttribute"))
        {
            NodeAttribute* attribute = Make<NodeAttribute>(record, id);
            attribute->attributeType = ValueOf(record, "TypeFlags");
            out = attribute;
            return true;
        }
        if (name.Equals("Model"))
        {
            if (second == nullptr)
                return true;
            if (second->value.Equals("Mesh"))
            {
                Mesh* mesh = Make<Mesh>(record, id);
                scene.m_meshes.push_back(mesh);
                out = mesh;
            }
            else if (second->value.Equals("LimbNode"))
                out = Make<LimbNode>(record, id);
            else
                out = Make<NullNode>(record, id);
            // Each branch above has set out, so it is not null here. The mark lets Link recognise
            // a parent that a curve node can animate.
            out->isNode = true;
            return true;
        }
        if (name.Equals("Texture"))
        {
            Texture* texture = Make<Texture>(record, id);
            texture->fileName = ValueOf(record, "FileName");
            texture->mediaName = ValueOf(record, "Media");
            texture->relativeFileName = ValueOf(record, "RelativeFilename");
            out = texture;
            return true;
        }
        if (name.Equals("Video"))
        {
            // Videos become media entries instead of scene objects, so a connection that names one
            // is skipped by Link. Textures reach the bytes through the media name.
            AddEmbeddedMedia(record);
            return true;
        }
        if (name.Equals("Pose"))
        {
            Pose* pose = Make<Pose>(record, id);
            // Takes the matrix and node id from the first "PoseNode". The id stays raw text or
            // bytes for now, because the object it names may not have been made yet; ParseObjects
            // resolves it later.
            if (const Record* node = FindChild(record, "PoseNode"))
            {
                if (const Property* matrix = FirstProperty(FindChild(*node, "Matrix")))
                    ReadRawArray(*matrix, &pose->matrix, sizeof(Matrix4));
                pose->nodeId = ValueOf(*node, "Node");
            }
            out = pose;
            return true;
        }
        // Record names not handled above are accepted and produce nothing, so a file with other
        // kinds of objects still loads.
        return true;
    }

    // Stores one connection as typed pointers on the objects at its ends. It returns false for
    // contradictions, such as two geometries on one mesh; pairs of kinds it does not handle are
    // ignored.
    bool Link(const Connection& connection)
    {
        SceneObject* parent = scene.FindObject(connection.parent);
        SceneObject* child = scene.FindObject(connection.child);
        // An end without an object is normal: its record may have been skipped by a flag, be of an
        // unhandled kind, or be a video.
        if (parent == nullptr || child == nullptr)
            return true;
        const ObjectKind childKind = child->GetKind();
        if (childKind == ObjectKind::NodeAttribute)
        {
            // A parent can carry a single attribute, and a second one refuses the file even if it
            // is the same object again.
            if (parent->nodeAttribute != nullptr)
                return Fail("Invalid node attribute");
            parent->nodeAttribute = static_cast<NodeAttribute*>(child);
        }
        else if (childKind == ObjectKind::AnimationCurveNode && parent->isNode)
        {
            auto* node = static_cast<AnimationCurveNode*>(child);
            // Records which node and which of its properties the curve node drives.
            // AnimationLayer::GetCurveNode searches by exactly this pair.
            node->bone = parent;
            node->boneProperty = connection.property;
        }
        // The casts below are static, so each one must stay behind a check of the matching kind.
        switch (parent->GetKind())
        {
        case ObjectKind::Geometry:
            if (childKind == ObjectKind::Skin)
                static_cast<Geometry*>(parent)->skin = static_cast<Skin*>(child);
            else if (childKind == ObjectKind::BlendShape)
                static_cast<Geometry*>(parent)->blendShape = static_cast<BlendShape*>(child);
            break;
        case ObjectKind::Material:
            if (childKind == ObjectKind::Texture)
            {
                // The position in this table is the index into Material::textures, so its order
                // must agree with the texture slot constants.
                static const char* const slots[TEXTURE_SLOT_COUNT] = {"DiffuseColor",      "NormalMap",
                                                                      "SpecularColor",     "ShininessExponent",
                                                                      "AmbientColor",      "EmissiveColor",
                                                                      "ReflectionFactor"};
                auto* material = static_cast<Material*>(parent);
                // The first texture connected to a slot keeps it; later ones for the same slot are
                // dropped without an error.
                for (int s = 0; s < TEXTURE_SLOT_COUNT; ++s)
                    if (connection.property.Equals(slots[s]) && material->textures[s] == nullptr)
                        material->textures[s] = static_cast<Texture*>(child);
            }
            break;
        case ObjectKind::Mesh:
            if (childKind == ObjectKind::Geometry)
            {
                auto* mesh = static_cast<Mesh*>(parent);
                if (mesh->geometry != nullptr)
                    return Fail("Invalid mesh");
                mesh->geometry = static_cast<Geometry*>(child);
            }
            else if (childKind == ObjectKind::Material)
                static_cast<Mesh*>(parent)->materials.push_back(static_cast<Material*>(child));
            break;
        case ObjectKind::Cluster:
            if (childKind == ObjectKind::LimbNode || childKind == ObjectKind::Mesh || childKind == ObjectKind::NullNode)
            {
                auto* cluster = static_cast<Cluster*>(parent);
                // Repeating the same link is harmless and accepted, while a second, different node
                // is refused, because a cluster follows one node.
                if (cluster->link != nullptr && cluster->link != child)
                    return Fail("Invalid cluster");
                cluster->link = child;
            }
            break;
        case ObjectKind::Skin:
            if (childKind == ObjectKind::Cluster)
            {
                auto* cluster = static_cast<Cluster*>(child);
                // A cluster belongs to one skin. PostprocessCluster starts from this back pointer
                // to find the geometry, so a second owner would make that path ambiguous.
                if (cluster->skin != nullptr)
                    return Fail("Invalid cluster");
                cluster->skin = static_cast<Skin*>(parent);
                static_cast<Skin*>(parent)->clusters.push_back(cluster);
            }
            break;
        case ObjectKind::BlendShape:
            if (childKind == ObjectKind::BlendShapeChannel)
            {
                auto* channel = static_cast<BlendShapeChannel*>(child);
                // As with clusters, a channel has one owner, and PostprocessChannel finds its
                // geometry through it.
                if (channel->blendShape != nullptr)
                    return Fail("Invalid blend shape");
                channel->blendShape = static_cast<BlendShape*>(parent);
                static_cast<BlendShape*>(parent)->channels.push_back(channel);
            }
            break;
        case ObjectKind::BlendShapeChannel:
            if (childKind == ObjectKind::Shape)
                static_cast<BlendShapeChannel*>(parent)->shapes.push_back(static_cast<Shape*>(child));
            break;
        case ObjectKind::AnimationLayer:
            if (childKind == ObjectKind::AnimationCurveNode)
                static_cast<AnimationLayer*>(parent)->curveNodes.push_back(static_cast<AnimationCurveNode*>(child));
            break;
        case ObjectKind::AnimationCurveNode:
            if (childKind == ObjectKind::AnimationCurve)
            {
                char property[128];
                connection.property.CopyText(property, sizeof(property));
                // Stays -1 for a property other than the three axes, and the curve is then not
                // attached.
                int slot = -1;
                if (std::strcmp(property, "d|X") == 0)
                    slot = 0;
                else if (std::strcmp(property, "d|Y") == 0)
                    slot = 1;
                else if (std::strcmp(property, "d|Z") == 0)
                    slot = 2;
                // The address of the connection is kept beside the curve, so m_connections must
                // not grow or be reordered after linking. That holds because Link is called with
                // references to the vector's own elements, after the last push_back.
                if (slot >= 0)
                    static_cast<AnimationCurveNode*>(parent)->curves[slot] = {static_cast<AnimationCurve*>(child),
                                                                              &connection};
            }
            break;
        default:
            break;
        }
        return true;
    }

    // Translates a cluster's weights from file vertices to the geometry's new vertices. It needs
    // the finished geometry and the links to be in place; a cluster without a skin, or a skin
    // without a geometry, fails the load.
    bool PostprocessCluster(Cluster& cluster)
    {
        if (cluster.skin == nullptr)
            return false;
        const auto* geometry = static_cast<const Geometry*>(FindOwner(*cluster.skin, ObjectKind::Geometry));
        if (geometry == nullptr)
            return false;
        // The scratch vectors are shared through the arena to spare allocations, and
        // PostprocessShape uses the integer one too. They still hold the previous user's data,
        // hence the clear, and nothing in them may be relied on after this call.
        std::vector<int>& indexes = scene.m_arena.scratchInts;
        std::vector<double>& weights = scene.m_arena.scratchDoubles;
        indexes.clear();
        weights.clear();
        if (const Property* p = FirstProperty(FindChild(*cluster.record, "Indexes")))
            if (!ReadArray(*p, indexes))
                return false;
        if (const Property* p = FirstProperty(FindChild(*cluster.record, "Weights")))
            if (!ReadArray(*p, weights))
                return false;
        // Weight i belongs to index i, so unequal lengths cannot be paired. Both arrays being
        // absent passes and leaves the cluster empty.
        if (indexes.size() != weights.size())
            return false;
        cluster.indices.reserve(indexes.size());
        cluster.weights.reserve(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i)
        {
            // An index that names no file vertex has nothing to weigh.
            if (indexes[i] < 0 || size_t(indexes[i]) >= geometry->toNewVertices.size())
                continue;
            const VertexLink& head = geometry->toNewVertices[size_t(indexes[i])];
            // -1 in the head marks a file vertex with no new vertex, so there is nothing to attach
            // the weight to.
            if (head.index == -1)
                continue;
            // One file vertex can be split into several new ones, chained from the head, and each
            // receives the full weight. If file vertex 2 with weight 0.5 became 5 and 9, the pairs
            // (5, 0.5) and (9, 0.5) are added.
            for (const VertexLink* link = &head; link != nullptr; link = link->next.get())
            {
                cluster.indices.push_back(link->index);
                cluster.weights.push_back(weights[i]);
            }
        }
        return true;
    }

    // The file stores a shape sparsely, as offsets for some file vertices. This expands it to
    // complete vertex and normal arrays that run parallel to those of the base geometry.
    bool PostprocessShape(Shape& shape, const Geometry& geometry)
    {
        const Record* vertices = FindChild(*shape.record, "Vertices");
        const Record* normals = FindChild(*shape.record, "Normals");
        const Record* indexes = FindChild(*shape.record, "Indexes");
        if (FirstProperty(vertices) == nullptr || FirstProperty(indexes) == nullptr)
            return false;
        // Positions and normals use separate scratch vectors because both must be alive together
        // in the loop below.
        std::vector<Vec3>& vertexOffsets = scene.m_arena.scratchVectors[0];
        std::vector<Vec3>& normalOffsets = scene.m_arena.scratchVectors[1];
        std::vector<int>& indices = scene.m_arena.scratchInts;
        vertexOffsets.clear();
        normalOffsets.clear();
        indices.clear();
        if (!ReadVectorArray(*vertices->firstProperty, vertexOffsets, scene.m_arena.scratchFloats) ||
            (FirstProperty(normals) != nullptr &&
             !ReadVectorArray(*normals->firstProperty, normalOffsets, scene.m_arena.scratchFloats)) ||
            !ReadArray(*indexes->firstProperty, indices))
            return true;
        // The normals' offsets are optional (Maya writes shapes without them): the shape's
        // normals are then the base geometry's.
        if (vertexOffsets.size() != indices.size() || (FirstProperty(normals) != nullptr && normalOffsets.size() != indices.size()))
            return false;
        // Starting from copies of the base leaves untouched vertices at their base position. A
        // base x of 1.0 with an offset of 0.25 ends as 1.25, an absolute value and no longer an
        // offset.
        shape.vertices = geometry.vertices;
        shape.normals = geometry.normals;
        for (size_t i = 0; i < indices.size(); ++i)
        {
            if (indices[i] < 0 || size_t(indices[i]) >= geometry.toNewVertices.size())
                continue;
            const VertexLink& head = geometry.toNewVertices[size_t(indices[i])];
            if (head.index == -1)
                continue;
            // The offset goes to each new vertex split from this file vertex; moving just one of
            // them would tear the surface open along the split.
            for (const VertexLink* link = &head; link != nullptr; link = link->next.get())
            {
                const size_t at = size_t(link->index);
                if (at < shape.vertices.size())
                {
                    shape.vertices[at].x += vertexOffsets[i].x;
                    shape.vertices[at].y += vertexOffsets[i].y;
                    shape.vertices[at].z += vertexOffsets[i].z;
                }
                // Tested apart from the positions, because the geometry may have no normals and
                // the shape may bring no normal offsets.
                if (at < shape.normals.size() && !normalOffsets.empty())
                {
                    shape.normals[at].x += normalOffsets[i].x;
                    shape.normals[at].y += normalOffsets[i].y;
                    shape.normals[at].z += normalOffsets[i].z;
                }
            }
        }
        return true;
    }

    // Reads a channel's weights and expands the shapes that Link attached to it. The geometry is
    // reached through the blend shape, so a channel without one, or a blend shape without a
    // geometry, fails the load.
    bool PostprocessChannel(BlendShapeChannel& channel)
    {
        if (channel.blendShape == nullptr)
            return false;
        const auto* geometry = static_cast<const Geometry*>(FindOwner(*channel.blendShape, ObjectKind::Geometry));
        if (geometry == nullptr)
            return false;
        if (const Property* p = FirstProperty(FindChild(*channel.record, "DeformPercent")))
        {
            // Text is parsed as a number. In a binary file the percentage may be a double or a
            // 4-byte float, and another type is refused.
            if (!p->value.binary)
                channel.deformPercent = p->value.ToDouble();
            else if (p->type == 'D')
                channel.deformPercent = p->value.ToDouble();
            else if (p->type == 'F' && p->value.Size() == 4)
            {
                float value;
                // Copied byte by byte, since a value inside the file's data need not be aligned
                // for a float.
                std::memcpy(&value, p->value.begin, 4);
                channel.deformPercent = double(value);
            }
            else
                return false;
        }
        if (const Property* p = FirstProperty(FindChild(*channel.record, "FullWeights")))
            if (!ReadArray(*p, channel.fullWeights))
                return false;
        for (Shape* shape : channel.shapes)
            if (!PostprocessShape(*shape, *geometry))
                return false;
        return true;
    }

    // Works in fixed stages: index the records, make the objects, parse the geometries, link, then
    // post-process. Each stage needs the results of those before it.
    bool ParseObjects(JobRunner runner, void* user)
    {
        const Record* objects = FindChild(*scene.m_rootRecord, "Objects");
        if (objects == nullptr)
            return true;
        // The document has no record for the root, so one is made with id 0, the id that top-level
        // objects name as their parent. Its entry is added first, which lets connections to 0
        // resolve like others.
        RootObject* root = scene.m_arena.Make<RootObject>(scene, *scene.m_rootRecord, 0);
        std::strcpy(root->name, "RootNode");
        root->isNode = true;
        scene.m_rootObject = root;
        scene.m_allObjects.push_back(root);
        scene.AddEntry(0, scene.m_rootRecord)->object = root;

        for (const Record* r = objects->firstChild; r != nullptr; r = r->next)
        {
            // An object without a 64-bit id could not be connected or looked up, so it refuses the
            // file.
            if (!HasType(r->firstProperty, 'L'))
                return Fail("Invalid");
            Scene::Entry* entry = scene.AddEntry(r->firstProperty->value.ToU64(), r);
            // AddEntry returns the existing entry for an id already seen, without changing it.
            // This assignment makes the last record win: with two records of id 7, one entry
            // remains and points to the second.
            entry->record = r;
        }
        std::vector<GeometryJob> jobs;
        std::vector<std::pair<uint64_t, SceneObject*>> made;
        for (auto& [id, entry] : scene.m_entries)
        {
            // The root is already made; without this test the document's root record would be run
            // through MakeObject.
            if (id == 0 && entry.object == root)
                continue;
            SceneObject* object = nullptr;
            if (!MakeObject(*entry.record, id, jobs, object))
            {
                // A half-read object still has to be destroyed with the scene, so it is registered
                // before giving up.
                if (object != nullptr)
                    scene.m_allObjects.push_back(object);
                return false;
            }
            if (object != nullptr)
            {
                entry.object = object;
                scene.m_allObjects.push_back(object);
            }
        }

        // The runner gets the jobs as a plain array with element size and count, which is why it
        // starts after the last push_back. It must return only when the jobs are finished, because
        // their results are read right below.
        if (runner != nullptr)
            runner(&RunJob, user, jobs.data(), sizeof(GeometryJob), jobs.size());
        else
            for (GeometryJob& job : jobs)
                RunJob(&job);
        // Failures are looked at in job order, not in the order in which threads finished, so the
        // same file reports the same reason on each load. A geometry becomes findable by id from
        // here on, in time for Link.
        for (GeometryJob& job : jobs)
        {
            if (job.failed)
                return Fail(job.reason);
            scene.FindEntry(job.id)->object = job.geometry;
        }

        // Connections can name objects in whatever order the file has them, so linking waits until
        // all of them exist.
        for (const Connection& connection : scene.m_connections)
            if (!Link(connection))
                return false;

        // Without geometries the cluster and channel steps would find no owner and fail the load.
        // Poses are left unresolved in this case too.
        if ((flags & uint32_t(LoadFlags::SkipGeometry)) != 0)
            return true;
        for (auto& [id, entry] : scene.m_entries)
        {
            SceneObject* object = entry.object;
            if (object == nullptr)
                continue;
            switch (object->GetKind())
            {
            case ObjectKind::Cluster:
                if (!PostprocessCluster(*static_cast<Cluster*>(object)))
                    return Fail("Failed to postprocess cluster");
                break;
            case ObjectKind::BlendShapeChannel:
                if (!PostprocessChannel(*static_cast<BlendShapeChannel*>(object)))
                    return Fail("Failed to postprocess blend shape channel");
                break;
            case ObjectKind::Pose:
            {
                auto* pose = static_cast<Pose*>(object);
                // The node is null if the id names no object. Only a mesh gets a pointer back to
                // its pose, and the last pose naming that mesh wins.
                pose->node = scene.FindObject(pose->nodeId.ToU64());
                if (pose->node != nullptr && pose->node->GetKind() == ObjectKind::Mesh)
                    static_cast<Mesh*>(pose->node)->pose = pose;
                break;
            }
            default:
                break;
            }
        }
        return true;
    }

    // Cannot fail: absent settings keep their defaults, and unknown names are ignored.
    void ParseSettings()
    {
        const Record* global = FindChild(*scene.m_rootRecord, "GlobalSettings");
        const Record* properties = global != nullptr ? FindChild(*global, "Properties70") : nullptr;
        if (properties == nullptr)
            return;
        Settings& s = scene.m_settings;
        struct IntField
        {
            const char* name;
            int Settings::*field;
        };
        static const IntField ints[] = {{"UpAxis", &Settings::UpAxis},
                                        {"UpAxisSign", &Settings::UpAxisSign},
                                        {"FrontAxis", &Settings::FrontAxis},
                                        {"FrontAxisSign", &Settings::FrontAxisSign},
                                        {"CoordAxis", &Settings::CoordAxis},
                                        {"CoordAxisSign", &Settings::CoordAxisSign},
                                        {"OriginalUpAxis", &Settings::OriginalUpAxis},
                                        {"OriginalUpAxisSign", &Settings::OriginalUpAxisSign},
                                        {"TimeMode", &Settings::TimeMode}};
        struct FloatField
        {
            const char* name;
            float Settings::*field;
        };
        static const FloatField floats[] = {{"UnitScaleFactor", &Settings::UnitScaleFactor},
                                            {"OriginalUnitScaleFactor", &Settings::OriginalUnitScaleFactor},
                                            {"CustomFrameRate", &Settings::CustomFrameRate}};
        for (const Record* p = properties->firstChild; p != nullptr; p = p->next)
        {
            if (p->firstProperty == nullptr)
                continue;
            const ByteView& name = p->firstProperty->value;
            // A property without a value at index 4 leaves its setting alone.
            if (const Property* value = p->GetProperty(4))
            {
                for (const IntField& f : ints)
                    if (name.Equals(f.name))
                        s.*f.field = value->value.ToInt();
                for (const FloatField& f : floats)
                    if (name.Equals(f.name))
                        s.*f.field = float(value->value.ToDouble());
                if (name.Equals("TimeSpanStart"))
                    s.TimeSpanStart = TicksToSeconds(int64_t(value->value.ToU64()));
                if (name.Equals("TimeSpanStop"))
                    s.TimeSpanStop = TicksToSeconds(int64_t(value->value.ToU64()));
            }
            // Recomputed after each property because TimeMode and CustomFrameRate can come in
            // either order. With mode 14 read first and a custom rate of 12 after it, the second
            // pass corrects the rate to 12.
            scene.m_frameRate = FrameRateOf(s.TimeMode, s.CustomFrameRate);
        }
    }
};

// Keeps the address of the source record, which later lookups read on demand, so the record must
// live as long as the object. The name is taken from the second property, if there is one.
SceneObject::SceneObject(Scene& owner, const Record& source, uint64_t objectId)
    : id(objectId), record(&source), scene(&owner)
{
    if (const Property* second = source.GetProperty(1))
        second->value.CopyText(name, sizeof(name));
}

// The objects lie in the arena, so their destructors are called by hand and their memory is not
// deleted one by one.
Scene::~Scene()
{
    for (SceneObject* object : m_allObjects)
        object->~SceneObject();
}

// Requires a scene made with new, as Load does. The objects obtained from the scene are gone once
// this returns.
void Scene::Destroy()
{
    delete this;
}

// The map holds positions in m_entries rather than addresses, so it survives the vector's growth.
// The returned pointer does not: it is good until the next AddEntry.
Scene::Entry* Scene::FindEntry(uint64_t id)
{
    const auto found = m_entryIndex.find(id);
    return found == m_entryIndex.end() ? nullptr : &m_entries[found->second].second;
}

Scene::Entry* Scene::AddEntry(uint64_t id, const Record* record)
{
    // For a known id the record argument is ignored; a caller that wants to replace the record
    // must do so itself.
    if (Entry* entry = FindEntry(id))
        return entry;
    // The size is taken before push_back, which makes it the position of the new entry.
    m_entryIndex.emplace(id, m_entries.size());
    m_entries.push_back({id, Entry{record, nullptr}});
    return &m_entries.back().second;
}

// Null has two causes that callers cannot tell apart here: an unknown id, or a record for which no
// object was made.
SceneObject* Scene::FindObject(uint64_t id)
{
    Entry* entry = FindEntry(id);
    return entry != nullptr ? entry->object : nullptr;
}

// Returns the first take of that name. The pointer leads into the scene and ends with it.
const Take* Scene::GetTake(const char* name) const
{
    for (const Take& take : m_takes)
        if (take.name.Equals(name))
            return &take;
    return nullptr;
}

namespace
{

// The refusal of a file of an older version, naming it ("6.1 (6100)").
const char* VersionRefusal(uint32_t version)
{
    // LastError keeps a pointer to this text after the function returns, so it cannot be an
    // ordinary local. The next refusal on the same thread overwrites it.
    thread_local char text[160];
    // For 6100 the major number is 6100 / 1000 = 6, and the minor is 6100 / 100 = 61, then 61 % 10
    // = 1.
    std::snprintf(text, sizeof text,
                  "Unsupported FBX file format version. Minimum supported version is 6.2; the file's is %u.%u (%u)",
                  version / 1000, version / 100 % 10, version);
    return text;
}

// The version a text file's header states (FBXHeaderExtension's "FBXVersion: 6100"), or 0
// when it states none. The header comes first: only its first 64 KiB are looked at.
uint32_t TextVersion(const uint8_t* bytes, size_t length)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes), std::min<size_t>(length, 65536));
    const size_t key = text.find("FBXVersion:");
    if (key == std::string_view::npos)
        return 0;
    // 11 is the length of "FBXVersion:", so the search for digits starts right after the colon.
    size_t at = key + 11;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    uint32_t version = 0;
    // Parsing is bounded by the end of the view. Text that is not a number, or a number too large
    // for 32 bits, sets the error and is reported below as 0, the same as no version.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), version);
    return error == std::errc() && end > text.data() + at ? version : 0;
}

} // namespace

// Returns a scene the caller must release with Destroy, or null with the reason in LastError. The
// input is copied, so the caller may free it after the call.
Scene* Load(const uint8_t* data, int32_t size, uint32_t flags, JobRunner runner, void* user)
{
    // Null data is accepted together with size 0; that case goes on to the text reader.
    if (size < 0 || (data == nullptr && size > 0))
    {
        LastError = "Reading past the end";
        return nullptr;
    }
    Scene* scene = new Scene();
    // One NUL past the copy: a text number at the very end of the data stops there.
    scene->m_file.assign(data, data + size);
    scene->m_file.push_back(0);
    // Taken after the push_back, which may have moved the buffer.
    const uint8_t* bytes = scene->m_file.data();
    // Excludes the added NUL, so the readers see the length of the data as it was given.
    const size_t length = size_t(size);
    const bool binary = length >= 18 && std::memcmp(bytes, BINARY_MAGIC, 18) == 0;
    if (binary)
    {
        // The header's byte after 0x1A says the byte order: 0 little-endian, 1 big-endian, in
        // which every number of the file, the version first, is written the other way round.
        // Another value is a damaged header (a transfer that turned its NULs into blanks), which
        // the record reader describes.
        if (length >= 27 && bytes[22] == 1)
        {
            LastError = "Unsupported FBX byte order: the file is big-endian binary FBX (its header's flag); only "
                        "little-endian binary FBX is read";
            scene->Destroy();
            return nullptr;
        }
        uint32_t version = 0;
        scene->m_rootRecord = ReadBinaryDocument(bytes, length, scene->m_arena, version);
        // Tested before the root record, so that an old file is refused by its version even when
        // its records could not be read.
        if (version < 6200)
        {
            LastError = VersionRefusal(version);
            scene->Destroy();
            return nullptr;
        }
        if (scene->m_rootRecord == nullptr)
        {
            // The record reader's reason stays: a refusal names what was wrong.
            scene->Destroy();
            return nullptr;
        }
    }
    else
    {
        // Text files before 6.2 lay out their records otherwise (arrays without a count, on
        // lines that begin with a comma): refused by the version their header states, as a
        // binary file of that version is, not by the first line that does not parse.
        if (const uint32_t version = TextVersion(bytes, length); version != 0 && version < 6200)
        {
            LastError = VersionRefusal(version);
            scene->Destroy();
            return nullptr;
        }
        scene->m_rootRecord = ReadTextDocument(bytes, length, scene->m_arena);
        if (scene->m_rootRecord == nullptr)
        {
            scene->Destroy();
            return nullptr;
        }
    }
    SceneBuilder builder{*scene, flags};
    // The order matters: ParseObjects links by the connections read first. The chain stops at the
    // first failure, whose reason remains in LastError.
    if (!builder.ParseConnections() || !builder.ParseTakes() || !builder.ParseObjects(runner, user))
    {
        scene->Destroy();
        return nullptr;
    }
    builder.ParseSettings();
    return scene;
}

// Finds the n-th child of a kind, counted from 0 in connection order. A null property accepts
// connections of whatever property. The whole list is scanned on each call, so looping over n gets
// slow in large scenes.
const SceneObject* FindLinkedObject(const SceneObject& object, ObjectKind kind, const char* property, int n)
{
    Scene& scene = *object.scene;
    const uint64_t id = RecordId(object.record);
    int seen = 0;
    for (const Connection& connection : scene.m_connections)
    {
        if (connection.parent != id || connection.child == 0)
            continue;
        const SceneObject* child = scene.FindObject(connection.child);
        if (child == nullptr || child->GetKind() != kind)
            continue;
        if (property != nullptr && !connection.property.Equals(property))
            continue;
        // The counter moves on matches alone. For n = 1 the first match compares 0 and raises the
        // counter to 1, and the second match is returned. A negative n finds nothing.
        if (seen++ == n)
            return child;
    }
    return nullptr;
}

// The reverse of FindLinkedObject: the first parent of the wanted kind. Connections to id 0 are
// passed over, so the root is not returned as an owner.
const SceneObject* FindOwner(const SceneObject& object, ObjectKind kind)
{
    Scene& scene = *object.scene;
    const uint64_t id = RecordId(object.record);
    for (const Connection& connection : scene.m_connections)
    {
        if (connection.child != id || connection.parent == 0)
            continue;
        const SceneObject* parent = scene.FindObject(connection.parent);
        if (parent != nullptr && parent->GetKind() == kind)
            return parent;
    }
    return nullptr;
}

// Tells whether the node's own properties place it somewhere other than the identity. Comparison
// is exact, so the smallest deviation counts, and parents are not considered.
bool HasTransform(const SceneObject& node)
{
    struct Placement
    {
        const char* name;
        double identity;
    };
    // The identity of a scaling is 1 and that of the other placements is 0, so the value to
    // compare with is kept per name.
    static const Placement placements[] = {{"Lcl Translation", 0.0},      {"Lcl Rotation", 0.0},
                                           {"Lcl Scaling", 1.0},          {"PreRotation", 0.0},
                                           {"PostRotation", 0.0},         {"GeometricTranslation", 0.0},
                                           {"GeometricRotation", 0.0},    {"GeometricScaling", 1.0}};
    // 7.x: P: "name", "type", "label", "flags", x, y, z; 6.x: Property: "name", "type", "flags", x, y, z.
    for (const auto& [list, first] : {std::pair<const char*, int>{"Properties70", 4}, {"Properties60", 3}})
    {
        const Record* properties = FindChild(*node.record, list);
        for (const Record* p = properties != nullptr ? properties->firstChild : nullptr; p != nullptr; p = p->next)
            for (const Placement& placement : placements)
            {
                if (p->firstProperty == nullptr || !p->firstProperty->value.Equals(placement.name))
                    continue;
                // An absent component counts as identity. In the 7.x layout the three values are
                // properties 4, 5 and 6; in the 6.x layout they are 3, 4 and 5.
                for (int axis = 0; axis < 3; ++axis)
                    if (const Property* value = p->GetProperty(first + axis);
                        value != nullptr && value->value.ToDouble() != placement.identity)
                        return true;
            }
    }
    return false;
}

Matrix4 Mesh::GetGeometricMatrix() const
{
    // A mesh that states none of these properties gets an identity matrix, as the fallbacks are
    // zero offsets and a scale of 1.
    const Vec3 t = ReadVec3Property(*this, "GeometricTranslation", {0, 0, 0});
    const Vec3 r = ReadVec3Property(*this, "GeometricRotation", {0, 0, 0});
    const Vec3 s = ReadVec3Property(*this, "GeometricScaling", {1, 1, 1});
    Matrix4 m = RotationMatrix(r);
    m.m[12] = t.x, m.m[13] = t.y, m.m[14] = t.z;
    Matrix4 scale;
    scale.m[0] = double(float(s.x)), scale.m[5] = double(float(s.y)), scale.m[10] = double(float(s.z));
    // The scale is the left factor and so acts last, on the translation too: an x translation of 2
    // with an x scale of 3 puts the origin at 6.
    return Multiply(scale, m);
}

ByteView Texture::GetEmbeddedContent() const
{
    // Without a media name there is nothing to match, and the empty view is returned as the
    // result.
    if (mediaName.begin == nullptr)
        return mediaName;
    for (const EmbeddedMedia& media : scene->m_media)
        if (media.mediaName.Size() == mediaName.Size() &&
            (mediaName.Size() == 0 || std::memcmp(media.mediaName.begin, mediaName.begin, mediaName.Size()) == 0))
            return media.content;
    return ByteView{};
}

// Layers are counted in the order of their connections to the stack. An index past the last one
// gives null.
const AnimationLayer* AnimationStack::GetLayer(int index) const
{
    return static_cast<const AnimationLayer*>(FindLinkedObject(*this, ObjectKind::AnimationLayer, nullptr, index));
}

const AnimationCurveNode* AnimationLayer::GetCurveNode(const SceneObject& bone, const char* property) const
{
    // The node is compared by identity, not by name. If several curve nodes drive the same
    // property in this layer, the first one linked is returned.
    for (const AnimationCurveNode* node : curveNodes)
        if (node->bone == &bone && node->boneProperty.Equals(property))
            return node;
    return nullptr;
}

const AnimationCurveNode* AnimationLayer::GetCurveNode(int index) const
{
    return index >= 0 && size_t(index) < curveNodes.size() ? curveNodes[size_t(index)] : nullptr;
}

// Evaluates the three axes separately, each by linear interpolation between the two keys around
// the time. Before the first key and after the last, the end values hold.
Vec3 AnimationCurveNode::GetLocalTransform(double seconds) const
{
    const int64_t ticks = int64_t(seconds * TicksPerSecond);
    float result[3];
    for (int slot = 0; slot < 3; ++slot)
    {
        const AnimationCurve* curve = curves[slot].curve;
        if (curve == nullptr || curve->times.empty() || curve->values.size() != curve->times.size())
        {
            // An axis without a curve uses the node's default value, while a linked curve without
            // usable keys gives 0.
            result[slot] = curve == nullptr ? defaultValues[slot] : 0.0f;
            continue;
        }
        const std::vector<int64_t>& times = curve->times;
        // std::clamp requires a lower bound no greater than the upper one. The max keeps that true
        // even if the file's last key time is earlier than its first.
        const int64_t t = std::clamp(ticks, times.front(), std::max(times.front(), times.back()));
        // Starts at 1 so that i - 1 is a valid key, and stops at the first key at or after t.
        size_t i = 1;
        while (i < times.size() && times[i] < t)
            ++i;
        // Reached by a curve with a single key, whose value then holds for the whole time.
        if (i >= times.size())
        {
            result[slot] = curve->values.front();
            continue;
        }
        const double span = double(times[i] - times[i - 1]);
        // Two keys at the same time would divide by zero; f = 0 picks the earlier of them instead.
        const float f = span != 0.0 ? float(double(t - times[i - 1]) / span) : 0.0f;
        // With keys at ticks 100 and 200, values 10 and 20, and t = 150, f is 0.5 and the result
        // is 15.
        result[slot] = curve->values[i - 1] * (1.0f - f) + curve->values[i] * f;
    }
    return {double(result[0]), double(result[1]), double(result[2])};
}

} // namespace FBXR
