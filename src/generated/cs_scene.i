// The scene side of the front end: the projects placed in the room, their render schemes and
// per-project annotation managers with the records those hold, the skeleton file records, the
// molecule and key-frame managers, and the VR widgets (drone camera, selector, virtual display).

%{
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/molecules/moleculardownloader.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcgraph.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/keyframemanager.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbshader/shader.h"
#include "virtualdisplay/menuviewintersection.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"

// The front end names the shared grab-handle point by this type (onion series, virtual
// display); it stays opaque to it.
using InteractivePointPtr = std::shared_ptr<InteractivePoint>;
%}

// ---------------------------------------------------------------------------------------
// Projects. The front end never builds a plain project: it receives the Core's projects and
// deletes them through the virtual destructor, so a volume project goes whole.
%nodefaultctor BaseProject;

class BaseProject
{
public:
    virtual ~BaseProject();
    void SetProjectName(std::string const & name);
};

// The engine takes the box colour without a default; the front end's short form shows the
// box in the project's resting colour.
%extend BaseProject {
    void SetBoundingBoxEnabled(bool enabled, glm::ivec4 colour = glm::ivec4(76, 157, 189, 100))
    {
        $self->SetBoundingBoxEnabled(enabled, colour);
    }
}

class VoxelProject : public BaseProject
{
public:
    VoxelProject(Core* core, bool attached);
    virtual ~VoxelProject();
};

// ---------------------------------------------------------------------------------------
// Render schemes and the records of one render.
class RenderSchemes
{
public:
    RenderSchemes();
    ~RenderSchemes();

    class Render
    {
    public:
        struct Option
        {
        };
        struct Rule
        {
        };
        struct Variant
        {
        };

        Render();
        Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines);
    };
};

// A variant made by the front end comes with a shader object of its own in its default state,
// so that it is never read through an empty program slot.
%extend RenderSchemes::Render::Variant {
    Variant()
    {
        auto* variant = new RenderSchemes::Render::Variant();
        variant->shader = std::make_shared<SB::Shader>();
        return variant;
    }
}

// ---------------------------------------------------------------------------------------
// Per-project annotation managers and their records.
class CountingPointManager
{
public:
    struct ColorPoint
    {
        glm::vec3 position;
        int32_t color;
        int32_t uniqueID;
    };

    CountingPointManager();
    virtual ~CountingPointManager();
};

class DecoratorToolManager
{
public:
    struct Arrow
    {
        glm::vec4 a;
        glm::vec4 b;
        glm::vec2 threshold_along;
        glm::ivec4 color;
        glm::ivec4 alternativeColor;
        float length;
        float aRadius;
        float bRadius;
        bool isSelected;
        int32_t id;
    };
    struct Box
    {
        glm::vec4 min;
        glm::vec4 max;
        glm::ivec4 color;
        glm::ivec4 alternativeColor;
        float edgeRadius;
        bool isSelected;
        int32_t id;
    };

    DecoratorToolManager();
    ~DecoratorToolManager();
};

// The engine gives a new decoration the look PushArrow and PushBox draw it with; a record the
// front end makes is blank until it fills it in.
%extend DecoratorToolManager::Arrow {
    Arrow()
    {
        auto* arrow = new DecoratorToolManager::Arrow();
        arrow->threshold_along = glm::vec2(0.0f);
        arrow->alternativeColor = glm::ivec4(0);
        arrow->aRadius = 0.0f;
        return arrow;
    }
}
%extend DecoratorToolManager::Box {
    Box()
    {
        auto* box = new DecoratorToolManager::Box();
        box->min = glm::vec4(0.0f);
        box->max = glm::vec4(0.0f);
        box->alternativeColor = glm::ivec4(0);
        return box;
    }
}

class OnionTrackingManager
{
public:
    struct OnionPointSeries
    {
        OnionPointSeries();
    };

    OnionTrackingManager();
    ~OnionTrackingManager();
};

// A series started by the front end from one point: the handle is shared, not copied, and
// shrinks to a point so that only the series' own marker is drawn; the handle is placed, so
// it is not dirty.
%extend OnionTrackingManager::OnionPointSeries {
    OnionPointSeries(int frame, glm::vec3 position, glm::ivec3 colour, InteractivePointPtr grabHandle)
    {
        auto* series = new OnionTrackingManager::OnionPointSeries();
        if (grabHandle)
            grabHandle->SetRadius(0.0f);
        series->m_framePositions[frame] = position;
        series->m_grabHandle = grabHandle;
        series->m_color = colour;
        series->m_isGrabHandleDirty = false;
        return series;
    }
}

class PointTraceManager
{
public:
    struct Trace
    {
    };

    PointTraceManager();
    ~PointTraceManager();
};

class ROIManager
{
public:
    struct RoiMeta
    {
        int32_t id;
    };

    ROIManager(Core* core, bool attached);
    ~ROIManager();
};

class SWCManager
{
public:
    struct ContractedNode
    {
        int64_t parentVertex;
        int64_t parentNode;
        bool isVisited;
        bool isReady;
    };

    SWCManager();
    ~SWCManager();
};

// ---------------------------------------------------------------------------------------
// Skeleton file records, reader and writer.
namespace SWCP
{
struct Vertex
{
    Vertex(int64_t id, int type, double x, double y, double z, float radius);
    Vertex();

    int64_t id;
    double x;
    double y;
    double z;
    float radius;
    int type;
    bool visited;
};

struct Edge
{
    Edge(int64_t idParent, int64_t idChild);
    Edge();

    int64_t idParent;
    int64_t idChild;
};

struct Graph
{
};

class Parser
{
};

class Generator
{
};
} // namespace SWCP

// ---------------------------------------------------------------------------------------
// Molecules, key frames and the VR widgets.
class PDBManager
{
public:
    PDBManager(Core* core);
    ~PDBManager();
};

class MolecularDownloader
{
public:
    MolecularDownloader();
    ~MolecularDownloader();
};

class KeyFrameManager
{
public:
    KeyFrameManager(Core* core);
    ~KeyFrameManager();
};

class DroneCamera
{
public:
    DroneCamera(Core* core);
    ~DroneCamera();
};

struct MenuViewIntersection
{
    float distance;
    glm::vec2 normalizedPosition;
    int32_t view;
    int32_t id;
};

class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
};

class VRSelector
{
public:
    VRSelector(Core* core);
    virtual ~VRSelector();
};

class ScreenSaver
{
public:
    ScreenSaver(Core* core);
    ~ScreenSaver();
};
