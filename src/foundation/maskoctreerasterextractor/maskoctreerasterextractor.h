#pragma once
// MaskOctreeRasterExtractor exports a project's volume and its painted masks as two stacks of
// 2-D TIFF files, one file per z slice, so that image data and mask ids can be used side by
// side elsewhere: "<folder>/Mask/<name>_Mask_Z-<n>.tiff" (R16 mask ids, 0 where nothing is
// painted) and "<folder>/Image/<name>_Image_Z-<n>.tiff" (the project's own voxel type with all
// its channels), n = z + 1 without leading zeros, both at the finest level of time point 0.
// It also reads the mask ids of any box (GetCustomBlock). Masks come from the project's mask
// octree ("<name>.lvk") through a MaskOctreeReader opened for the project asked about.
//
// The Core builds one extractor for the run; the front end sets the project and exports. The
// export drives the room's progress bar ("Exporting Image and Mask Data"), creates both
// sub-folders, and stops at the first slice that cannot be written (logged, false).
//
// The export names its files itself, so it writes over nothing but the slices it wrote
// before (a plain file of one name whose TIFF carries the engine's mark, IsOwnTiff): a user's
// file or a link at one of the names refuses the whole export before anything is written,
// naming it. Once both stacks are whole, the slices of an earlier export of the project beyond
// its last plane are removed where the engine wrote them, and a warning names them; planes
// there that it did not write, and another project's slices, stay, and a warning says so (a
// conversion of the folder would take them in).
//
// Thread safety: everything runs on the calling thread; the extractor has no locks and one
// call must not overlap another.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "projectfileio/maskoctreereader.h"
#include "projectfileio/project.h"

class Core;

class MaskOctreeRasterExtractor
{
public:
    // core (not owned; may be null: no progress bar then).
    explicit MaskOctreeRasterExtractor(Core* core);
    ~MaskOctreeRasterExtractor();
    MaskOctreeRasterExtractor(const MaskOctreeRasterExtractor&) = delete;
    MaskOctreeRasterExtractor& operator=(const MaskOctreeRasterExtractor&) = delete;

    void SetProject(ProjectIO::Project project) { m_project = project; }
    // Writes both stacks under the folder; false at the first file that cannot be written (or
    // a sub-folder that cannot be made). True for a project without slices.
    bool ExportTiffFile(const std::string& folder);
    // The mask ids of the box (voxels of the level; size truncated) as an R16 raster; 0 where
    // nothing is painted or outside the volume. The reader is opened for that project.
    Raster GetCustomBlock(ProjectIO::Project project, int32_t t, int32_t level, glm::vec3 offset, glm::vec3 size);
    // Hands each stored mask block part inside the box to the function (MaskOctreeReader::
    // ReadBoxFromBlocks over the reader as last opened); false when the function stopped.
    bool ReadMaskBoxFromBlocks(ProjectIO::Project project, int32_t t, int32_t level, glm::vec3 offset, glm::vec3 size,
                               const MaskOctreeReader::BoxVisitor& perBlock);

private:
    void OpenReader(ProjectIO::Project project);

    Core* m_core;
    ProjectIO::Project m_project;
    std::unique_ptr<MaskOctreeReader> m_reader;
};
