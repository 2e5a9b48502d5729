// The STEP import's first-file anchor: a program of its own that reads, transfers and meshes
// the one file it is given with the CAD kernel and ends, so that its time from start to end
// holds the kernel's start as the engine's first STEP import does (meshimport_bench,
// BM_STEPFirstImport). Exit status 0 when the file gave triangles.

#include <unistd.h>

#include <vector>

#include "stepanchor.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::vector<float> corners;
    const bool read = Bench::KernelReadAndMesh(argv[1], corners);
    // No teardown: the engine's reader is not torn down either.
    ::_exit(read && !corners.empty() ? 0 : 1);
}
