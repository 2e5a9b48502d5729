#pragma once
// The byte-level helpers of the avatar figures, shared by the model check and the GPU upload
// so that both see the same bytes: component sizes, accessor ranges and a buffer view's bytes
// with the sparse substitution the upload applies.
//
// Thread safety: pure functions of a model they only read.

#include <cstdint>
#include <vector>

namespace tinygltf
{
class Model;
struct Accessor;
} // namespace tinygltf

namespace Avatar
{

// Bytes of one component (0 for an unknown type) and components of an accessor type (0 for
// an unknown type).
uint32_t ComponentSize(int32_t componentType);
uint32_t ComponentCount(int32_t type);

// Whether the view lies inside its buffer.
bool ViewInRange(const tinygltf::Model& model, int32_t view);
// Whether every element of the accessor lies inside its view (which lies in its buffer); an
// accessor without a view is refused. A sparse accessor must also have its indices and values
// inside their views and every index below its count.
bool AccessorInRange(const tinygltf::Model& model, int32_t accessor);
// The first accessor, in the model's order, that uses the view and is sparse; -1 for none.
int32_t FirstSparseAccessor(const tinygltf::Model& model, int32_t view);
// The bytes of the view as they go to the GPU: its own bytes, with the sparse elements of the
// view's first sparse accessor written over theirs. REQUIRES: ViewInRange(view) and, when
// the view has a sparse accessor, AccessorInRange of it.
std::vector<uint8_t> ViewBytes(const tinygltf::Model& model, int32_t view);

} // namespace Avatar
