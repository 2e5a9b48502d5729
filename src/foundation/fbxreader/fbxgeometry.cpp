// FBX mesh geometry: vertices, polygons cut into triangle fans, vertex links and the layers
// (materials, UV sets, tangents, colours, normals) spread to one value per output corner.

#include <algorithm>

#include "foundation/fbxreader/fbxinternal.h"

namespace FBXR
{

namespace
{

// A polygon's last index is stored as its bitwise complement (-index - 1); complemented back,
// the lowest int gives the highest rather than an overflow.
int Decode(int value)
{
    // For a negative value ~value equals -value - 1, so -4 gives 3 and -1 gives 0. The result is
    // never negative, which lets callers cast it to size_t and test only the upper bound.
    return value < 0 ? ~value : value;
}

// Per-parse scratch, owned by the job.
struct Scratch
{
    std::vector<float> floats;
    // Holds the index list of the layer read last. ReadLayer clears it on entry, so a caller has
    // to use it up before reading the next layer.
    std::vector<int> indices;
};

// The layer's data (N components), its index list and mapping; false when unreadable.
template <typename T>
bool ReadLayer(const Record& layer, const char* dataName, const char* indexName, std::vector<T>& data,
               std::vector<int>& indices, LayerMapping& mapping, bool& mapped, Scratch& scratch)
{
    // Cleared before any return, because the buffer still holds the previous layer's list and an
    // empty list is what marks a layer as direct.
    indices.clear();
    mapped = false;
    data.clear();
    // Writers declare layers they never fill (a UV set with its mapping and no coordinates):
    // such a layer carries nothing, which is not damage. A data record without a value is.
    const Record* dataRecord = FindChild(layer, dataName);
    if (dataRecord == nullptr)
        return true;
    const Property* dataProperty = FirstProperty(dataRecord);
    if (dataProperty == nullptr)
        return false;
    // Without a mapping value, mapped stays false and the read can still succeed; SpreadLayer then
    // yields nothing for the layer.
    if (const Property* type = FirstProperty(FindChild(layer, "MappingInformationType")))
    {
        if (type->value.Equals("ByPolygonVertex"))
            mapping = LayerMapping::PerPolygonVertex;
        else if (type->value.Equals("ByPolygon"))
            mapping = LayerMapping::PerPolygon;
        else if (type->value.Equals("ByVertice") || type->value.Equals("ByVertex"))
            mapping = LayerMapping::PerVertex;
        else
            return false;
        mapped = true;
    }
    // A layer without a reference value is taken as direct. So is an IndexToDirect layer whose
    // index record is absent, since indices stays empty in both cases.
    if (const Property* reference = FirstProperty(FindChild(layer, "ReferenceInformationType")))
    {
        if (reference->value.Equals("IndexToDirect"))
        {
            if (const Property* index = FirstProperty(FindChild(layer, indexName)))
                if (!ReadArray(*index, indices))
                    return false;
        }
        else if (!reference->value.Equals("Direct"))
            return false;
    }
    return ReadVectorArray(*dataProperty, data, scratch.floats);
}

// One value per polygon vertex. Mappings without a rule here (by polygon, unset, by vertex
// with an index list) give nothing.
template <typename T>
std::vector<T> SpreadLayer(LayerMapping mapping, bool mapped, const std::vector<T>& data,
                           const std::vector<int>& indices, const std::vector<int>& polygonVertices)
{
    std::vector<T> out;
    if (!mapped)
        return out;
    // Direct data is already in corner order. Its length is not compared with the corner count
    // here; ReorderLayer evens that out.
    if (mapping == LayerMapping::PerPolygonVertex && indices.empty())
        return data;
    if (mapping == LayerMapping::PerPolygonVertex)
    {
        // Data {A, B} with indices {1, 0, 1} gives {B, A, B}. An index that is negative or past
        // the data leaves a zero value, so later corners keep their positions.
        out.resize(indices.size());
        for (size_t i = 0; i < indices.size(); ++i)
            if (indices[i] >= 0 && size_t(indices[i]) < data.size())
                out[i] = data[size_t(indices[i])];
        return out;
    }
    if (mapping == LayerMapping::PerVertex && indices.empty())
    {
        out.resize(polygonVertices.size());
        for (size_t i = 0; i < polygonVertices.size(); ++i)
        {
            // The corner that closes a polygon holds a complemented vertex number, so it must be
            // decoded before it can select a value.
            const size_t v = size_t(Decode(polygonVertices[i]));
            if (v < data.size())
                out[i] = data[v];
        }
    }
    return out;
}

// Moves values from file corner order to output corner order: output i takes the value at
// toOldIndices[i]. The result has one entry per output corner, with zeros where the layer was too
// short.
template <typename T> void ReorderLayer(std::vector<T>& values, const std::vector<int>& toOldIndices)
{
    // An absent layer has to stay empty, because the Geometry getters report it as null; filling
    // it with zeros would make it look present.
    if (values.empty())
        return;
    std::vector<T> out(toOldIndices.size());
    for (size_t i = 0; i < toOldIndices.size(); ++i)
        if (toOldIndices[i] >= 0 && size_t(toOldIndices[i]) < values.size())
            out[i] = values[size_t(toOldIndices[i])];
    values.swap(out);
}

// Runs ReadLayer, SpreadLayer and ReorderLayer in turn for layers that need no look at the index
// list in between. A layer without data succeeds and leaves target as it was.
template <typename T>
bool ReadSpreadLayer(const Record& layer, const char* dataName, const char* indexName, std::vector<T>& target,
                     const std::vector<int>& polygonVertices, const std::vector<int>& toOldIndices, Scratch& scratch)
{
    std::vector<T> data;
    LayerMapping mapping = LayerMapping::PerPolygonVertex;
    bool mapped = false;
    if (!ReadLayer(layer, dataName, indexName, data, scratch.indices, mapping, mapped, scratch))
        return false;
    if (!data.empty())
    {
        target = SpreadLayer(mapping, mapped, data, scratch.indices, polygonVertices);
        ReorderLayer(target, toOldIndices);
    }
    return true;
}

// Material numbers per triangle: polygon p takes material entry p, once per fan triangle.
bool ParseMaterials(const Record& record, const std::vector<int>& polygonVertices, Geometry& geometry)
{
    const Record* layer = FindChild(record, "LayerElementMaterial");
    if (layer == nullptr)
        return true;
    const Property* mapping = FirstProperty(FindChild(*layer, "MappingInformationType"));
    const Property* reference = FirstProperty(FindChild(*layer, "ReferenceInformationType"));
    // Tests the records, not their values: a missing record is reported as an invalid layer, while
    // a record without a value falls through to the unsupported mapping below.
    if (FindChild(*layer, "MappingInformationType") == nullptr || FindChild(*layer, "ReferenceInformationType") == nullptr)
        return Fail("Invalid LayerElementMaterial");
    // One material for the whole mesh needs no list; materialIndices stays empty and
    // GetMaterialIndices returns null.
    if (mapping != nullptr && mapping->value.Equals("AllSame"))
        return true;
    if (mapping == nullptr || reference == nullptr || !mapping->value.Equals("ByPolygon") ||
        !reference->value.Equals("IndexToDirect"))
        return Fail("Mapping not supported");
    const Property* materials = FirstProperty(FindChild(*layer, "Materials"));
    if (materials == nullptr)
        return Fail("Invalid LayerElementMaterial");
    std::vector<int> entries;
    if (!ReadArray(*materials, entries))
        return Fail("Failed to parse material indices");
    // This walk ends polygons by the same rule as Triangulate and counts the same fans, so entry n
    // of materialIndices belongs to triangle n. The two must change together.
    size_t polygon = 0, corners = 0;
    for (size_t i = 0; i < polygonVertices.size() && polygon < entries.size(); ++i)
    {
        ++corners;
        if (polygonVertices[i] < 0 || i + 1 == polygonVertices.size())
        {
            // A polygon of n corners adds n - 2 entries: a quad two, a two-corner polygon none.
            // The polygon number still advances for the latter, since it has its own material
            // entry.
            for (size_t t = 2; t < corners; ++t)
                geometry.materialIndices.push_back(entries[polygon]);
            ++polygon;
            corners = 0;
        }
    }
    return true;
}

} // namespace

// Input {0, 1, 2, -4} is one quad whose last corner decodes to 3. Its fans are corners 0, 1, 2 and
// 0, 2, 3, so both outputs become {0, 1, 2, 0, 2, 3}. They differ once vertex numbers no longer
// equal corner positions.
void Triangulate(const std::vector<int>& indices, std::vector<int>& toOldVertices, std::vector<int>& toOldIndices)
{
    toOldVertices.clear();
    toOldIndices.clear();
    size_t start = 0;
    for (size_t i = 0; i < indices.size(); ++i)
    {
        // A polygon ends at its negative corner, or the array's end closes the last one.
        if (indices[i] >= 0 && i + 1 != indices.size())
            continue;
        // Counts the closing corner too: with start 4 and i 6 the polygon has 3 corners.
        const size_t corners = i + 1 - start;
        // Fewer than three corners make no triangle; emitting them would shift every later one.
        for (size_t k = 2; k < corners; ++k)
        {
            const size_t fan[3] = {start, start + k - 1, start + k};
            for (const size_t at : fan)
            {
                toOldVertices.push_back(Decode(indices[at]));
                toOldIndices.push_back(int(at));
            }
        }
        // Moves on for skipped polygons as well; otherwise their corners would join the next fan.
        start = i + 1;
    }
}

// Works in a fixed order: vertices and indices, the corner maps, the vertex links, then the
// layers, which need toOldIndices. A failure in a later step leaves the earlier results in the
// geometry, so its contents count only when this returns true.
bool ParseGeometry(const Record& record, bool triangulate, Geometry& geometry)
{
    const Property* vertices = FirstProperty(FindChild(record, "Vertices"));
    if (vertices == nullptr)
        return true;
    const Property* polygons = FirstProperty(FindChild(record, "PolygonVertexIndex"));
    if (polygons == nullptr)
        return Fail("Indices missing");
    // Local to the call, so geometry jobs on different threads share no buffers.
    Scratch scratch;
    std::vector<Vec3> fileVertices;
    std::vector<int> polygonVertices;
    if (!ReadVectorArray(*vertices, fileVertices, scratch.floats))
        return Fail("Failed to parse vertices");
    if (!ReadArray(*polygons, polygonVertices))
        return Fail("Failed to parse indices");
    // Checked once for all corners; the vertex copies, the link heads and the tails below index by
    // these numbers without a further test.
    for (const int value : polygonVertices)
        if (size_t(Decode(value)) >= fileVertices.size())
            return Fail("Invalid vertex index");

    std::vector<int> toOldIndices;
    if (triangulate)
    {
        Triangulate(polygonVertices, geometry.toOldVertices, toOldIndices);
        geometry.vertices.resize(geometry.toOldVertices.size());
        geometry.indices.resize(geometry.toOldVertices.size());
        for (size_t i = 0; i < geometry.toOldVertices.size(); ++i)
        {
            // Each output corner gets its own vertex copy, so a quad's two triangles have six
            // vertices and can carry different normals or UVs at a shared file vertex.
            geometry.vertices[i] = fileVertices[size_t(geometry.toOldVertices[i])];
            // Keeps the file's end mark on every third corner: two triangles give 0, 1, -3, 3, 4,
            // -6.
            geometry.indices[i] = i % 3 == 2 ? -int(i) - 1 : int(i);
        }
    }
    else
    {
        geometry.vertices = fileVertices;
        geometry.indices = polygonVertices;
        geometry.toOldVertices.resize(polygonVertices.size());
        toOldIndices.resize(polygonVertices.size());
        for (size_t i = 0; i < polygonVertices.size(); ++i)
        {
            geometry.toOldVertices[i] = Decode(polygonVertices[i]);
            // An identity map, so ReorderLayer keeps the order and only fits each layer's length
            // to the corner count.
            toOldIndices[i] = int(i);
        }
    }

    // Vertex links: chains in ascending order, appended through a tail per file vertex.
    geometry.toNewVertices.clear();
    geometry.toNewVertices.resize(fileVertices.size());
    // These point into toNewVertices and its chains, so that vector must not be resized while the
    // links are built.
    std::vector<VertexLink*> tails(fileVertices.size(), nullptr);
    for (size_t i = 0; i < geometry.toOldVertices.size(); ++i)
    {
        const size_t v = size_t(geometry.toOldVertices[i]);
        VertexLink& head = geometry.toNewVertices[v];
        // An index of -1 marks a head not yet used, so the first corner needs no allocation. In
        // the quad above, file vertex 0 gets the chain 0, 3.
        if (head.index == -1)
        {
            head.index = int(i);
            tails[v] = &head;
        }
        else
        {
            tails[v]->next = std::make_unique<VertexLink>();
            tails[v] = tails[v]->next.get();
            tails[v]->index = int(i);
        }
    }

    // Takes the file's polygon list rather than geometry.indices, where triangulation has already
    // erased the polygon bounds that material entries are counted by.
    if (!ParseMaterials(record, polygonVertices, geometry))
        return false;
    for (const Record* layer = record.firstChild; layer != nullptr; layer = layer->next)
    {
        if (!layer->name.Equals("LayerElementUV"))
            continue;
        // The layer's first property is its set number, 0 when absent. If two layers name the same
        // set, the later one with usable data replaces the earlier.
        const int set = layer->firstProperty != nullptr ? layer->firstProperty->value.ToInt() : 0;
        if (set < 0 || set > 3)
            continue;
        std::vector<Vec2> data;
        LayerMapping mapping = LayerMapping::PerPolygonVertex;
        bool mapped = false;
        if (!ReadLayer(*layer, "UV", "UVIndex", data, scratch.indices, mapping, mapped, scratch))
            return Fail("Invalid UVs");
        // An index list that starts with -1 drops the whole set. A -1 further on only gives that
        // corner zero coordinates.
        if (!data.empty() && (scratch.indices.empty() || scratch.indices.front() != -1))
        {
            geometry.uvs[set] = SpreadLayer(mapping, mapped, data, scratch.indices, polygonVertices);
            ReorderLayer(geometry.uvs[set], toOldIndices);
        }
    }
    const Record* tangents = FindChild(record, "LayerElementTangents");
    if (tangents == nullptr)
        tangents = FindChild(record, "LayerElementTangent");
    if (tangents != nullptr)
    {
        // Both spellings occur for the data record, and the one found also decides the index
        // record's name. With neither present, ReadLayer finds no data and the layer is passed
        // over.
        const bool plural = FindChild(*tangents, "Tangents") != nullptr;
        if (!ReadSpreadLayer(*tangents, plural ? "Tangents" : "Tangent", plural ? "TangentsIndex" : "TangentIndex",
                             geometry.tangents, polygonVertices, toOldIndices, scratch))
            return Fail("Invalid tangets");
    }
    if (const Record* colors = FindChild(record, "LayerElementColor"))
        if (!ReadSpreadLayer(*colors, "Colors", "ColorIndex", geometry.colors, polygonVertices, toOldIndices, scratch))
            return Fail("Invalid colors");
    if (const Record* normals = FindChild(record, "LayerElementNormal"))
        if (!ReadSpreadLayer(*normals, "Normals", "NormalsIndex", geometry.normals, polygonVertices, toOldIndices,
                             scratch))
            return Fail("Invalid normals");
    return true;
}

const Vec2* Geometry::GetUVs(int set) const
{
    // Tested explicitly because data() of an empty vector need not be null.
    if (set < 0 || set > 3 || uvs[set].empty())
        return nullptr;
    return uvs[set].data();
}

} // namespace FBXR
