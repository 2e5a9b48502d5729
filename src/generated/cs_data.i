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
// Format readers. Each is deleted through the reader interface's virtual destructor, and the
// front end hands them on as IReader handles.

// The readers implement every operation of the reader interface; only their constructors
// are declared here.
%feature("notabstract") EmptyReader;
%feature("notabstract") CZIReader;
%feature("notabstract") LIFReader;
%feature("notabstract") BossDBReader;
%feature("notabstract") Nd2Reader;
%feature("notabstract") OlympusReader;
%feature("notabstract") CombinedVolumeReader;
%feature("notabstract") ProjectExtractorReader;

class EmptyReader : public IReader {
public:
    EmptyReader();
    EmptyReader(glm::ivec3 const & size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames);
    virtual ~EmptyReader();
};

class CZIReader : public IReader {
public:
    CZIReader();
    virtual ~CZIReader();
};

class LIFReader : public IReader {
public:
    LIFReader();
    virtual ~LIFReader();
};

class BossDBReader : public IReader {
public:
    BossDBReader();
    virtual ~BossDBReader();
};

class Nd2Reader : public IReader {
public:
    Nd2Reader();
    virtual ~Nd2Reader();
};

class OlympusReader : public IReader {
public:
    OlympusReader();
    virtual ~OlympusReader();
};

// Over the Core's open projects; the reader keeps the pointer, it does not own the Core.
class CombinedVolumeReader : public IReader {
public:
    CombinedVolumeReader(Core* core);
    virtual ~CombinedVolumeReader();
};

// Over the Core's main project; the reader keeps the pointer, it does not own the Core.
class ProjectExtractorReader : public IReader {
public:
    ProjectExtractorReader(Core* core);
    virtual ~ProjectExtractorReader();
};

// The registration driver over its default backend.
class ElastixRegistration {
public:
    ElastixRegistration();
    ~ElastixRegistration();
};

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
