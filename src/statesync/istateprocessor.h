#pragma once
// IStateProcessor gives one kind of state item its meaning. A state item is a u32 type id
// (a value of Types) followed by its value; the processor of that id reads the value from the
// item stream and writes it into a world state (state block field, audio record, supplemental
// image or section). Processors keep no state and never touch the scene: the application
// reads the world state afterwards. StateProcessorRegister owns one processor per id.
//
// Scope: a global item changes the room (IStateProcessorGlobal); a user item belongs to its
// sender (IStateProcessorUser). The room server redirects global items of senders that may
// not change the room.
//
// Thread safety: processors are stateless; they run on the thread that processes items and
// write the world state they are given without locking.

#include <cstdint>

#include "sbframework/sbfilesystem/filehandle.h"

namespace StateSync
{
class WorldState;
}

class IStateProcessor
{
public:
    // The state item type ids. 201..263 are state-block fields, 400 the voice audio, 500..526
    // the sections, 700 the supplemental image.
    enum Types : uint32_t
    {
        ProjectTransformation = 201,
        AttachedProjectTransformation = 202,
        Cutplanes = 203,
        HeadTransform = 204,
        HandleTransforms = 205,
        ShaderVariant = 206,
        AttachedShaderVariant = 207,
        ShaderRenderID = 208,
        AttachedShaderRenderID = 209,
        ColorMatrix = 210,
        AttachedColorMatrix = 211,
        ColorPalette = 212,
        AttachedColorPalette = 213,
        CountingPointUniqueID = 214,
        ROI = 215,
        MeshTransformation = 216,
        AttachedMeshTransformation = 217,
        UserColors = 218,
        ShouldClearWhiteboard = 219,
        AreMenusOpen = 220,
        SurfaceGlobalOpacity = 221,
        UserEmotions = 222,
        ConfettiBuffer = 223,
        IsRoomOn = 224,
        SkyboxID = 225,
        NarrationState = 226,
        InactiveUsers = 227,
        MutedUsers = 228,
        PartyMode = 229,
        RoiLocked = 230,
        NarrationMenuState = 231,
        NarrationMenuTransform = 232,
        NarrationViewerPosition = 233,
        NarrationViewerLookDirection = 234,
        RoomBrightness = 235,
        UseAutoBrightness = 236,
        MVDTransformation = 237,
        MVDAxisIndex = 238,
        AreLeftRadialMenusOpen = 239,
        AreRightRadialMenusOpen = 240,
        OverlapMasks = 241,
        CutMeshes = 242,
        MeshCutDistance = 243,
        TimepointID = 244,
        AttachedTimepointID = 245,
        IsMoviePlaying = 246,
        IsAttachedMoviePlaying = 247,
        FrameHz = 248,
        AttachedFrameHz = 249,
        MultiTrackingHash = 250,
        FurnitureSettingID = 251,
        ChairCount = 252,
        UserAvatarVersions = 253,
        UserAudioBufferMeans = 254,
        RayCasterTransform = 255,
        IsRayCasterSaved = 256,
        DroneCameraTransform = 257,
        MVDSource = 258,
        IsShowingMasks = 259,
        RightRadialMenuSelection = 260,
        LeftRadialMenuSelection = 261,
        IsMirrorModeEnabled = 262,
        SpinData = 263,
        UserAudioBuffer = 400,
        OpenedProject = 500,
        AttachedProject = 501,
        ShaderUniforms = 502,
        AttachedShaderUniforms = 503,
        ToolNames = 504,
        UserGeometry = 505,
        CountingPoints = 506,
        CountingPointColorMap = 507,
        ArrowDecorations = 508,
        BoxDecorations = 509,
        UserNames = 510,
        UserAffiliations = 511,
        WhiteboardStrokes = 512,
        AngleMeasurements = 513,
        LengthMeasurements = 514,
        SurfaceTagOpacities = 515,
        MaskStrokes = 516,
        TransferFunctionColors = 517,
        TransferFunctionOpacity = 518,
        IndependentMeshTransforms = 519,
        PaletteRaster = 520,
        AttachedPaletteRaster = 521,
        PaletteHash = 522,
        AttachedPaletteHash = 523,
        MultiTrackingSeries = 524,
        UserAvatarURLs = 525,
        DrawingPoints = 526,
        SupplementalImage = 700,
    };

    virtual ~IStateProcessor() = default;
    // Reads the item's value from the stream (positioned just after the type id) and applies
    // it to state. A short value is reported ("IO Error") and what was read is kept.
    virtual void UpdateState(StateSync::WorldState* state, SB::FileHandle item) const = 0;
    // True for room-wide items, false for per-user items.
    virtual bool IsGlobalState() const = 0;
};

class IStateProcessorGlobal : public IStateProcessor
{
public:
    bool IsGlobalState() const override { return true; }
};

class IStateProcessorUser : public IStateProcessor
{
public:
    bool IsGlobalState() const override { return false; }
};
