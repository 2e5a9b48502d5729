#pragma once
// The headset runtime loader. The engine does not link the runtime: ovr_Initialize finds the
// library "libOVRRT64_1.so" (first in the folder named by the environment variable
// LIBOVR_DLL_DIR, then along the dynamic linker's default search), lets the installed
// verifier decide whether the file may be loaded, loads it and binds its 90 exported
// functions by name into one table. The functions below carry the runtime's own names and
// forward to that table; while nothing is bound they answer -1004 (ovrError_NotInitialized)
// or a zero-filled record, so the engine starts and runs without a runtime.
//
// Result codes of the loader: -3000 the SDK identifier check failed (an assertion), -3001
// the library did not load, -3002 a requested minor version below 17, -3021 the verifier
// refused the file, -3022 the file could not be resolved or opened, -3023 a function is
// missing (the last error names it). Loading and binding failures leave their code and text
// in a last-error record that ovr_GetLastErrorInfo returns while nothing is bound.
//
// Verification: a runtime is trusted when its signature chain is the runtime maker's
// (OVRShim::IsAcceptedSignerChain, a pure check over a description of the chain). Files on
// this platform carry no such signature, so the default verifier trusts a file only when its
// SHA-256 is listed in the setting "oculusRuntimeSHA256" (hexadecimal digests separated by
// spaces, commas or semicolons; empty trusts nothing).
//
// Thread safety: the table, the library handle and the last error are process-wide and
// unguarded; call everything from the render thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libs/oculussdk/libovr/shim/ovrtypes.h"

// Binds the runtime and initialises it. Without parameters: flags 4, minor version 43. With
// parameters lacking flag 4 the minor version becomes 43. Returns the runtime's result or a
// loader code (see above).
ovrResult ovr_Initialize(const ovrInitParams* params = nullptr);
// Shuts the runtime down and unloads it; nothing when nothing is bound.
void ovr_Shutdown();
// The runtime's last error, or the loader's own record while nothing is bound.
void ovr_GetLastErrorInfo(ovrErrorInfo* errorInfo);

ovrResult ovr_Create(ovrSession* session, ovrGraphicsLuid* adapter);
// Nothing while unbound.
void ovr_Destroy(ovrSession session);
// Zero-filled (type 0: no headset) while unbound.
ovrHmdDesc ovr_GetHmdDesc(ovrSession session);
ovrResult ovr_GetSessionStatus(ovrSession session, ovrSessionStatus* status);
ovrTrackingState ovr_GetTrackingState(ovrSession session, double absTime, ovrBool latencyMarker);
ovrResult ovr_GetInputState(ovrSession session, int32_t controllerType, ovrInputState* inputState);
ovrSizei ovr_GetFovTextureSize(ovrSession session, int32_t eye, ovrFovPort fov, float pixelsPerDisplayPixel);
ovrEyeRenderDesc ovr_GetRenderDesc2(ovrSession session, int32_t eye, ovrFovPort fov);
double ovr_GetPredictedDisplayTime(ovrSession session, long long frameIndex);
double ovr_GetTimeInSeconds();
ovrResult ovr_SubmitFrame2(ovrSession session, long long frameIndex, const ovrViewScaleDesc* viewScaleDesc,
                           ovrLayerHeader const* const* layerPtrList, unsigned int layerCount);
ovrResult ovr_CreateTextureSwapChainGL(ovrSession session, const ovrTextureSwapChainDesc* desc,
                                       ovrTextureSwapChain* chain);
ovrResult ovr_GetTextureSwapChainLength(ovrSession session, ovrTextureSwapChain chain, int* length);
ovrResult ovr_GetTextureSwapChainCurrentIndex(ovrSession session, ovrTextureSwapChain chain, int* index);
ovrResult ovr_GetTextureSwapChainBufferGL(ovrSession session, ovrTextureSwapChain chain, int index,
                                          unsigned int* textureName);
ovrResult ovr_CommitTextureSwapChain(ovrSession session, ovrTextureSwapChain chain);
void ovr_DestroyTextureSwapChain(ovrSession session, ovrTextureSwapChain chain);
ovrResult ovr_CreateMirrorTextureWithOptionsGL(ovrSession session, const ovrMirrorTextureDesc* desc,
                                               ovrMirrorTexture* mirror);
ovrResult ovr_GetMirrorTextureBufferGL(ovrSession session, ovrMirrorTexture mirror, unsigned int* textureName);
void ovr_DestroyMirrorTexture(ovrSession session, ovrMirrorTexture mirror);
ovrResult ovr_SetControllerVibration(ovrSession session, int32_t controllerType, float frequency, float amplitude);

// Each eye's pose from the head pose and the head-to-eye poses: orientation = head x eye,
// position = head position + head orientation applied to the eye position. Does nothing when
// either array is missing.
void ComputeEyeRenderPoses(ovrPosef headPose, const ovrPosef headToEye[2], ovrPosef outEyePoses[2]);

namespace OVRShim
{

// The library's file name and the environment variable naming its folder.
constexpr const char* RUNTIME_FILE_NAME = "libOVRRT64_1.so";
constexpr const char* DIRECTORY_VARIABLE = "LIBOVR_DLL_DIR";
constexpr int FUNCTION_COUNT = 90;
// The client version the loader reports.
constexpr int CLIENT_MINOR_VERSION = 43;
constexpr int OLDEST_MINOR_VERSION = 17;

// The names of the bound functions, in binding order.
const std::vector<std::string>& FunctionNames();
// Whether the runtime is bound (loaded and all 90 functions found).
bool IsRuntimeBound();

// One certificate of a signature chain as the platform's trust service describes it.
struct Certificate
{
    std::string subject; // common name
    std::string issuer;
    bool testCertificate = false;
    bool selfSigned = false;
    bool trustedRoot = false;
};
// What the platform's trust service reports of a signed file.
struct SignatureDescription
{
    bool verified = false; // the signature itself checked out
    int signerCount = 0;
    std::vector<Certificate> chain; // signer first, root last
};
// True only for a verified signature with exactly one signer whose chain is exactly the
// runtime maker's three certificates, none a test certificate and none an untrusted
// self-signed one.
bool IsAcceptedSignerChain(const SignatureDescription& signature);

// Decides whether the opened file at path may be loaded (fd is open for reading).
using RuntimeVerifier = std::function<bool(const std::string& path, int fd)>;
// Installs a verifier; an empty one restores the default (the SHA-256 list of the setting
// "oculusRuntimeSHA256").
void SetRuntimeVerifier(RuntimeVerifier verifier);
// The default verifier's check: the digest of the open file is one of the listed ones.
bool IsListedDigest(int fd, const std::string& list);

} // namespace OVRShim
