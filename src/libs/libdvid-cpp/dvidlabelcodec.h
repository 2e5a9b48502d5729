#pragma once
// The decoder of DVID's compressed label blocks: 64^3 voxels of 64-bit labels, stored as
// 8^3 sub-blocks of 8^3 voxels, each with its own list of indices into the block's label
// table and bit-packed voxel values. Voxels3D is the decoder's result: the labels (x
// fastest, then y, then z) and the dimensions.
//
// decode_label_block is a pure function (any thread); a malformed block (grid other than
// 8^3, no labels, a sub-block count of 0 or above 512, an index out of range, data ending
// early) raises libdvid::ErrMsg and nothing outside the payload is read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/libdvid-cpp/binarydata.h"

namespace libdvid
{

class Voxels3D
{
public:
    // Copies count 64-bit values. Raises ErrMsg when the dimensions are not three or their
    // product does not match the values.
    Voxels3D(const uint64_t* values, size_t count, std::vector<unsigned int> dims);
    // Takes the bytes of 64-bit values without copying them; the same checks.
    Voxels3D(BinaryDataPtr bytes, std::vector<unsigned int> dims);

    BinaryDataPtr get_binary() const { return m_data; }
    const std::vector<unsigned int>& get_dims() const { return m_dims; }

private:
    void Check() const;

    BinaryDataPtr m_data;
    std::vector<unsigned int> m_dims;
};

Voxels3D decode_label_block(const char* bytes, size_t length);

} // namespace libdvid
