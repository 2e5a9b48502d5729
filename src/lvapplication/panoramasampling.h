#pragma once
// The sampling table of a stereo panorama: for every pixel of one eye's equirectangular
// picture, the cube face (0 bottom, 1 left, 2 front, 3 right, 4 back, 5 top) and the pixel
// of that n by n face to copy. The faces are the six 90-degree views that
// lvApplication::OffScreenRenderStereoVR renders around each eye, bottom row first as
// OpenGL reads them back.
//
// Sector bounds are shifted by a small tolerance toward negative longitudes, so that no
// sample falls on the seam between two faces; every (u, v) lies within 0..n-1, also where
// the latitude lies exactly on the face's top or bottom bound.
//
// Thread safety: a pure function; any thread.

#include <cstddef>
#include <vector>

struct PanoramaSample
{
    int face = 0;
    double u = 0.0;
    double v = 0.0;
};

struct PanoramaTable
{
    // Output width (columns) and height (rows) of one eye's picture over the whole latitude
    // range: 4n by 2n for a full turn, 2n by 2n for half a turn.
    int width = 0;
    int height = 0;
    // width * height records, column by column: the record of column j, row k is at
    // j * height + k.
    std::vector<PanoramaSample> samples;

    const PanoramaSample& At(int column, int row) const { return samples[std::size_t(column) * std::size_t(height) + std::size_t(row)]; }
};

// The table for faces of n by n pixels: a full turn, or half a turn (the phone layout).
// An n of 0 or less gives an empty table.
PanoramaTable BuildPanoramaTable(int n, bool halfTurn);
