#pragma once
// VoxelProject is the volume project: a BaseProject that opens one project file and shows its
// volume in the scene. It owns the octree driver that streams the volume's blocks into GPU
// textures, the dense voxel renderer that draws them, the slice renderer, the render state
// (render schemes, palette, transfer function), a crosshair, the time-series playback state,
// the channel colours, the shader presets, the cut planes and the head slab, an optional
// live-acquisition builder and a private task pool.
//
// Life: construct (no GL work) -> Init (once, GL context current) -> OpenProjectFile (once
// per object; opening another project means a new VoxelProject) -> per frame Update and,
// per drawn view, OnNonUIRender, then ResetDataSliceRenderer after the frame's last view ->
// destroyed when the Core replaces or closes the project. Without a Core the project cannot
// be initialised (nor opened); a Core without graphics opens and draws without the
// annotation renderers.
//
// Sharing: operations that change shared state take a trailing bool share (default true);
// with false only the local object changes. What is shared is written through the Core's
// multiplayer client into the world state; while the client is connected or a narration
// plays the project follows the world state's playback items instead of its own.
//
// Stored and received values are checked before use: colour ids outside 0..9, colour lists
// longer than four, render indexes outside the renders, palettes that are not RGB8 or RGBA8
// and presets other than 0..9 are skipped with a warning, so nothing reads or writes past a
// table.
//
// Thread safety: everything runs on the engine thread that owns the GL context. The octree
// driver's block reads run on the project's I/O workers; the private task pool's completions
// run one per frame at the end of Update.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/voxels/octreedriver.h"
#include "projectfileio/project.h"
#include "projects/baseproject.h"

class AutoCounterDisField;
class Core;
class Crosshair;
class DataSliceRenderer;
class DenseVoxelRenderer;
class LiveProjectBuilder;
class MeshSet;
class Raster;
class VoxelGrid;
class RenderSchemes;
class MultiplayerClient;
class TaskManager;

namespace VoiceCmd
{
class RuleGroup;
struct VoiceCommandEvent;
} // namespace VoiceCmd
namespace MVD
{
enum DataSource : uint8_t;
class Visualization;
} // namespace MVD
namespace SB
{
class Shader;
class Texture;
}
namespace StateSync
{
class WorldState;
}

class VoxelProject : public BaseProject
{
public:
    // The ten channel colours; the numbers are stored and shared.
    enum Colors : int32_t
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
    static constexpr int COLOR_COUNT = 10;
    // The front end's channel-control state; the project only keeps it.
    enum ChannelControlState : int32_t
    {
        CHANNEL_CONTROL_DEFAULT = 0,
    };
    // Playback rates in frames per second, by index; 5 (15 per second) is the default.
    static constexpr int FRAME_RATE_COUNT = 9;
    static constexpr int DEFAULT_FRAME_HZ_INDEX = 5;
    // Presets 0 to this minus one are accepted (their key texts stay non-empty).
    static constexpr int SHADER_PRESET_COUNT = 10;

    explicit VoxelProject(bool attached = false);
    // core (may be null) gives the project the engine's services.
    VoxelProject(Core* core, bool attached);
    ~VoxelProject() override;

    Type GetType() const override { return TYPE_VOXEL; }
    VoxelProject* AsVoxelProject() override { return this; }

    // --- Construction, opening, teardown --------------------------------------------------

    // Creates the GPU-side members (renderers, render state, crosshair) and binds the keys.
    // While the card manager holds a pending shared card the placement is reset. Refused
    // with an error without a Core.
    // REQUIRES: the GL context is current.
    void Init();
    bool GetIsInitialised() const { return m_initialised; }
    // Opens the project file at path and wires every member to it: library entry, channels
    // and colours, octree driver, render settings of preset 0, stored cut planes, playback
    // rate, colour ids. With share the placement is reset and the settings are shared. A
    // multi-frame project starts playing. A file that does not open leaves an empty project
    // (no channels, frames or size). Returns whether the project opened.
    bool OpenProjectFile(const std::string& path, bool asAttached, bool share);
    // A copy of the opened project (an empty one before OpenProjectFile).
    ProjectIO::Project GetProjectFile() const { return m_project; }
    const std::string& GetProjectFilePath() const { return m_projectFilePath; }
    bool GetOpenedAsAttached() const { return m_openedAsAttached; }
    bool GetOpenedWithShare() const { return m_openedWithShare; }
    std::string GetProjectUnit() const override { return m_projectUnit; }
    // Re-reads the skeletons, structures and meshes after the store changed behind the
    // project's back (the meshes into a new mesh set, aligned as on opening).
    void ReinjectDB() override;

    OctreeDriver* GetOctree() { return &m_octree; }
    RenderSchemes* GetRenderSchemes() const { return m_renderSchemes.get(); }
    std::weak_ptr<DenseVoxelRenderer> GetDVR() const { return m_denseVoxelRenderer; }
    DataSliceRenderer* GetDataSliceRenderer() const { return m_dataSliceRenderer.get(); }
    std::shared_ptr<Crosshair> GetCrosshair() const { return m_crosshair; }
    std::shared_ptr<LiveProjectBuilder> GetLiveProjectBuilder() const { return m_liveProjectBuilder; }
    // The surface meshes shown with the volume (null before the project file is opened).
    std::shared_ptr<MeshSet> GetMeshSetPtr() const { return m_meshSet; }
    // The project's citation, and its panel: the text as a label texture, its size in pixels
    // and the panel's background (null without a citation).
    std::string GetCitation() const { return m_citation; }
    std::shared_ptr<SB::Texture> GetCitationTexture() const { return m_citationTexture; }
    std::shared_ptr<SB::Texture> GetCitationBackground() const { return m_citationBackground; }
    glm::ivec2 GetCitationPanelSize() const { return m_citationPanelSize; }

    // The F5 key (released): switches which of main and attached volume receives the user's
    // edits (without an attached volume the main one stays current) and tells the wrist menu.
    void ToggleIsCurrent();
    // This volume receives the user's edits (of main and attached).
    bool GetIsCurrent() const { return m_isCurrent; }
    void SetIsCurrent(bool current) { m_isCurrent = current; }
    // The attached volume moves with the main one.
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }

    // --- Frame ---------------------------------------------------------------------------------

    // Per-frame work: the base project's frame, isotropy, the live project, the frame clock,
    // received settings, the driver's streaming, the frame-load state, the playback step, the
    // cut-plane option, the head slab, the crosshair, following the peers, one finished task.
    void Update(float dt) override;
    // Draws slices, the annotations of this frame's front renderer, the DVID slice and the
    // volume for one view.
    void OnNonUIRender(uint32_t depthTexture, bool multisampledDepth, SB::Camera* camera) override;
    // Empties the slice queue after the frame's last view.
    void ResetDataSliceRenderer();

    // --- Time series ----------------------------------------------------------------------------

    // Shows the frame; ignored when out of range or current. With share and not playing the
    // frame is published.
    void LoadFrame(int frame, bool share = true);
    void LoadFirstFrame();
    void LoadNextFrame() { SwitchFrame(true); }
    void LoadPreviousFrame() { SwitchFrame(false); }
    void SetPlayState(bool play, bool share = true);
    bool IsPlaying() const { return m_isPlaying; }
    bool GetPlayState() const { return m_isPlaying; }
    void ToggleLoop() { m_isLooping = !m_isLooping; }
    bool IsLooping() const { return m_isLooping; }
    // index is taken modulo the rate count (-1 selects 60 per second, 9 selects 0.5).
    void SetFrameHzIndex(int index, bool share = true);
    // Back to the default rate, always published.
    void ResetFrameHz();
    // Moves the key-frame timeline to the playhead, unless key frames drive the scene or a
    // capture runs; the frame slider calls it after scrubbing.
    void UpdateKeyFrameTime();
    int GetFrameHzIndex() const { return m_frameHzIndex; }
    int GetFrameHzIndexEnd() const { return FRAME_RATE_COUNT; }
    float GetFrameHzValue() const;
    // False only once the requested frame has no missing block.
    bool IsBusy() const { return m_frameLoadState != 2; }
    bool IsMovieStalling() const { return m_isMovieStalling; }
    bool AreMovieControlsDirty() const { return m_areMovieControlsDirty; }
    void SetAreMovieControlsDirty(bool dirty) { m_areMovieControlsDirty = dirty; }
    int GetCurrentFrameId() const { return m_currentFrameId; }
    int GetFrameCount() const;
    float GetCurrentFrameTime() const { return 0.0f; }
    float GetStartTime() const { return m_startTime; }
    float GetEndTime() const { return m_endTime; }
    // The volume's size in its length unit (the project's dimensions).
    glm::vec3 GetStackSize() const;
    // Turns the project into a live project that follows its growing acquisition.
    void MakeLiveProject();

    // --- Colour channels ----------------------------------------------------------------------

    static std::string GetColorNameStr(Colors id);
    // The first colour whose name equals the text exactly; black when none does.
    static Colors GetColorTypeFromStr(const std::string& name);
    // The table colour of an id; black for an id outside 0..9.
    static glm::vec3 GetColorOfId(int id);
    glm::vec3 GetColorForChannel(int channel) const;
    Colors GetColorIdForChannel(int channel) const;
    // Nothing while a narration plays; an id outside 0..9 or a channel outside 0..3 is
    // refused with a warning. Publishes the four ids.
    void SetColorIdForChannel(int channel, Colors id);
    // With the "useColorBlindMode" setting: violet, yellow, light blue, blue for a
    // multi-channel volume.
    void SetColorBlindMode();
    void ToggleColorChannelSwitch(unsigned channel);
    bool GetChannelSwitch(int channel) const;
    void SetChannelControlState(ChannelControlState state) { m_channelControlState = state; }
    ChannelControlState GetChannelControlState() const { return m_channelControlState; }
    int GetChannelCount() const;
    // The voice command of a colour name toggles every channel of that colour; the channel
    // 0 is re-applied in any case.
    void OnColorVoiceCommand(const std::string& word);
    // A recognised voice command: the base project's commands, then the volume's colour
    // command (rule id 2, the colour as the second word) toggles the channels of that colour.
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;
    // The volume's voice grammar (a sequence holding the alternatives of the four channel
    // colour names), registered under rule id 2 by Init and rebuilt when a colour changes.
    static constexpr int VOICE_COLOR_RULE_ID = 2;
    std::shared_ptr<VoiceCmd::RuleGroup> GetVolumeGrammarRule() const { return m_volumeGrammarRule; }

    // --- Shader presets and shared settings ------------------------------------------------------

    int GetShaderPreset() const { return m_shaderPreset; }
    bool HasShaderPreset(int preset) const;
    // Selects the preset (0..9; others are refused) and loads it when it exists.
    void SetShaderPreset(int preset);
    // Stores the current look (render settings, colour ids, playback rate) in the current
    // preset.
    void SaveShaderSettings();
    void ShareProjectSettings() override;
    // Applies what the peers published (cut planes, render, variant, uniforms, colours,
    // palette, transfer function).
    void ReceiveSharedProjectSettings();
    void SetIsAdjustingUniforms(bool adjusting) { m_isAdjustingUniforms = adjusting; }
    // Asks the capture manager for a 135 x 135 picture of the scene from the thumbnail camera
    // in the next frame's drawing; the picture goes to StoreThumbnail. Nothing without a
    // capture manager.
    void SetAutoThumbnail();
    // The project's library thumbnail from a captured picture: resized to 135 x 135 and
    // encoded (PNG, Base64) on a worker of the global task pool; the library entry named by
    // the project is written on the engine thread, in the pool's next Update, when it still
    // exists (the library is not safe to write from a worker).
    void StoreThumbnail(const Raster& picture);
    static constexpr int THUMBNAIL_SIZE = 135;
    // The key texts of a preset: "colorSwitch::" and "playbackHz" with their first p
    // characters removed; empty for a preset outside 0..9.
    static std::string ColorSwitchKey(int preset);
    static std::string PlaybackHzKey(int preset);

    // --- Cut planes and head slab ----------------------------------------------------------------

    void SetCutPlaneObject(const glm::vec4& plane, bool share = true) override;
    void SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share = true) override;
    void ResetCutPlaneObject() override;
    void NextCutplaneObject() override;
    void PreviousCutplaneObject() override;
    int GetPlaneCount() const;
    std::vector<glm::vec4> GetPlaneList() const;
    bool HasOnScreenCutPlaneConfig() const { return m_hasOnScreenCutPlaneConfig; }
    void SetHasOnScreenCutPlaneConfig(bool has) { m_hasOnScreenCutPlaneConfig = has; }
    bool IsSlabActive() const { return m_isSlabActive; }
    // Stores the planes in use under "cutPlaneList" and the ten colours under
    // "cutPlanesColorList".
    void SaveCutPlanes();
    void SaveCutPlanesColorList();

    // --- Analysis requests (the octree driver's passes) -------------------------------------------

    // One channel's statistics of a mask, from its histogram.
    struct ChannelStatistics
    {
        double min = 255.0;
        double max = 0.0;
        double sum = 0.0;
        double mean = 0.0;
        double standardDeviation = 0.0;
    };
    // The statistics of channels 0..channels-1 from a per-mask histogram (one vec4 per bin,
    // a component per channel, in voxels of the analysis grid), each voxel standing for
    // voxelVolume voxels, with the given means: min and max are the lowest and highest
    // occupied bins (255 and 0 when none is), sum the sum of bin x voxels, the standard
    // deviation the square root of the mean squared distance from the mean over the voxels
    // (0 when there are none).
    static std::vector<ChannelStatistics> ComputeMaskStatistics(const std::vector<glm::vec4>& histogram, int channels,
                                                                double voxelVolume, const glm::vec4& mean);
    // The summed voxel values of the root block per channel times the voxels each root voxel
    // stands for (8 to the pyramid height); stored under "estimatedGrayLevelCh1" to "...4"
    // unless already there. Waits at most timeoutMilliseconds for the root block; false when
    // nothing was stored (no project, no root block in time, a stored estimate).
    bool EstimateTotalGrayValue(int timeoutMilliseconds = 10000);

    // Ask for a new intensity histogram and colocalisation of the current settings; the
    // driver's analysis passes compute them while something shows them (the tablet's tabs,
    // the transfer-function menu on top), so without those nothing is requested. With one
    // channel there is no colocalisation.
    void CreateHistogram();
    void UpdateHistogram();
    void CalculateColoc();
    // Asks the driver for the ray caster's intensity-versus-distance pass over its box.
    void CastRays();
    // Requests of the driver's next histogram pass: the automatic window (the low end where
    // 30 % of the non-zero voxels lie below, the high end at the highest occupied bin) and
    // the automatic threshold.
    void AutoWindow();
    void AutoThreshold();
    // After an automatic window or threshold changed the current render: the volume action
    // menu refreshes its render controls and, unless a narration plays, the render's values
    // go to the peers.
    void ShareAutomaticRenderChange();
    // Makes id the current mask (region manager, driver, renderer). recount: its volume is
    // counted anew; otherwise an empty mask shows an empty histogram at once.
    void SetMaskID(uint16_t id, bool recount);
    // Mask dilation of the renderer (nothing once the renderer is gone).
    void AllowMaskDilation(bool allow);
    // start: grows the current mask within the current render's thresholds of the region
    // manager's dilation channel, unless a dilation runs or masks are off; false stops it.
    void DilateMasks(bool start);
    // Foveated (distorted) volume drawing.
    void SetFoveated(bool on);
    bool GetIsFoveatedEnabled() const;
    void OnFoveatedToggle();

    // The automatic point counter: TiledConvolution starts one on the project's task pool
    // with the low native threshold of the "autoCountChn" channel (at least 1/255); while
    // one exists a second is refused with a log line. Update shows its progress bar in the
    // room. ResetAutoCounter lets go of it.
    void TiledConvolution(bool option);
    void ResetAutoCounter();
    std::shared_ptr<AutoCounterDisField> GetAutoCounter() const { return m_autoCounter; }
    // No counter, or the counting points show its temporary points.
    bool AreClimbersDone() const;
    // The threshold a count starts with: the current render's low native threshold of the
    // "autoCountChn" channel, clamped to [1/255, 1]; -1 without a render.
    float GetAutoCountThreshold() const;

    // Multivariate plots, one per data source (none, annotation, mask statistics).
    using MultivariateDataMap = std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>>;
    MultivariateDataMap& GetMultivariateDataMap() { return m_multivariateDataMap; }
    // The source shown in the room (the world state's item).
    MVD::DataSource GetCurrentMultivariateDataSource() const;
    // Stores the annotation plot's axis mapping under "mvdAxisIndex".
    void SaveAnnotationMVDAxisIndex();
    // While the mask statistics are shown: queues every mask with a counted volume; the
    // drawing hook measures one per drawn view.
    void CreateStackForMaskMVD();
    // One mask's row of the "Mask Statistics" data set from its histogram pass (fractions per
    // bin); the plot is rebuilt after the last queued mask.
    void UpdateMaskMVD(uint16_t maskId, const std::vector<glm::vec4>& histogram);
    const std::vector<uint16_t>& GetMaskStatisticsQueue() const { return m_maskStatisticsQueue; }

    // --- Meshes -------------------------------------------------------------------------------

    // Meshes the masks with a counted volume (or, with "positiveMask" off, the voxels within
    // the current render's threshold of the mesh channel) inside the region box, through the
    // mesh manager's workers, after preparing the renderer's "Mask" program with the current
    // look. Only for the current project; refused with a log line while a creation runs.
    void CreateMesh();
    // Meshes one surface per intensity value present (label volumes): the first call asks
    // the driver's histogram pass for the value list, which calls again once it is ready.
    void CreateMeshByIntensity();
    // The region tool's meshing button: "positiveMask" off (saved), then CreateMesh unless
    // the desktop's virtual display is in use.
    void CreateMeshCallBack();

protected:
    // A new mesh set for the opened file, aligned with the volume's box and filled from the
    // store by the mesh manager.
    void CreateMeshSet(bool attached);

private:
    void SwitchFrame(bool forward);
    void UpdatePlayback();
    void FollowPeers();
    bool IsFollowing() const;
    bool IsNarrationPlaying() const;
    // Column channel of the colour matrix becomes rgb; the renderer gets the matrix with the
    // switched-off channels' columns zeroed.
    void SetColorForChannel(int channel, const glm::vec3& rgb);
    // Applies a stored or received colour list entry by entry; entries outside 0..9 and
    // entries past the fourth are skipped with a warning.
    void ApplyColorIds(const std::vector<int32_t>& ids, const char* source);
    void LoadSavedColorMatrix(bool migrate);
    // The preset's stored playback rate (kept when none is stored).
    void LoadFrameHzIndex(int preset);
    void ShareShaderSettings() const;
    void ShareColorIds() const;
    void UpdateIsotropy();
    void UpdateLiveProject();
    void PushStatusLines();
    // The tablet's histogram and colocalisation results, the automatic counter's progress bar.
    void PushAnalysisResults();
    void UpdateAutoCounterProgress();
    // After received or automatic render changes: the volume action menu's render controls
    // when it is on top (with depthFour, only on a stack of four states).
    void RefreshVolumeActionMenu(bool depthFour) const;
    // Opening: the annotation plot from the stored data set, the mask statistics plot with
    // its columns and callbacks.
    void LoadMultivariateData();
    void InstallMaskStatisticsCallbacks(MVD::Visualization& plot);
    // Rebuilds the volume voice rule from the four channel colours and hands it to the voice
    // commands.
    void UpdateVCmdGrammarRule() const;
    void EnableCutPlaneOptionIfNeeded();
    void LoadStoredCutPlanes();
    void ApplyColorRGBOption();
    void MakeCitationPanel(const std::string& citation);
    // Sets the region box and the "Mask" program's meshing uniforms shared by both kinds of
    // mesh creation; false when there is nothing to mesh with.
    bool PrepareMeshing(SB::Shader*& program);
    // The painted masks a meshing run classifies each block with (see MeshManager).
    std::function<VoxelGrid(int64_t)> MeshingMasks();
    // Queues the citation panel into the front renderer (the volume's corrected local frame):
    // a background and the text on both sides, just outside the box's minimum-y face with the
    // lower-left corner at its minimum x and z. Nothing without a panel or a renderer.
    void DrawCitationPanel();
    ProjectIO::DBAccessor Accessor() const;
    MultiplayerClient* Client() const;
    StateSync::WorldState* GetWorldState() const;

    std::string m_projectFilePath;
    std::unique_ptr<RenderSchemes> m_renderSchemes;
    std::string m_projectUnit;
    std::shared_ptr<DenseVoxelRenderer> m_denseVoxelRenderer;
    std::shared_ptr<DataSliceRenderer> m_dataSliceRenderer;
    std::shared_ptr<LiveProjectBuilder> m_liveProjectBuilder;
    std::shared_ptr<AutoCounterDisField> m_autoCounter;
    std::shared_ptr<Crosshair> m_crosshair;
    std::shared_ptr<SB::Texture> m_citationTexture;
    std::shared_ptr<SB::Texture> m_citationBackground;
    glm::ivec2 m_citationPanelSize = glm::ivec2(0);
    std::shared_ptr<MeshSet> m_meshSet;
    std::shared_ptr<VoiceCmd::RuleGroup> m_volumeGrammarRule;
    bool m_playForward = true;
    bool m_isLooping = true;
    ChannelControlState m_channelControlState = CHANNEL_CONTROL_DEFAULT;
    float m_startTime = 0.0f;
    float m_endTime = 0.0f;
    int32_t m_currentFrameId = -1;
    int32_t m_lastCheckedFrameId = -1;
    float m_playhead = 0.0f;
    std::string m_currentExperiment;
    std::string m_citation;
    int32_t m_defaultFrameHzIndex = DEFAULT_FRAME_HZ_INDEX;
    int32_t m_frameHzIndex = DEFAULT_FRAME_HZ_INDEX;
    bool m_isPlaying = false;
    float m_frameClock = 0.0f;
    int32_t m_frameLoadState = 0;
    glm::mat4 m_colorMatrix = glm::mat4(1.0f);
    std::array<Colors, 4> m_channelColorIds{COLOR_WHITE, COLOR_GREEN, COLOR_BLUE, COLOR_VIOLET};
    std::array<bool, 4> m_channelSwitches{true, false, false, false};
    ProjectIO::Project m_project;
    OctreeDriver m_octree;
    std::vector<uint16_t> m_maskStatisticsQueue;
    MultivariateDataMap m_multivariateDataMap;
    bool m_maskStatisticsPending = false;
    bool m_isSlabActive = false;
    bool m_isMovieStalling = false;
    bool m_isAdjustingUniforms = false;
    bool m_areMovieControlsDirty = false;
    bool m_hasOnScreenCutPlaneConfig = false;
    int32_t m_shaderPreset = 0;
    bool m_isCurrent = true;
    bool m_isBound = true;
    glm::vec3 m_stackSize = glm::vec3(0.0f);
    int32_t m_knownFrameCount = 0;
    bool m_initialised = false;
    bool m_opened = false;
    bool m_openedAsAttached = false;
    bool m_openedWithShare = false;
    std::unique_ptr<TaskManager> m_taskPool; // the automatic counter's, made on its first run
    // Expires with the project: work queued elsewhere checks it before touching the project.
    std::shared_ptr<int> m_aliveToken = std::make_shared<int>(0);
};
