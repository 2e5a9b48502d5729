#pragma once
// The walk over a grid of sample points that block selection and slice sampling share, so
// that every voxel the sampling reads lies in a block the selection chose: the point starts
// at start + t × axis3 for each layer t, moves by axis1 after each sample and, after a row,
// back by the row's length along axis1 and on by axis2. Each point maps to the voxel
// trunc(p + 0.5) per component.

#include <cstdint>

namespace lowtis
{

template <typename Visit>
void WalkPlane(const int sizes[3], const int start[3], const double axis1[3], const double axis2[3],
               const double axis3[3], Visit visit)
{
    for (int t = 0; t < sizes[2]; ++t)
    {
        double p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = start[k] + t * axis3[k];
        for (int row = 0; row < sizes[1]; ++row)
        {
            for (int column = 0; column < sizes[0]; ++column)
            {
                const int32_t voxel[3] = {int32_t(p[0] + 0.5), int32_t(p[1] + 0.5), int32_t(p[2] + 0.5)};
                visit(column, row, voxel);
                for (int k = 0; k < 3; ++k)
                    p[k] += axis1[k];
            }
            for (int k = 0; k < 3; ++k)
            {
                p[k] -= sizes[0] * axis1[k];
                p[k] += axis2[k];
            }
        }
    }
}

// The first voxel of the block of size b that holds voxel v along one axis (the remainder is
// taken of v as an unsigned 64-bit value, which for powers of two is the floor rule).
inline int32_t BlockCorner(int32_t v, uint64_t b)
{
    const uint64_t bits = uint64_t(int64_t(v));
    // Block sizes are powers of two in practice: a mask gives the same remainder without a
    // division per sample.
    const uint64_t remainder = (b & (b - 1)) == 0 ? bits & (b - 1) : bits % b;
    return int32_t(int64_t(v) - int64_t(remainder));
}

} // namespace lowtis
