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
#include <json/json.h>

#include "sbframework/sblog.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "capture/dronecapturereceiver.h"
#include "capture/capturemanager.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/basicevents.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbvr/controller.h"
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
    enum Colors
    {
        COLOR_RED = 0,
        COLOR_ORANGE = 1,
        COLOR_YELLOW = 2,
        COLOR_GREEN = 3,
        COLOR_LIGHT_BLUE = 4,
        COLOR_BLUE = 5,
        COLOR_VIOLET = 6,
        COLOR_WHITE = 7,
        COLOR_GREY = 8,
        COLOR_BLACK = 9,
    };
    enum ChannelControlState
    {
        CHANNEL_CONTROL_DEFAULT = 0,
    };

    VoxelProject(Core* core, bool attached);
    virtual ~VoxelProject();

    void AllowMaskDilation(bool allow);
    bool AreClimbersDone() const;
    bool AreMovieControlsDirty() const;
    void AutoThreshold();
    void AutoWindow();
    void CalculateColoc();
    void CastRays();
    void CreateHistogram();
    void CreateMesh();
    void CreateMeshByIntensity();
    void CreateStackForMaskMVD();
    void DilateMasks(bool start);
    ChannelControlState GetChannelControlState() const;
    int GetChannelCount() const;
    std::string GetCitation() const;
    glm::vec3 GetColorForChannel(int channel) const;
    Colors GetColorIdForChannel(int channel) const;
    static std::string GetColorNameStr(Colors id);
    static Colors GetColorTypeFromStr(std::string const & name);
    std::shared_ptr< Crosshair > GetCrosshair() const;
    int GetCurrentFrameId() const;
    float GetCurrentFrameTime() const;
    std::weak_ptr< DenseVoxelRenderer > GetDVR() const;
    DataSliceRenderer* GetDataSliceRenderer() const;
    float GetEndTime() const;
    int GetFrameCount() const;
    int GetFrameHzIndex() const;
    int GetFrameHzIndexEnd() const;
    float GetFrameHzValue() const;
    bool GetIsBound() const;
    bool GetIsCurrent() const;
    bool GetIsFoveatedEnabled() const;
    std::shared_ptr< LiveProjectBuilder > GetLiveProjectBuilder() const;
    std::shared_ptr< MeshSet > GetMeshSetPtr() const;
    VoxelProject::MultivariateDataMap& GetMultivariateDataMap();
    OctreeDriver* GetOctree();
    int GetPlaneCount() const;
    std::vector< glm::vec4 > GetPlaneList() const;
    ProjectIO::Project GetProjectFile() const;
    virtual std::string GetProjectUnit() const;
    RenderSchemes* GetRenderSchemes() const;
    int GetShaderPreset() const;
    glm::vec3 GetStackSize() const;
    float GetStartTime() const;
    bool HasOnScreenCutPlaneConfig() const;
    bool HasShaderPreset(int preset) const;
    void Init();
    bool IsBusy() const;
    bool IsLooping() const;
    bool IsMovieStalling() const;
    bool IsPlaying() const;
    void LoadFirstFrame();
    void LoadFrame(int frame, bool share = true);
    void LoadNextFrame();
    void LoadPreviousFrame();
    void MakeLiveProject();
    virtual void NextCutplaneObject();
    virtual void OnNonUIRender(uint32_t depthTexture, bool multisampledDepth, SB::Camera* camera);
    virtual void PreviousCutplaneObject();
    void ReceiveSharedProjectSettings();
    virtual void ReinjectDB();
    void ResetAutoCounter();
    virtual void ResetCutPlaneObject();
    void ResetDataSliceRenderer();
    void ResetFrameHz();
    void SaveAnnotationMVDAxisIndex();
    void SaveCutPlanes();
    void SaveCutPlanesColorList();
    void SaveShaderSettings();
    void SetAreMovieControlsDirty(bool dirty);
    void SetChannelControlState(ChannelControlState state);
    void SetColorBlindMode();
    void SetColorIdForChannel(int channel, Colors id);
    void SetFoveated(bool on);
    void SetFrameHzIndex(int index, bool share = true);
    void SetHasOnScreenCutPlaneConfig(bool has);
    void SetIsAdjustingUniforms(bool adjusting);
    void SetIsBound(bool bound);
    void SetIsCurrent(bool current);
    void SetMaskID(uint16_t id, bool recount);
    void SetPlayState(bool play, bool share = true);
    void SetShaderPreset(int preset);
    virtual void ShareProjectSettings();
    void TiledConvolution(bool option);
    void ToggleColorChannelSwitch(unsigned int channel);
    void ToggleLoop();
    virtual void Update(float dt);
    void UpdateHistogram();
    void UpdateMaskMVD(uint16_t maskId, std::vector< glm::vec4 > & histogram);
};

// Forms the front end reaches under names or defaults of its own. The path of OpenProjectFile
// arrives as a raw pointer: a null one is refused with an error line, never read. The cut plane
// and slab forms without the share flag keep the change local; GetPlayState is IsPlaying.
%extend VoxelProject {
    void CreateTestProject() {}
    bool GetPlayState() const { return $self->IsPlaying(); }
    int GetCurrentMultivariateDataSource() const { return static_cast<int>($self->GetCurrentMultivariateDataSource()); }
    int GetType() const { return static_cast<int>($self->GetType()); }
    fs::path GetPathToProjectFile() const { return fs::path($self->GetProjectFilePath()); }
    void OpenProjectFile(char const * path, bool asAttached, bool share)
    {
        if (path == nullptr)
        {
            Print(LOG_ERROR, "Opening a project file refused: no path");
            return;
        }
        $self->OpenProjectFile(std::string(path), asAttached, share);
    }
    void OpenProjectFile(char const * path, bool asAttached)
    {
        if (path == nullptr)
        {
            Print(LOG_ERROR, "Opening a project file refused: no path");
            return;
        }
        $self->OpenProjectFile(std::string(path), asAttached, true);
    }
    void SetCutPlaneObject(glm::vec4 const & plane, bool share) { $self->SetCutPlaneObject(plane, share); }
    void SetCutPlaneObject(glm::vec4 const & plane) { $self->SetCutPlaneObject(plane, false); }
    void SetSlab(glm::vec4 const & nearPlane, glm::vec4 const & farPlane, bool share) { $self->SetSlab(nearPlane, farPlane, share); }
    void SetSlab(glm::vec4 const & nearPlane, glm::vec4 const & farPlane) { $self->SetSlab(nearPlane, farPlane, false); }
    void TiledConvolution() { $self->TiledConvolution(true); }
    VoxelProject* ToVoxelProject() { return $self->AsVoxelProject(); }
}


// ---------------------------------------------------------------------------------------
// Render schemes and the records of one render.
class RenderSchemes
{
public:
    RenderSchemes();
    ~RenderSchemes();

    void ActivateRender(int index, bool plain = false);
    void AddPalette(std::string & id, Raster & raster);
    void ApplyCurrentPalette();
    void ApplyCurrentRender();
    void DecreaseCurrentRender();
    void Deserialize(Json::Value value);
    static void Free();
    SB::TexturePtr GetCurrentPalette();
    std::string GetCurrentPaletteID() const;
    int GetCurrentPaletteIDint() const;
    RenderSchemes::Render* GetCurrentRender();
    int GetCurrentRenderID() const;
    Raster GetRaster() const;
    RenderSchemes::Render* GetRender(int index);
    int GetRenderCount() const;
    RenderSchemes::Render* GetSliceRender();
    TransferFunction* GetTransferFunction();
    bool HasPalette(std::string & id) const;
    void IncreaseCurrentRender();
    void LoadShaderSettings(ProjectIO::Project & project, int preset = 0);
    void NextPalette();
    void PreviousePalette();
    void SaveShaderSettings(ProjectIO::Project & project, int preset = 0);
    Json::Value Serialize() const;
    void SetCurrentPalette(std::string id);
    void SetCurrentPalette(int index);
    void SetCurrentRenderID(int index);

    class Render
    {
    public:
        struct Option
        {
            std::string name;
            std::string text;
            std::string icon;
            std::string defines;
            std::string hideif;
            std::string addDivider;
        };
        struct Rule
        {
            std::string condition;
            std::vector< std::string > activated;
            std::vector< std::string > deactivated;
        };
        struct Variant
        {
            std::map< std::string,RenderSchemes::Render::Option > options;
            std::shared_ptr< SB::Shader > shader;
        };

        Render();
        Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines);

        void ActivateVariant();
        void Apply();
        void Deserialize(Json::Value value);
        void EnableOption(std::string const & name, bool enable, bool applyRules);
        int GetActiveVariant() const;
        std::vector< RenderSchemes::Render::Parameter< float > > & GetFloatVect();
        std::string GetName() const;
        glm::vec2 GetNativeThreshold(int channel, bool rgba);
        std::pair< glm::vec4,glm::vec4 > GetNativeThresholds(int channelCount);
        std::vector< RenderSchemes::Render::Option > const & GetOptions() const;
        SB::Shader* GetShader();
        glm::vec4 GetSliderValues() const;
        std::vector< RenderSchemes::Render::Parameter< glm::vec2 > > & GetVect2();
        std::vector< RenderSchemes::Render::Parameter< glm::vec3 > > & GetVect3();
        std::vector< RenderSchemes::Render::Parameter< glm::vec4 > > & GetVect4();
        bool IsOptionEnabled(std::string const & name) const;
        void Reload(std::vector< RenderSchemes::Render::Option > const & globalOptions);
        void ResetParametersStatus();
        void SaveSliderValue(int channel);
        Json::Value Serialize() const;
        void SetActiveVariant(int index);
        void SetOptionsAndRules(std::vector< RenderSchemes::Render::Option > const & options, std::map< std::string,RenderSchemes::Render::Rule,std::less< std::string > > const & rules);
        void SetSliderValue(int component, float value);
        std::map< std::string,std::string > ToMap() const;
        void ToggleIntensityByChannel(int channel, bool on, Core* core);
    };
};

// The scheme file name and a parameter name arrive as raw pointers: a null one is refused with
// an error line, never read.
%extend RenderSchemes {
    static void OpenSchemeFile(char const * path)
    {
        if (path == nullptr)
        {
            Print(LOG_ERROR, "Opening a render scheme file refused: no file name");
            return;
        }
        RenderSchemes::OpenSchemeFile(std::string(path));
    }
}
%extend RenderSchemes::Render {
    void SetParametersStatusIfName(char const * name, SB::Shader::SB_TYPE type)
    {
        if (name == nullptr)
        {
            Print(LOG_ERROR, "Parameter status refused: no uniform name");
            return;
        }
        $self->SetParametersStatusIfName(std::string(name), type);
    }
}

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
        ROIManager::aabbf bb;
    };

    ROIManager(Core* core, bool attached);
    ~ROIManager();

    glm::ivec2 GetColocChannels() const;
    void SetColocChannels(int index, int channel);
};

// The record's size as the front end lays it out: the id and the two corners of the box.
%extend ROIManager {
    static int RoiMeta_size() { return static_cast<int>(sizeof(int32_t) + 2 * sizeof(glm::vec3)); }
}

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

// The error text is the whole text the reader or writer has reported so far; reading it leaves
// it as it is. A null text or file name is refused by the engine with a line of that text.
class Parser
{
public:
    Parser();
    bool ReadSWCFromFile(char const * path, SWCP::Graph & graph);
    bool ReadSWC(std::istream & input, SWCP::Graph & graph);
    bool ReadSWC(char * text, SWCP::Graph & graph);
};
%extend Parser {
    std::string GetErrorMessage() const { return $self->GetErrorMessage(); }
}

class Generator
{
public:
    Generator();
    bool Write(std::ostream & output, SWCP::Graph const & graph);
    bool Write(std::string & output, SWCP::Graph const & graph);
    bool WriteToFile(char const * path, SWCP::Graph const & graph);
};
%extend Generator {
    std::string GetErrorMessage() const { return $self->GetErrorMessage(); }
}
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

    void Update(float seconds);
    int GetTime() const;
    int GetLastTime() const;
    int GetEndTime() const;
    int GetTotalTime() const;
    void SetTime(int time, bool apply);
    void SetTimeAndMoveKeyFrame(int track, int newTime);
    void JumpTimeToKeyFrame(int track, bool forward);
    std::pair< int,int > GetKeyFrameTime(int track) const;
    void DeleteCurrentKeyFrame(int track);
    void DeleteAllKeyFrames();
    void ResetUserKeyFrames();
    void ResetCameraTransformation();
    bool GetIsCapturing() const;
    void SetIsCapturing(bool capturing);
    bool GetShouldStartCapture() const;
    void SetShouldStartCapture(bool start);
    bool GetPlayIntroSequence() const;
    void SetPlayIntroSequence(bool play);
    bool GetPlayKeyFrameSequence() const;
    void SetPlayKeyFrameSequence(bool play);
    bool GetShowIndicators() const;
    void SetShowIndicators(bool show);
    void SetShowRotationHandle(bool show);
    bool GetUsePrevCamera() const;
    void SetUsePrevCamera(bool use);
    std::pair< bool,bool > GetAreMenusDirty() const;
    void SetAreMenusDirty(bool right, bool left);
    glm::vec3 GetRotationDirection() const;
    void SaveStrideAndFoveation(VoxelProject* project);
};

// The track crosses as a further owner on the heap: the front end's handle keeps it alive
// after the manager has let it go. The store arrives by value and the manager keeps a copy.
%extend KeyFrameManager {
    std::shared_ptr< ITrack >* GetKeyFrameTrack(int track) const
    {
        return new std::shared_ptr<ITrack>($self->GetKeyFrameTrack(track));
    }
    void InjectDB(ProjectIO::DBAccessor accessor) { $self->InjectDB(accessor); }
}

class DroneCamera
{
public:
    DroneCamera(Core* core);
    ~DroneCamera();

    void Update();
    bool GetIsDroneEnabled() const;
    void SetDroneEnabled(bool enabled);
    void SetShouldEnableDrone();
    // Positions cross as copies: writing to one does not move the camera.
    glm::vec3 GetDronePosition() const;
    void SetDronePosition(glm::vec3 const & position);
    glm::vec3 GetFocusPoint() const;
    void SetFocusPoint(glm::vec3 point);
    int GetFocusMode() const;
    void SetFocusMode(int mode);
    glm::mat4 GetTransform() const;
    void SetCaptureSize(SB::ScreenBufferSizes sizes);
    std::pair< bool,bool > GetAreMenusDirty() const;
    void SetAreMenusDirty(std::pair< bool,bool > dirty);
    float GetAvatarMouthOpen() const;
    bool GetShouldDrawAvatarMesh() const;
    SB::SceneNode* GetNode() const;
};

// The receiver crosses as a further owner on the heap, an empty one when the camera has
// none: the handle itself is never null.
%extend DroneCamera {
    std::shared_ptr< ICaptureReceiver >* GetCaptureReceiver() const
    {
        return new std::shared_ptr<ICaptureReceiver>($self->GetCaptureReceiver());
    }
}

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

    void Bind(int view);
    void ChangeWristMenuWidthHeight(float width);
    void CursorDown(MenuViewIntersection hit);
    void CursorMove(MenuViewIntersection hit);
    void CursorUp(MenuViewIntersection hit);
    void Draw(SB::Camera* camera, bool mainPass);
    void DrawCursor(int view);
    glm::ivec2 GetDPI() const;
    SB::FBO* GetFrameBuffer(int view) const;
    glm::mat4 GetHandleObjectTransfrom() const;
    MenuViewIntersection GetIntersection(SB::VR::IControllerPtr controller, bool allViews = true);
    MenuViewIntersection GetIntersection(glm::vec3 origin, glm::vec3 direction, int pointer);
    bool GetIsLocationLocked() const;
    static uint8_t GetMask(int view);
    int GetMode() const;
    int GetPrevIntersection(int pointer) const;
    glm::mat4 GetProjectionMatrix(int view) const;
    glm::mat4 GetRadialTransform(bool hand) const;
    SB::GUILayoutContext GetSurface(int view);
    int GetTransitionState() const;
    bool HasHandleMenu() const;
    void HideCursor(int pointer);
    void Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, glm::vec2 size, float halfAngle,
              glm::ivec2 dpi);
    bool IsViewVisible(int view) const;
    void ReleaseCursor(int pointer);
    bool ResetPosition();
    void SetActiveRadialSections(bool hand, int count);
    void SetControllers(SB::VR::IControllerPtr left, SB::VR::IControllerPtr right);
    void SetEnabled(bool enabled);
    void SetHandleObject(InteractivePointPtr handle);
    void SetHandleObjectTransform(glm::mat4 const & transform);
    void SetIsLocationLocked(bool locked);
    void SetMode(int mode);
    void SetScreenSize(SB::ScreenBufferSizes const & sizes);
    void SetSelectedRadial(int section, bool hand);
    void SetViewVisible(int view, bool visible);
    void StartScaleTimer(bool hand);
    void StartTransitionToDedicatedMode();
    void StartTransitionToNormalMode();
    void TrigerFadeOut();
    void UnBind();
    void Update(float seconds);
};

// The front end hands the radial menu's transform as a modifiable matrix; it is only read.
%extend VirtualDisplay {
    void SetRadialTransform(glm::mat4 & transform, bool hand) { $self->SetRadialTransform(transform, hand); }
}

// The selector receives its three kinds of events through the whole object: each overload
// is called on the selector itself, so the compiler reaches the receiver base that handles
// the event rather than the address of the first one.
class VRSelector
{
public:
    VRSelector(Core* core);
    virtual ~VRSelector();

    void Draw();
    virtual void EventReceiver_OnEvent(SB::BasicEvents::OnMouseButtonEvent const & event);
    virtual void EventReceiver_OnEvent(SB::BasicEvents::OnMouseMoveEvent const & event);
    virtual void EventReceiver_OnEvent(SB::BasicEvents::GUIAction const & event);
    int GetCurrentState() const;
    bool GetFullscreen() const;
    bool GetIsHidden() const;
    std::shared_ptr< SB::VR::IDevice > GetVR() const;
    void Init(SB::EventManager* eventManager, MenuStateMachine* menus, std::shared_ptr< Toolchain > toolchain);
    void SetFullscreen(bool fullscreen);
    void SetIsHidden(bool hidden);
    void SetVrOffTimer(float seconds);
    bool ShouldUseHeadTrackedPointer() const;
    bool ShouldUseVirtualDisplay() const;
    bool TrySetState(int state);
};

// The sizes arrive as a modifiable record; they are only read.
%extend VRSelector {
    void Update(SB::ScreenBufferSizes & sizes, glm::vec2 pointsPerPixel, float seconds)
    {
        $self->Update(sizes, pointsPerPixel, seconds);
    }
}

class ScreenSaver
{
public:
    ScreenSaver(Core* core);
    ~ScreenSaver();

    bool GetIsExhibitMode() const;
    bool GetIsScreenSaverOn() const;
    void SetIsExhibitMode(bool on);
    void SetToolchain(std::shared_ptr< Toolchain > toolchain);
    void Update(float seconds);
};
