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
#include <string>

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
