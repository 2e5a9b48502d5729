// The test headset runtime: the functions the engine calls, answering from FakeOvrState.
// Every other exported name of the runtime comes from the generated weak stubs.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <time.h>

#include <cstdio>
#include <cstring>

#include "fakeovrstate.h"

// Plays a headset runtime from one scripted state block and records the client's calls there. The
// state is filled on load and on each reset. Swap chains and mirrors are real GL textures, so the
// calls that create, destroy or draw them need a current GL context. A client renders into a
// chain's current image and commits it, and a submitted frame then resolves the committed image of
// each eye. If a mirror exists, the submission also copies those images into it, so the mirror
// changes only when a frame is submitted.
struct ovrHmdStruct
{
    int id;
};
// A ring of images: current is the one to be rendered next, and committed is the one a submitted
// frame shows, or -1 before the first commit. The array size caps the scripted chain length at 16.
struct ovrTextureSwapChainData
{
    GLuint textures[16];
    int length;
    int current;
    int committed;
    int width;
    int height;
};
struct ovrMirrorTextureData
{
    GLuint texture;
    int options;
    int width;
    int height;
};


namespace
{

FakeOvrState g_state;
// The one session there is: each successful ovr_Create hands out this address, so destroying a
// session frees nothing.
ovrHmdStruct g_session{1};
ovrErrorInfo g_error{};

ovrPosef Identity(float x, float y, float z)
{
    ovrPosef pose{};
    // A quaternion of (0, 0, 0, 1) is no rotation; with w left at zero it would not be a rotation
    // at all.
    pose.Orientation.w = 1.0f;
    pose.Position = ovrVector3f{x, y, z};
    return pose;
}

void Defaults()
{
    std::memset(&g_state, 0, sizeof(g_state));
    g_state.hmd.Type = 14;
    std::snprintf(g_state.hmd.ProductName, sizeof(g_state.hmd.ProductName), "Test Headset");
    std::snprintf(g_state.hmd.Manufacturer, sizeof(g_state.hmd.Manufacturer), "Test Maker");
    for (int eye = 0; eye < 2; ++eye)
    {
        g_state.hmd.DefaultEyeFov[eye] = ovrFovPort{1.0f, 1.0f, 1.0f, 1.0f};
        g_state.hmd.MaxEyeFov[eye] = g_state.hmd.DefaultEyeFov[eye];
        g_state.recommended[eye] = ovrSizei{320, 288};
        g_state.hmdToEye[eye] = Identity(eye == 0 ? -0.032f : 0.032f, 0.0f, 0.0f);
    }
    g_state.hmd.Resolution = ovrSizei{128, 64};
    g_state.hmd.DisplayRefreshRate = 90.0f;
    g_state.tracking.HeadPose.ThePose = Identity(0.0f, 0.0f, 0.0f);
    // Looking 40 degrees down, at the table in front.
    g_state.tracking.HeadPose.ThePose.Orientation = ovrQuatf{-0.34202f, 0.0f, 0.0f, 0.93969f};
    g_state.tracking.HandPoses[0].ThePose = Identity(-0.2f, -0.4f, -0.3f);
    g_state.tracking.HandPoses[1].ThePose = Identity(0.2f, -0.4f, -0.3f);
    g_state.tracking.HandStatusFlags[0] = g_state.tracking.HandStatusFlags[1] =
        ovrStatus_OrientationTracked | ovrStatus_PositionTracked;
    g_state.input[0].ControllerType = ovrControllerType_LTouch;
    g_state.input[1].ControllerType = ovrControllerType_RTouch;
    g_state.status.HmdPresent = 1;
    g_state.status.HmdMounted = 1;
    g_state.status.IsVisible = 1;
    g_state.chainLength = 3;
    g_state.maxMirrorSize = 4096;
    // Must be set after the clearing, because 0 would be taken as a forced index and pin clients
    // to the first image.
    g_state.badCurrentIndex = -1;
}

struct Init
{
    Init() { Defaults(); }
} g_init;

// Keeps the code and text for ovr_GetLastErrorInfo and returns the code, so a refusal is a single
// return statement. Successful calls don't clear it, so the info describes the latest failure.
ovrResult Fail(ovrResult code, const char* text)
{
    g_error.Result = code;
    std::snprintf(g_error.ErrorString, sizeof(g_error.ErrorString), "%s", text);
    return code;
}

GLuint MakeTexture(int width, int height)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The texture has just one level, and GL's default minifying filter expects mipmaps; without
    // this setting, sampling it would treat it as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Copies an eye image into a rectangle of the mirror, upside down (the mirror's first row is
// the top), byte for byte.
void CopyIntoMirror(GLuint eyeTexture, int eyeWidth, int eyeHeight, const ovrMirrorTextureData& mirror, int x0, int x1)
{
    // The caller's framebuffer bindings and sRGB switch are saved here and put back at the end,
    // because the copy happens inside the client's own frame.
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    const GLboolean sRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    // With the switch on, GL may convert between sRGB and linear values during the blit, which
    // would alter the stored bytes.
    glDisable(GL_FRAMEBUFFER_SRGB);
    GLuint framebuffers[2];
    glGenFramebuffers(2, framebuffers);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eyeTexture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mirror.texture, 0);
    // The destination runs from mirror.height down to 0, which does the flip: source row 0, the
    // bottom of the eye image, lands in the mirror's last row. Linear filtering matters only when
    // the two sizes differ.
    glBlitFramebuffer(0, 0, eyeWidth, eyeHeight, x0, mirror.height, x1, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    glDeleteFramebuffers(2, framebuffers);
    if (sRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
}

// The mirror that submitted frames are drawn into, which is the one created last. It is owned by
// the client and freed in ovr_DestroyMirrorTexture.
ovrMirrorTextureData* g_mirror = nullptr;

} // namespace

extern "C" {

FakeOvrState* fakeovr_State()
{
    return &g_state;
}

void fakeovr_Reset()
{
    Defaults();
}

ovrResult ovr_Initialize(const ovrInitParams* params)
{
    ++g_state.initCalls;
    // Recorded before the result is decided, so a test can check the request even when it is
    // refused. Missing parameters are recorded as zeros.
    g_state.lastInitFlags = params != nullptr ? params->Flags : 0;
    g_state.lastInitMinor = params != nullptr ? params->RequestedMinorVersion : 0;
    // Only negative results are failures; a positive one is passed on unchanged and leaves the
    // error info alone.
    if (g_state.initResult < 0)
        return Fail(g_state.initResult, "The test runtime refused to initialise");
    return g_state.initResult;
}

void ovr_Shutdown()
{
    ++g_state.shutdownCalls;
}

ovrResult ovr_ReportClientInfo(uint32_t compiler, int product, int major, int minor, int patch, int build)
{
    ++g_state.reportCalls;
    const int32_t values[6] = {int32_t(compiler), product, major, minor, patch, build};
    std::memcpy(g_state.reportedClient, values, sizeof(values));
    return 0;
}

void ovr_GetLastErrorInfo(ovrErrorInfo* info)
{
    *info = g_error;
}

ovrHmdDesc ovr_GetHmdDesc(ovrSession)
{
    return g_state.hmd;
}

ovrResult ovr_Create(ovrSession* session, ovrGraphicsLuid*)
{
    ++g_state.createCalls;
    if (g_state.createResult < 0)
        return Fail(g_state.createResult, "The test runtime refused a session");
    *session = &g_session;
    return 0;
}

void ovr_Destroy(ovrSession)
{
    ++g_state.destroyCalls;
}

ovrResult ovr_GetSessionStatus(ovrSession, ovrSessionStatus* status)
{
    *status = g_state.status;
    return 0;
}

ovrTrackingState ovr_GetTrackingState(ovrSession, double, ovrBool)
{
    return g_state.tracking;
}

ovrResult ovr_GetInputState(ovrSession, int32_t controllerType, ovrInputState* input)
{
    // Exactly one hand must be asked for. A value that combines both matches neither comparison
    // and is refused, leaving the output untouched.
    if (controllerType != ovrControllerType_LTouch && controllerType != ovrControllerType_RTouch)
        return Fail(-1005, "No such controller");
    *input = g_state.input[controllerType == ovrControllerType_LTouch ? 0 : 1];
    return 0;
}

ovrSizei ovr_GetFovTextureSize(ovrSession, int32_t eye, ovrFovPort, float)
{
    return g_state.recommended[eye == 0 ? 0 : 1];
}

ovrEyeRenderDesc ovr_GetRenderDesc2(ovrSession, int32_t eye, ovrFovPort fov)
{
    ovrEyeRenderDesc desc{};
    desc.Eye = eye;
    // The field of view is echoed from the request, while the eye offset comes from the script.
    desc.Fov = fov;
    desc.HmdToEyePose = g_state.hmdToEye[eye == 0 ? 0 : 1];
    return desc;
}

double ovr_GetTimeInSeconds()
{
    timespec now{};
    // The monotonic clock doesn't jump when the system time is changed, so successive times never
    // run backwards.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double ovr_GetPredictedDisplayTime(ovrSession, long long)
{
    // A fixed lead of 11 ms, about one frame at the default 90 Hz (1/90 s = 0.0111 s). It does not
    // follow a changed refresh rate.
    return ovr_GetTimeInSeconds() + 0.011;
}

ovrResult ovr_CreateTextureSwapChainGL(ovrSession, const ovrTextureSwapChainDesc* desc, ovrTextureSwapChain* chain)
{
    // The upper limit of 16 is the size of the textures array, which the loop below fills.
    if (g_state.failChains || desc->Width <= 0 || desc->Height <= 0 || g_state.chainLength <= 0 ||
        g_state.chainLength > 16)
        return Fail(-1006, "The test runtime refused a swap chain");
    auto* data = new ovrTextureSwapChainData{};
    // The length is copied, so changing chainLength later affects new chains only.
    data->length = g_state.chainLength;
    data->width = desc->Width;
    data->height = desc->Height;
    data->committed = -1;
    for (int i = 0; i < data->length; ++i)
        data->textures[i] = MakeTexture(desc->Width, desc->Height);
    *chain = data;
    ++g_state.chainsAlive;
    return 0;
}

ovrResult ovr_GetTextureSwapChainLength(ovrSession, ovrTextureSwapChain chain, int* length)
{
    *length = chain->length;
    return 0;
}

ovrResult ovr_GetTextureSwapChainCurrentIndex(ovrSession, ovrTextureSwapChain chain, int* index)
{
    *index = g_state.badCurrentIndex != -1 ? g_state.badCurrentIndex : chain->current;
    return 0;
}

ovrResult ovr_GetTextureSwapChainBufferGL(ovrSession, ovrTextureSwapChain chain, int index, unsigned int* texture)
{
    if (index < 0 || index >= chain->length)
        return Fail(-1005, "No such swap-chain image");
    *texture = chain->textures[index];
    return 0;
}

ovrResult ovr_CommitTextureSwapChain(ovrSession, ovrTextureSwapChain chain)
{
    if (chain == nullptr)
        return Fail(-1005, "No swap chain");
    // The finished image becomes the one to show and the ring moves on. With 3 images, the first
    // commit gives committed 0 and current 1, and the third gives committed 2 and current 0. A
    // chain of one image stays at 0.
    chain->committed = chain->current;
    chain->current = (chain->current + 1) % chain->length;
    return 0;
}

void ovr_DestroyTextureSwapChain(ovrSession, ovrTextureSwapChain chain)
{
    if (chain == nullptr)
        return;
    // The texture names live inside the chain, so they have to be deleted before it is.
    glDeleteTextures(chain->length, chain->textures);
    delete chain;
    --g_state.chainsAlive;
}

ovrResult ovr_CreateMirrorTextureWithOptionsGL(ovrSession, const ovrMirrorTextureDesc* desc, ovrMirrorTexture* mirror)
{
    // The limit itself is allowed: by default a side of 4096 passes and 4097 is refused.
    if (desc->Width <= 0 || desc->Height <= 0 || desc->Width > g_state.maxMirrorSize ||
        desc->Height > g_state.maxMirrorSize)
        return Fail(-1005, "The test runtime refused the mirror size");
    auto* data = new ovrMirrorTextureData{};
    data->texture = MakeTexture(desc->Width, desc->Height);
    data->options = int(desc->MirrorOptions);
    data->width = desc->Width;
    data->height = desc->Height;
    *mirror = data;
    g_mirror = data;
    ++g_state.mirrorCreates;
    // Copied into the state so that a test can read the options and size even after the mirror has
    // been destroyed.
    g_state.mirrorOptions = data->options;
    g_state.mirrorWidth = data->width;
    g_state.mirrorHeight = data->height;
    g_state.mirrorTexture = data->texture;
    return 0;
}

ovrResult ovr_GetMirrorTextureBufferGL(ovrSession, ovrMirrorTexture mirror, unsigned int* texture)
{
    *texture = mirror->texture;
    return 0;
}

void ovr_DestroyMirrorTexture(ovrSession, ovrMirrorTexture mirror)
{
    if (mirror == nullptr)
        return;
    glDeleteTextures(1, &mirror->texture);
    // An older mirror may be destroyed after a newer one was made; the newer one then stays the
    // target. Clearing the pointer for the active mirror keeps later frames from drawing through
    // freed memory.
    if (g_mirror == mirror)
        g_mirror = nullptr;
    delete mirror;
    ++g_state.mirrorDestroys;
    g_state.mirrorTexture = 0;
}

ovrResult ovr_SubmitFrame2(ovrSession, long long, const ovrViewScaleDesc* viewScale, ovrLayerHeader const* const* layers,
                           unsigned int count)
{
    // Counts refused frames as well, and the view scale is also kept before the layer is checked.
    ++g_state.submitCount;
    if (viewScale != nullptr)
        g_state.lastViewScale = *viewScale;
    if (count < 1 || layers[0] == nullptr || layers[0]->Type != ovrLayerType_EyeFov)
        return Fail(-1005, "No eye layer");
    // The cast relies on the type checked just above and on the header being the start of the eye
    // layer. Only the first layer is looked at.
    const auto* layer = reinterpret_cast<const ovrLayerEyeFov*>(layers[0]);
    g_state.lastLayer = *layer;
    for (int eye = 0; eye < 2; ++eye)
    {
        const ovrTextureSwapChainData* chain = layer->ColorTexture[eye];
        // A missing chain, or one never committed, is recorded as texture 0, and the mirror step
        // skips that eye.
        g_state.submittedTextures[eye] =
            chain != nullptr && chain->committed >= 0 ? chain->textures[chain->committed] : 0;
    }
    if (g_mirror != nullptr)
    {
        const bool leftOnly = g_mirror->options == ovrMirrorOption_LeftEyeOnly;
        // For a 640 wide mirror the left eye fills columns 0 to 320 and the right eye 320 to 640.
        // At 641 the half is still 320 and the right eye ends at the full width, so no column is
        // left bare. With the left eye alone, half is the whole width.
        const int half = leftOnly ? g_mirror->width : g_mirror->width / 2;
        for (int eye = 0; eye < (leftOnly ? 1 : 2); ++eye)
        {
            const ovrTextureSwapChainData* chain = layer->ColorTexture[eye];
            if (g_state.submittedTextures[eye] != 0)
                CopyIntoMirror(g_state.submittedTextures[eye], chain->width, chain->height, *g_mirror, eye * half,
                               eye == 0 ? half : g_mirror->width);
        }
    }
    return 0;
}

ovrResult ovr_SetControllerVibration(ovrSession, int32_t controllerType, float frequency, float amplitude)
{
    // Requests past the array's capacity are dropped but still reported as successful.
    if (g_state.vibrationCount < int32_t(sizeof(g_state.vibrations) / sizeof(g_state.vibrations[0])))
        g_state.vibrations[g_state.vibrationCount++] = FakeOvrVibration{controllerType, frequency, amplitude};
    return 0;
}

} // extern "C"
