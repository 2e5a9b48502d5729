// Volume data as the front end holds it: the format readers it builds itself, the project
// implementation it is handed, the mask blocks and their readers, mask statistics, the live
// acquisition builder, registration and the octree driver.

%{
#include <functional>

#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "foundation/maskstatscalculator/maskstatscalculator.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/projectextractorreader.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/maskoctreereader.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectmeta.h"
%}

// ---------------------------------------------------------------------------------------
// Projects. The metadata base and the implementation interface reach the front end only
// from other exports; deleting an implementation goes through its virtual destructor.

namespace ProjectIO {
class CoordinateFrame {
public:
    CoordinateFrame();
    CoordinateFrame(glm::vec3 const & voxelSize, glm::vec3 const & extent);
    ~CoordinateFrame();
};
}

%nodefaultctor ProjectMeta;
class ProjectMeta {
public:
    virtual ~ProjectMeta();
};

%nodefaultctor ProjectIO::ProjectImplInterface;
namespace ProjectIO {
class ProjectImplInterface : public ProjectMeta {
public:
    virtual ~ProjectImplInterface();
};
}

// ---------------------------------------------------------------------------------------
// Masks. A located volume block and a mask block are the same pair (an empty raster at
// offset zero when made here); the engine's default member values give that state.

struct Block {
};

struct MaskBlock {
};

class MaskOctreeReader {
public:
    MaskOctreeReader();
    virtual ~MaskOctreeReader();
};

// The Core is kept for the progress bar, not owned.
class MaskOctreeRasterExtractor {
public:
    MaskOctreeRasterExtractor(Core* core);
    ~MaskOctreeRasterExtractor();
};

// All counters and sums start at zero (the engine's default member values).
struct MaskStat {
};

class MaskStatsCalculator {
public:
    MaskStatsCalculator();
    ~MaskStatsCalculator();
};

// ---------------------------------------------------------------------------------------
// Live acquisition and the octree driver.

class OctreeDriver {
public:
    OctreeDriver();
    ~OctreeDriver();
};

// A pushed frame starts with no data, the identity transformation and the other fields zero
// or empty (the engine's default member values).
class LiveProjectBuilder {
public:
    struct DataFrame {
    };
    ~LiveProjectBuilder();
};

// The builder clears the view's block cache after each pushed frame; the front end names the
// octree whose cache that is. The builder keeps the pointer, it does not own the driver, and a
// null driver means there is no cache to clear.
%extend LiveProjectBuilder {
    LiveProjectBuilder(ProjectIO::Project project, OctreeDriver* octree) {
        std::function<void()> clearCache;
        if (octree)
            clearCache = [octree] { octree->ClearCache(); };
        return new LiveProjectBuilder(project, std::move(clearCache));
    }
}
