// The scene side of the front end: the projects placed in the room, their render schemes and
// per-project annotation managers with the records those hold, the skeleton file records, the
// molecule and key-frame managers, and the VR widgets (drone camera, selector, virtual display).

%{
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/molecules/moleculardownloader.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/molecules/pdbstructure.h"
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

// A helper node's coordinates and a list of them, as the front end names them.
using point_t = std::vector<double>;
using pointVec = std::vector<point_t>;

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

    // The managers the project owns, borrowed (null when the project has none).
    CountProofreader* GetCountProofreader() const;
    CountingPointManager* GetCountingPointManager() const;
    CutPlaneManager* GetCutPlaneManager() const;
    DVIDGrabber* GetDVIDGrabber() const;
    DecoratorToolManager* GetDecoratorToolManager() const;
    GeometryRenderer* GetGrFront() const;
    LabelManager* GetLabelManager() const;
    MeasuringToolManager* GetMeasuringToolManager() const;
    MeshManager* GetMeshManager() const;
    MeshReviewPointManager* GetMeshReviewPointManager() const;
    OnionTrackingManager* GetOnionTrackingManager() const;
    PDBManager* GetPDBManager() const;
    PointTraceManager* GetPointTraceManager() const;
    ROIManager* GetROIManager() const;
    RayCaster* GetRayCaster() const;
    SWCManager* GetSWCManager() const;
    HeadSlabManager* GetSlabManager() const;
    ITransformation* GetTransformation();

    bool GetIsAttached() const;
    bool GetMoveMeshOnly() const;
    bool GetRotateZ() const;
    void SetMoveMeshOnly(bool moveMeshOnly);
    void SetRotateX(bool on);
    void SetRotateY(bool on);
    void SetRotateZ(bool on);
    void SetFrustum(glm::vec3 const & cameraPosition, glm::mat4 const & matrix);
    void SetProjectDefaultPosition(glm::vec3 const & position);
    void SetProjectDefaultRotation(glm::quat const & rotation);
    void FadeBoundingBox();
    void StopFadingBoundingBox();
    void RenderFrustum();
    void ResetPositionInRoom();
    void ToggleRoom();
    void SetTransformationTestDVR();
    static VoxelProject* ToVoxelProject(BaseProject* project);
    static VoxelProject* ToSparseVoxelProject(BaseProject* project);

    // Called through the project's virtual table: a volume project answers as itself.
    virtual void OnNonUIRender(uint32_t depthTexture, bool multisampledDepth, SB::Camera* camera);
    virtual void Update(float elapsedSeconds);
    virtual void ResetCutPlaneObject();
    virtual void NextCutplaneObject();
    virtual void PreviousCutplaneObject();
    virtual void ReinjectDB();
    virtual void ShareProjectSettings();
    virtual std::string GetProjectUnit() const;
};

// The engine takes the box colour without a default; the front end's short form shows the
// box in the project's resting colour.
// The transform-dirty flag is the engine's "placement changed since last shared"; the name is
// the front end's. The name crosses as a copy, the projection as a new matrix. A uniform
// default scale is the per-axis one with three equal factors. The cut-plane and slab forms
// without the share flag keep the change local, as the volume project's do.
%extend BaseProject {
    bool GetIsTransformationDirty() const { return $self->GetTransformationChanged(); }
    void SetIsTransformationDirty(bool dirty) { $self->SetTransformationChanged(dirty); }
    std::string GetProjectName() const { return $self->GetProjectName(); }
    glm::mat4 GetProjection() const { return $self->GetProjection(); }
    void SetProjectDefaultScale(float scale) { $self->SetProjectDefaultScale(glm::vec3(scale)); }
    void SetProjectDefaultScale(glm::vec3 const & scale) { $self->SetProjectDefaultScale(scale); }
    int GetType() const { return static_cast<int>($self->GetType()); }
    void SetCutPlaneObject(glm::vec4 const & plane, bool share) { $self->SetCutPlaneObject(plane, share); }
    void SetCutPlaneObject(glm::vec4 const & plane) { $self->SetCutPlaneObject(plane, false); }
    void SetSlab(glm::vec4 const & nearPlane, glm::vec4 const & farPlane, bool share) { $self->SetSlab(nearPlane, farPlane, share); }
    void SetSlab(glm::vec4 const & nearPlane, glm::vec4 const & farPlane) { $self->SetSlab(nearPlane, farPlane, false); }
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
    void UpdateKeyFrameTime();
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

// The process-wide palette tables, borrowed: each is made on first use and lives until the
// process ends.
%rename(GetPalettes) lv_cs_GetPalettes;
%rename(GetOldPalettes) lv_cs_GetOldPalettes;
%rename(GetPaletteRaster) lv_cs_GetPaletteRaster;
%inline %{
std::map<std::string, SB::TexturePtr>* lv_cs_GetPalettes() { return &RenderSchemes::GetPalettes(); }
std::map<int, std::string>* lv_cs_GetOldPalettes() { return &RenderSchemes::GetOldPalettes(); }
std::map<std::string, Raster>* lv_cs_GetPaletteRaster() { return &RenderSchemes::GetPaletteRaster(); }
%}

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

    void AddTempPoint(glm::vec3 & position);
    void ChooseTempPointsList(bool keepCurrent);
    void ClearTempPoints(bool commit);
    static bool ColorPointCompare(CountingPointManager::ColorPoint a, CountingPointManager::ColorPoint b);
    void CreateMaskRasterWithPoints(VoxelProject* project);
    bool DumpCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame) const;
    bool DumpJSON(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame) const;
    void EraseAllPoints();
    void ErasePoint(CountingPointManager::ColorPoint point);
    std::pair< bool,bool > GetAreMenusDirty() const;
    static char const * GetColorNameByID(int id);
    std::map< int,int > GetCountMap() const;
    std::vector< CountingPointManager::ColorPoint > GetCountPointList() const;
    float GetDefaultPointRadius() const;
    bool GetDrawLastTempPoints() const;
    bool GetDrawTempPoints() const;
    float GetKernelSize() const;
    CountingPointManager::ColorPoint GetNearestPoint(glm::vec3 position) const;
    std::pair< int,glm::vec3 > GetNearestProofPoint(glm::vec3 & position) const;
    bool GetShowCount() const;
    bool GetShowLastProofOutput() const;
    bool GetShowOutsideROI() const;
    int GetState() const;
    size_t GetTempPointCount() const;
    int GetTotalCount() const;
    bool IngestCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    bool IngestCSVFromVaa3D(boost::filesystem::path const & path, const glm::vec3 size);
    bool IngestJSON(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    void InjectCore(Core* core);
    void InjectDB(ProjectIO::DBAccessor db);
    void InsertPoint(glm::vec3 position, int color);
    void InsertTempPoints(std::vector< glm::vec3 > const & points, std::pair< glm::vec3,glm::vec3 > const & box);
    void MoveProofPoint(glm::vec3 & from, glm::vec3 & to);
    void ResetCountMap();
    void ResumeProofreading();
    void SetAreMenusDirty(std::pair< bool,bool > dirty);
    void SetAutoCountColor(int color);
    void SetDrawLastTempPoints(bool show);
    void SetDrawTempPoints(bool draw);
    void SetKernelSize(int kernel);
    void SetShowCount(bool show, std::pair< bool,bool > menusDirty);
    void SetShowLastProofOutput(bool show);
    void SetShowOutsideROI(bool show, std::pair< bool,bool > menusDirty);
    void SetState(int state);
    void SetupProofreading();
    void StartProofreading();
    void StopProofreading();
    void SyncCountingPoints();
    void Update(float elapsedSeconds, GeometryRenderer* renderer, RoomManager* textSurface, BaseProject* project);
};

// Forms the front end calls differently from the engine: the menu flags' short forms mark
// both menus dirty; a colour as floats; and whether erasing a proofread point took one away.
%extend CountingPointManager {
    void SetShowCount(bool show) { $self->SetShowCount(show, std::pair<bool, bool>(true, true)); }
    void SetShowOutsideROI(bool show) { $self->SetShowOutsideROI(show, std::pair<bool, bool>(true, true)); }
    glm::vec3 GetColorByID(int id) { return glm::vec3(CountingPointManager::GetColorByID(id)); }
    bool EraseProofPoint(glm::vec3 & position, int uniqueID)
    {
        const size_t before = $self->GetTempPointCount() + static_cast<size_t>(std::max($self->GetTotalCount(), 0));
        $self->EraseProofPoint(position, uniqueID);
        return $self->GetTempPointCount() + static_cast<size_t>(std::max($self->GetTotalCount(), 0)) < before;
    }
}

class DecoratorToolManager
{
public:
    // The vec4 fields cross as copies: their exports are below.
    struct Arrow
    {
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
        glm::ivec4 color;
        glm::ivec4 alternativeColor;
        float edgeRadius;
        bool isSelected;
        int32_t id;
    };

    DecoratorToolManager();
    ~DecoratorToolManager();

    void InjectCore(Core* core);
    void InjectDB(ProjectIO::DBAccessor db);
    void PushArrow(glm::vec4 a, glm::vec4 b, float radius, glm::ivec4 color);
    void PushBox(glm::vec4 a, glm::vec4 b, float edgeRadius, glm::ivec4 color);
    void SelectArrow(glm::vec4 point);
    void SelectBox(glm::vec4 point);
    void UnselectAll();
    void DeleteSelectedArrows();
    void DeleteSelectedBoxes();
    void ClearArrows();
    void ClearBoxes();
    std::vector< DecoratorToolManager::Arrow > GetArrowContainer() const;
    std::vector< DecoratorToolManager::Box > GetBoxContainer() const;
    bool GetIsShowingDecorations() const;
    void SetIsShowingDecorations(bool show);
    void Update(GeometryRenderer* renderer, BaseProject* project, float elapsedSeconds);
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
    // A read is the record's value at that moment; a given value is copied in (nothing for a
    // null record, a null value is refused before).
    glm::vec4 a_get() const { return $self != nullptr ? $self->a : glm::vec4(0.0f); }
    void a_set(glm::vec4 value) { if ($self != nullptr) $self->a = value; }
    glm::vec4 b_get() const { return $self != nullptr ? $self->b : glm::vec4(0.0f); }
    void b_set(glm::vec4 value) { if ($self != nullptr) $self->b = value; }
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
    glm::vec4 min_get() const { return $self != nullptr ? $self->min : glm::vec4(0.0f); }
    void min_set(glm::vec4 value) { if ($self != nullptr) $self->min = value; }
    glm::vec4 max_get() const { return $self != nullptr ? $self->max : glm::vec4(0.0f); }
    void max_set(glm::vec4 value) { if ($self != nullptr) $self->max = value; }
}

class OnionTrackingManager
{
public:
    struct OnionPointSeries
    {
        OnionPointSeries();
        std::map< int,glm::vec3 > m_framePositions;
        glm::ivec3 m_color;
        bool m_isGrabHandleDirty;
    };

    OnionTrackingManager();
    ~OnionTrackingManager();

    void ChangeSeriesColor(glm::ivec3 color, InteractiveObjectPtr handle);
    void CreatePointSeries(int frame, glm::vec3 position, glm::ivec3 color);
    void DeleteSeries(InteractiveObjectPtr handle);
    bool DumpCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame) const;
    std::pair< bool,bool > GetAreMenusDirty() const;
    std::shared_ptr< ObjectScene > GetObjectScene() const;
    bool GetShowPoints() const;
    bool IngestCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    void InjectCore(Core* core);
    void InjectDB(ProjectIO::DBAccessor db);
    void RemovePointFromSeries(int frame, InteractiveObjectPtr handle);
    void SetAreMenusDirty(std::pair< bool,bool > dirty);
    void SetHighlightedPoint(InteractiveObjectPtr point);
    void SetShowPoints(bool show);
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);
    void SetIsDragging(bool dragging, bool first);
    void UpdateWorldState();
};

// The onion colour table, process-wide.
int GetOnionColorByName(std::string const & name);
int GetOnionColorByValue(glm::ivec3 const & rgb);
std::string GetOnionColorName(int id);
glm::ivec3 GetOnionColorValue(int id);
float GetOnionPointRadius();

// A series started by the front end from one point: the handle is shared, not copied, and
// shrinks to a point so that only the series' own marker is drawn; the handle is placed, so
// it is not dirty.
%extend OnionTrackingManager::OnionPointSeries {
    // The grab handle crosses as a further owner of the handle object, not the member's address;
    // the front end's handle keeps the object alive after the series lets it go.
    InteractiveObjectPtr m_grabHandle_get() { return $self != nullptr ? $self->m_grabHandle : InteractiveObjectPtr(); }
    void m_grabHandle_set(InteractiveObjectPtr handle)
    {
        if ($self != nullptr)
            $self->m_grabHandle = handle;
    }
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
        std::string name;
        std::map< uint32_t,glm::vec3 > pointMap;
    };

    PointTraceManager();
    ~PointTraceManager();

    void ClearAllTrace();
    bool DumpCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame) const;
    bool DumpJSON(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame) const;
    void ErasePoint(int color, PointTraceManager::Trace::PointMap::key_type frame);
    float GetDefaultPointRadius() const;
    static std::string GetColorNameByID(int id);
    static int GetIDNameByColor(std::string const & name);
    PointTraceManager::NearestPoint GetNearestPoint(glm::vec3 position) const;
    std::pair< bool,glm::vec3 > GetPositionAtFrame(int color, PointTraceManager::Trace::PointMap::key_type frame) const;
    std::pair< bool,glm::vec3 > GetPositionLowerBoundAtFrame(int color, PointTraceManager::Trace::PointMap::key_type frame) const;
    std::pair< bool,glm::vec3 > GetPositionUpperBoundAtFrame(int color, PointTraceManager::Trace::PointMap::key_type frame) const;
    bool GetShowPoints() const;
    bool IngestCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    bool IngestJSON(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    void InjectDB(ProjectIO::DBAccessor db);
    void InsertPoint(int color, PointTraceManager::Trace::PointMap::key_type frame, glm::vec3 position);
    void SetShowPoints(bool show);
    void Update(GeometryRenderer* renderer, BaseProject* project);
};

// A trace colour as floats, as the counting points give theirs; the traces are the manager's
// own list (one per colour id), borrowed.
%extend PointTraceManager {
    glm::vec3 GetColorByID(int id) { return glm::vec3($self->GetColorByID(id)); }
    PointTraceManager::Trace const * GetTraces() const { return $self->GetTraces().data(); }
}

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

    void ClearUndoIdPairs();
    static std::string ConvertROIDataSizeToString(uint64_t bytes);
    void DrawDimensionBillboard(LabelTextureFactory* labels, GeometryRenderer* renderer, VoxelProject* project);
    void EraseROI(int id, bool keepRecord);
    std::pair< bool,bool > GetAreMenusDirty() const;
    glm::ivec2 GetColocChannels() const;
    bool GetHasRunningTasks() const;
    int GetHighlightedCornerIndex() const;
    int GetHighlightedEdgeIndex() const;
    bool GetIsRoiDrawn() const;
    bool GetLocked() const;
    int GetMaskDilateChannel() const;
    int GetMaskEditMode() const;
    uint16_t GetMaskID() const;
    glm::vec3 GetMax() const;
    glm::vec3 GetMin() const;
    ROIManager::aabbf GetNormalizedRoiForMarchingCubes() const;
    int GetROICount() const;
    uint64_t GetROIDataSize(int regionId, int channels) const;
    glm::vec3 GetROIDimensions() const;
    std::vector< glm::vec3 > GetRoiCorners() const;
    std::vector< std::pair< glm::vec3,glm::vec3 > > GetRoiEdges() const;
    std::vector< ROIManager::RoiMeta > GetRoiList() const;
    int GetSelectedRoiID() const;
    bool GetShowDataSize() const;
    bool GetShowRoi() const;
    void HighlightCorner(int index);
    void HighlightEdge(int index);
    void InjectDB(ProjectIO::DBAccessor accessor);
    bool IsRoiValid() const;
    void LimitRoiForFixedResolutionLevel();
    void MeshToMask(ROIManager::aabbf region, ROIManager::aabbf volume, glm::mat4 voxelToMesh, ROIManager::dvrPtr renderer, SB::CollisionMesh* mesh);
    glm::uvec2 PopUndoIdPair();
    void PushUndoIdPair(glm::uvec2 const & pair);
    void ResetCurrentMask();
    bool ResetNeedRunCountShader();
    void ResetROI();
    void SaveRoiMask(bool markMenusDirty = false);
    void SaveRoiMeta(bool overlapping = false);
    void SelectRoiByID(int id);
    void SetAreMenusDirty(std::pair< bool,bool > dirty);
    void SetColocChannels(int index, int channel);
    void SetIsRoiDrawn(bool drawn);
    void SetLocked(bool locked);
    void SetMaskDilateChannel(int channel);
    void SetMaskEditMode(int mode);
    void SetMaskID(uint16_t id);
    void SetNeedRunCountShader();
    void SetPerformRoi(bool perform);
    void SetRoiBB(glm::vec3 const & a, glm::vec3 const & b, bool show = true);
    void SetShowDataSize(bool show);
    void SetShowRoi(bool show);
    static Raster ThresholdMask(Raster mask, Raster image, ProjectIO::DBAccessor database);
    void Update(GeometryRenderer* renderer, BaseProject* project);
    void UpdateKeyFrame();
};

// The record's size as the front end lays it out: the id and the two corners of the box.
// Mask block ids are node ids of the tree: one outside the engine's range is refused.
%extend ROIManager {
    static int RoiMeta_size() { return static_cast<int>(sizeof(int32_t) + 2 * sizeof(glm::vec3)); }
    void DragCorner(glm::vec3 position) { $self->DragCorner(position); }
    void DragEdge(glm::vec3 position) { $self->DragEdge(position); }
    void SaveMaskBlock(int64_t node, bool onWorker)
    {
        if (node < 0 || node > std::numeric_limits<int>::max())
        {
            Print(LOG_ERROR, "Saving mask block %lld refused: no such block", static_cast<long long>(node));
            return;
        }
        $self->SaveMaskBlock(static_cast<int>(node), onWorker);
    }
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

    void ClearHelperGraph();
    void ClearOnTheFlyTrace();
    void ClearTempTrace();
    void DeletePoint(int64_t id);
    bool DumpAdjListCSV(boost::filesystem::path const & path);
    bool DumpCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    bool DumpHOC(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame, std::string const & projectName);
    bool DumpPositionsCSV(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame);
    bool DumpSWC(boost::filesystem::path const & path, ProjectIO::CoordinateFrame const & frame, std::string const & projectName);
    glm::vec3 GetColorByComponent(int64_t id) const;
    int GetContractedNodeCount() const;
    float GetHelperGraphRadius() const;
    size_t GetHelperNodeCount() const;
    int64_t GetHelperNodeIndex(point_t point) const;
    bool GetIsDirectLinkingEnabled() const;
    bool GetLoopControl() const;
    int64_t GetNumberOfNodesCalculated() const;
    SWCP::Vertex GetShollOrigin() const;
    bool GetShowSWC() const;
    glm::mat4 GetTransform() const;
    SkeletonPoint GetVertex(int64_t id, bool fromSkeleton = true) const;
    int GetVisitedCount() const;
    bool GetVisualizeAllHelperGraphEdges() const;
    bool GetVisualizeHelperGraph() const;
    bool ImportDragAndDroppedMouseLightJSON(std::string const & path);
    void ImportVoltageData();
    bool IngestSWCFromVaa3D(boost::filesystem::path const & path, glm::vec3 const extent, std::string const & projectName);
    bool IngestSWCGraph(SWCP::Graph const & graph, ProjectIO::CoordinateFrame const & frame);
    bool IngestSWCs(std::vector< boost::filesystem::path > const & paths, std::string const & projectName, ProjectIO::CoordinateFrame const & frame);
    void InjectDB(ProjectIO::DBAccessor db);
    void InsertEdge(int64_t child, int64_t parent);
    bool IsLeaf(int64_t id) const;
    bool IsReady(int64_t id) const;
    bool IsTempTraceEmpty() const;
    bool ReadJSON(BaseProject* project);
    int64_t RecalculateHelperGraph();
    void SetHelperGraphRadius(float radius);
    void SetHelperNodes(pointVec & nodes);
    void SetHoveredNode(bool hovered, glm::vec3 position);
    void SetIsDirectLinkingEnabled(bool value);
    void SetShollOrigin(int64_t id);
    void SetShollRadius(float step);
    void SetShowSWC(bool show);
    void SetTransform(glm::mat4 const transform);
    int64_t SetVisited(int64_t id);
    void SetVisualizeAllHelperGraphEdges(bool value);
    void SetVisualizeHelperGraph(bool value);
    void TempTracingToSWC(int type);
    bool UndoLastVisit(BaseProject* project);
    void UndoTempTrace();
    void Update(GeometryRenderer* renderer, BaseProject* project, float elapsedSeconds);
    void UpdateType(int64_t id, int type);
    void WriteJSON(BaseProject* project) const;
};

// Forms the front end calls differently from the engine. The Sholl report is written by the
// engine to its own file, so the front end does not take the text. The shortest path is found
// in the skeleton's own space: the front end's project handle is not needed. The visited marks
// cross as an ordered map and are written back after the walk. HOC files arrive as texts. The
// teleport's camera arrives by address: a null one moves nothing. Positions arrive by value;
// the engine may write its working copy, never the caller's.
// SWIG would cast the picks to its own spelling of the 64-bit list on the way in.
%feature("action") SWCManager::ComputeShortestPath %{
    result = (bool)SWCManager_ComputeShortestPath(arg1, *arg2, arg3, arg4);
%}
%extend SWCManager {
    void ComputeShollAnalysis(std::string const & units, CaptureManager* captureManager) { $self->ComputeShollAnalysis(units, captureManager); }
    bool ComputeShortestPath(std::vector< int64_t > const & picks, bool onTheFly, BaseProject* project)
    {
        (void)project;
        return $self->ComputeShortestPath(std::vector<int64_t>(picks.begin(), picks.end()), onTheFly);
    }
    void Dfs(SWCP::Vertex vertex, std::map< int64_t,bool,std::less< int64_t > > & visited, int64_t skip)
    {
        SWCManager::VisitedMap marks(visited.begin(), visited.end());
        $self->Dfs(vertex, marks, skip);
        for (const auto& [id, mark] : marks)
            visited[id] = mark;
    }
    void DfsComponentPainter(SWCP::Vertex vertex, std::map< int64_t,bool,std::less< int64_t > > & visited, int64_t component, int64_t skip)
    {
        SWCManager::VisitedMap marks(visited.begin(), visited.end());
        $self->DfsComponentPainter(vertex, marks, component, skip);
        for (const auto& [id, mark] : marks)
            visited[id] = mark;
    }
    NearestNode GetNearestNode(glm::vec3 position) const { return $self->GetNearestNode(position); }
    NearestNode GetNearestPoint(glm::vec3 position, bool skeletonNodes = true) const { return $self->GetNearestPoint(position, skeletonNodes); }
    int64_t InsertHelperNode(glm::vec3 position) { return $self->InsertHelperNode(position); }
    int64_t InsertPoint(glm::vec3 position, float radius, int type) { return $self->InsertPoint(position, radius, type); }
    static glm::quat RotationBetweenVectors(glm::vec3 from, glm::vec3 to) { return SWCManager::RotationBetweenVectors(from, to); }
    void UpdatePosition(int64_t id, glm::vec3 position) { $self->UpdatePosition(id, position); }
    bool IngestHOCs(std::vector< std::string > const & paths, std::string const & projectName, ProjectIO::CoordinateFrame const & frame)
    {
        return $self->IngestHOCs(std::vector<std::filesystem::path>(paths.begin(), paths.end()), projectName, frame);
    }
    void TeleportToNextNode(BaseProject* project, SB::Camera* camera, glm::vec3 head)
    {
        if (camera == nullptr)
        {
            Print(LOG_ERROR, "Moving to the next node refused: no camera");
            return;
        }
        $self->TeleportToNextNode(project, *camera, head);
    }
}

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

// The lists are the graph's own (borrowed); a list given to a field is copied in.
struct Graph
{
    std::vector< int64_t > rootIDs;
    std::vector< SWCP::Vertex > vertices;
    std::vector< SWCP::Edge > edges;
    std::vector< std::string > meta;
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

    bool HasPDBs() const;
    void InjectDB(ProjectIO::DBAccessor accessor);
    void SetTransform(glm::mat4 const transform);
    // The engine's success flag of a frame's step is the manager's own business.
    void Update(GeometryRenderer* renderer, BaseProject* project);
    void UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project);
};

// The colour crosses in the front end's float vector, with the same 0-255 components.
%extend PDBManager {
    glm::vec3 GetAtomColor(Atom const & atom) const { return glm::vec3($self->GetAtomColor(atom)); }
}

// A download asks only the address the settings give ("structureDownloadAddress", empty by
// default: downloads are off and fail at once with a logged reason).
class MolecularDownloader
{
public:
    MolecularDownloader();
    ~MolecularDownloader();

    bool DownloadPDB(std::string const & identifier);
    bool LoadPDB(std::string const & path);
    void Cancel();
    int32_t GetState() const;
    int32_t GetDownloadPercentage() const;
    int32_t GetParsingPercentage() const;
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
