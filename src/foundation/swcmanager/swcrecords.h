#pragma once
// The stored form of skeleton records (docs/skeleton-files.md) and the entries they are kept
// under, below the experiment prefix:
//   "swcVertices::<id>"                 id int64, x y z float64, radius float32, visited u8,
//                                       type int32 (41 bytes)
//   "edge::<parent>-<child>"            parent int64, child int64 (16 bytes)
//   "sectionMapping::<id>-<section>"    node id int64, section int32 (12 bytes)
// Ids are written in decimal with their sign.
//
// Thread safety: plain functions.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/swcmanager/swcgraph.h"
#include "sbframework/sbserialisefields.h"

namespace SkeletonRecords
{

struct SectionMapping
{
    int64_t node = 0;
    int32_t section = 0;
};

inline std::string VertexKey(int64_t id)
{
    return "swcVertices::" + std::to_string(id);
}

inline std::string EdgeKey(const SWCP::Edge& edge)
{
    return "edge::" + std::to_string(edge.idParent) + "-" + std::to_string(edge.idChild);
}

inline std::string SectionMappingKey(int64_t node, int32_t section)
{
    return "sectionMapping::" + std::to_string(node) + "-" + std::to_string(section);
}

// Every mapping of one node (the "-" keeps node 1 from matching node 10).
inline std::string SectionMappingPrefix(int64_t node)
{
    return "sectionMapping::" + std::to_string(node) + "-";
}

// The stored bytes of the records (the same as their serialisation) made straight into a
// buffer of the caller's, for writing many at once without a value file per record.
constexpr size_t VertexBytes = 41;
constexpr size_t EdgeBytes = 16;
constexpr size_t SectionMappingBytes = 12;

inline void EncodeVertex(const SWCP::Vertex& v, char bytes[VertexBytes])
{
    const int32_t type = v.type;
    std::memcpy(bytes, &v.id, 8);
    std::memcpy(bytes + 8, &v.x, 8);
    std::memcpy(bytes + 16, &v.y, 8);
    std::memcpy(bytes + 24, &v.z, 8);
    std::memcpy(bytes + 32, &v.radius, 4);
    bytes[36] = v.visited ? 1 : 0;
    std::memcpy(bytes + 37, &type, 4);
}

inline void EncodeEdge(const SWCP::Edge& e, char bytes[EdgeBytes])
{
    std::memcpy(bytes, &e.idParent, 8);
    std::memcpy(bytes + 8, &e.idChild, 8);
}

inline void EncodeSectionMapping(const SectionMapping& m, char bytes[SectionMappingBytes])
{
    std::memcpy(bytes, &m.node, 8);
    std::memcpy(bytes + 8, &m.section, 4);
}

// The stored records read straight from their bytes, for loading many at once. False when the
// bytes are not exactly one record; the caller then reads them field by field as any value.
inline bool DecodeVertex(std::string_view bytes, SWCP::Vertex& v)
{
    if (bytes.size() != VertexBytes)
        return false;
    const char* at = bytes.data();
    int32_t type = 0;
    std::memcpy(&v.id, at, 8);
    std::memcpy(&v.x, at + 8, 8);
    std::memcpy(&v.y, at + 16, 8);
    std::memcpy(&v.z, at + 24, 8);
    std::memcpy(&v.radius, at + 32, 4);
    v.visited = at[36] != 0;
    std::memcpy(&type, at + 37, 4);
    v.type = type;
    return true;
}

inline bool DecodeEdge(std::string_view bytes, SWCP::Edge& e)
{
    if (bytes.size() != EdgeBytes)
        return false;
    std::memcpy(&e.idParent, bytes.data(), 8);
    std::memcpy(&e.idChild, bytes.data() + 8, 8);
    return true;
}

inline bool DecodeSectionMapping(std::string_view bytes, SectionMapping& m)
{
    if (bytes.size() != SectionMappingBytes)
        return false;
    std::memcpy(&m.node, bytes.data(), 8);
    std::memcpy(&m.section, bytes.data() + 8, 4);
    return true;
}

} // namespace SkeletonRecords

namespace SB
{

inline void Serialise(FileHandle file, const SWCP::Vertex& v)
{
    SerialiseFields(file, v.id, v.x, v.y, v.z, v.radius, v.visited, int32_t(v.type));
}

inline void Deserialise(FileHandle file, SWCP::Vertex& v)
{
    int32_t type = v.type;
    DeserialiseFields(file, v.id, v.x, v.y, v.z, v.radius, v.visited, type);
    v.type = type;
}

inline void Serialise(FileHandle file, const SWCP::Edge& e)
{
    SerialiseFields(file, e.idParent, e.idChild);
}

inline void Deserialise(FileHandle file, SWCP::Edge& e)
{
    DeserialiseFields(file, e.idParent, e.idChild);
}

inline void Serialise(FileHandle file, const SkeletonRecords::SectionMapping& m)
{
    SerialiseFields(file, m.node, m.section);
}

inline void Deserialise(FileHandle file, SkeletonRecords::SectionMapping& m)
{
    DeserialiseFields(file, m.node, m.section);
}

} // namespace SB
