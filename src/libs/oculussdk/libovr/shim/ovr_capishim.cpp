/*
 * Stands between the program and the headset runtime, a shared library that ovr_Initialize finds,
 * verifies, loads and binds by name. The addresses go into one table, and the other entry points
 * forward through it or give a neutral answer while it is empty. ovr_Shutdown or a failed start
 * empties the table and closes the library, after which ovr_Initialize can load it again. Library
 * handle, table, last error and verifier are process-wide and have no lock, so starting and
 * stopping must not overlap with other calls. ComputeEyeRenderPoses is plain arithmetic and needs
 * no runtime.
 */
#include "libs/oculussdk/libovr/shim/ovr_capishim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "configsettings/configmanager.h"
#include "libs/oculussdk/libovr/shim/ovrfunctionnames.h"
#include "misc/sha256.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace
{

// The indices and the names in FunctionNames are expanded from the same list, so entry i of one
// always belongs to entry i of the other. BindRuntimeFunctions relies on this when it fills the
// table by position.
enum FunctionIndex
{
#define OVR_INDEX(name) INDEX_##name,
    OVR_RUNTIME_FUNCTIONS(OVR_INDEX)
#undef OVR_INDEX
        INDEX_COUNT
};
static_assert(INDEX_COUNT == OVRShim::FUNCTION_COUNT);

// The loader's path buffer, in characters including the terminating zero.
constexpr size_t PATH_BUFFER = 260;
// Flags beyond the low 24 bits are the loader's, never the runtime's.
constexpr uint32_t RUNTIME_FLAG_MASK = 0x00FFFFFF;
constexpr uint32_t COMPILER_VERSION = 191627032;

// The SDK identifier the loader carries; its bytes must combine by exclusive-or to 0xCB.
constexpr std::array<uint8_t, 32> SDK_IDENTIFIER = {
    0x4c, 0x75, 0x6d, 0x69, 0x76, 0x6f, 0x78, 0x20, 0x68, 0x65, 0x61, 0x64, 0x73, 0x65, 0x74, 0x20,
    0x72, 0x75, 0x6e, 0x74, 0x69, 0x6d, 0x65, 0x20, 0x6c, 0x6f, 0x61, 0x64, 0x65, 0x72, 0x2e, 0x9e};
constexpr uint8_t SDK_IDENTIFIER_XOR = 0xCB;



// Being constexpr, it serves both the compile-time check below and the check at run time in
// ovr_Initialize.
constexpr uint8_t XorOf(const std::array<uint8_t, 32>& bytes)
{
    uint8_t value = 0;
    for (uint8_t byte : bytes)
        value ^= byte;
    return value;
}
// Changing the table without its expected result stops the build here.
static_assert(XorOf(SDK_IDENTIFIER) == SDK_IDENTIFIER_XOR);

// A non-null handle is the sign that the runtime is bound; IsRuntimeBound, ovr_Shutdown and
// BindRuntimeFunctions all test it.
void* g_library = nullptr;
// Outside of binding, the slots are either all filled or all null, because one missing symbol
// undoes the whole binding.
std::array<void*, INDEX_COUNT> g_functions{};
// Keeps the reason for a failed start, so that it can still be read once the library is closed.
ovrErrorInfo g_lastError{};
OVRShim::RuntimeVerifier g_verifier;

template <typename Function>
Function Bound(FunctionIndex index)
{
    return reinterpret_cast<Function>(g_functions[size_t(index)]);
}
// The pointer type comes from the public declaration of the same name, so a forwarded call is
// checked against that signature. An unfilled slot yields null, which callers test before calling.
#define OVR_BOUND(name) Bound<decltype(&::name)>(INDEX_##name)

void SetLastError(ovrResult result, const std::string& text)
{
    g_lastError.Result = result;
    // A text longer than the field is cut off and still ends in a zero.
    std::snprintf(g_lastError.ErrorString, sizeof(g_lastError.ErrorString), "%s", text.c_str());
}

void Unbind()
{
    // The table is cleared before the library is closed, so no slot is left pointing at unmapped
    // code. The last error is kept on purpose: callers read it afterwards.
    g_functions.fill(nullptr);
    if (g_library != nullptr)
        dlclose(g_library);
    g_library = nullptr;
}

bool DefaultVerifier(const std::string& path, int fd)
{
    // The decision rests on the contents behind the descriptor alone; the path plays no part. A
    // setting that lists no digest refuses every file.
    return OVRShim::IsListedDigest(fd, ConfigManager::m_variables.GetStringVariable("oculusRuntimeSHA256"));
}

bool Verify(const std::string& path, int fd)
{
    return g_verifier ? g_verifier(path, fd) : DefaultVerifier(path, fd);
}

// The folder named by LIBOVR_DLL_DIR with a trailing separator; empty when unset or too long
// for the path buffer.
std::string DirectoryFromEnvironment()
{
    const char* value = std::getenv(OVRShim::DIRECTORY_VARIABLE);
    if (value == nullptr)
        return std::string();
    std::string folder(value);
    // Room is kept for the separator and the terminating zero: 259 characters without a final
    // slash would become 260 and leave no place for the zero, so they are refused, while 259
    // including the slash pass.
    if (folder.size() >= PATH_BUFFER || (folder.size() == PATH_BUFFER - 1 && folder.back() != '/'))
        return std::string();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The dynamic linker's default search: LD_LIBRARY_PATH, then the system's library folders.
std::string SearchDefaultPath(const std::string& fileName)
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("LD_LIBRARY_PATH"))
    {
        std::string text(list);
        size_t start = 0;
        // Splits at colons and drops empty entries: "/a::/b" gives "/a" and "/b". Listed folders
        // keep their order and come before the fixed ones.
        while (start <= text.size())
        {
            const size_t end = text.find(':', start);
            const std::string folder = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!folder.empty())
                folders.push_back(folder);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    for (const char* folder : {"/usr/local/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"})
        folders.emplace_back(folder);
    for (const std::string& folder : folders)
    {
        const std::string candidate = folder + "/" + fileName;
        // The first existing file decides. If its path is too long for the buffer, the search ends
        // empty instead of going on to later folders.
        if (access(candidate.c_str(), F_OK) == 0)
            return candidate.size() < PATH_BUFFER ? candidate : std::string();
    }
    return std::string();
}

// Tries the folder from the environment and then the default search, and returns the first library
// that passes every step. When none does, error holds the reason from the last candidate that got
// furthest enough to set one.
void* LoadRuntimeLibrary(ovrResult& error)
{
    error = ovrError_LibLoad;
    const std::string candidates[2] = {DirectoryFromEnvironment(), std::string()};
    for (const std::string& directory : candidates)
    {
        std::string name;
        if (directory.empty())
        {
            name = SearchDefaultPath(OVRShim::RUNTIME_FILE_NAME);
            // Moving on without touching error keeps an earlier reason: if the environment's file
            // failed verification and the default search finds nothing, the caller still sees
            // ovrError_LibVerification.
            if (name.empty())
                continue;
        }
        else
        {
            name = directory + OVRShim::RUNTIME_FILE_NAME;
            if (name.size() >= PATH_BUFFER)
                continue;
        }
        error = ovrSuccess;
        char fullPath[PATH_MAX];
        // Symbolic links are resolved first, so the verifier, dlopen and the log message all
        // receive the same absolute path. A failed resolution, a path of 260 characters or more
        // and a failed open all give -1 and end as ovrError_LibPath.
        const int fd = realpath(name.c_str(), fullPath) != nullptr && std::strlen(fullPath) < PATH_BUFFER
                           ? open(fullPath, O_RDONLY | O_CLOEXEC)
                           : -1;
        if (fd < 0)
        {
            error = ovrError_LibPath;
            continue;
        }
        if (!Verify(fullPath, fd))
        {
            error = ovrError_LibVerification;
            close(fd);
            continue;
        }
        // RTLD_NOW makes unresolved function references fail here and not at a first call in
        // mid-session. RTLD_LOCAL keeps the runtime's symbols out of the global scope, where they
        // would share names with the wrappers in this file.
        void* library = dlopen(fullPath, RTLD_NOW | RTLD_LOCAL);
        close(fd);
        if (library != nullptr)
            return library;
        Print(LOG_WARNING, "The headset runtime %s did not load: %s", fullPath, dlerror());
        error = ovrError_LibLoad;
    }
    return nullptr;
}

// Binds everything or nothing, and returns at once when a library is already bound, so repeated
// starts neither load nor verify it again.
ovrResult BindRuntimeFunctions()
{
    if (g_library != nullptr)
        return ovrSuccess;
    ovrResult error = ovrSuccess;
    g_library = LoadRuntimeLibrary(error);
    if (g_library == nullptr)
    {
        SetLastError(error, "Unable to load LibOVRRT DLL");
        return error;
    }
    g_functions.fill(nullptr);
    const std::vector<std::string>& names = OVRShim::FunctionNames();
    for (size_t i = 0; i < names.size(); ++i)
    {
        g_functions[i] = dlsym(g_library, names[i].c_str());
        if (g_functions[i] == nullptr)
        {
            // The message names the first missing symbol; the ones after it are not looked up.
            SetLastError(ovrError_LibSymbols, "Unable to locate LibOVRRT symbol: " + names[i]);
            Unbind();
            return ovrError_LibSymbols;
        }
    }
    return ovrSuccess;
}

std::string NormalisedHex(std::string text)
{
    // Digests are compared as lower-case text, so the list may use either case. The cast is needed
    // because tolower is undefined for negative char values.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

namespace OVRShim
{

const std::vector<std::string>& FunctionNames()
{
    static const std::vector<std::string> names = {
#define OVR_NAME(name) #name,
        OVR_RUNTIME_FUNCTIONS(OVR_NAME)
#undef OVR_NAME
    };
    return names;
}

bool IsRuntimeBound()
{
    return g_library != nullptr;
}

// The chain is expected from the signing certificate up to the root: each issuer is the subject of
// the next entry, and the root names itself. Names must match exactly, and a chain of any other
// length is refused.
bool IsAcceptedSignerChain(const SignatureDescription& signature)
{
    struct Expected
    {
        const char* issuer;
        const char* subject;
    };
    static const Expected expected[3] = {
        {"DigiCert SHA2 Assured ID Code Signing CA", "Oculus VR, LLC"},
        {"DigiCert Assured ID Root CA", "DigiCert SHA2 Assured ID Code Signing CA"},
        {"DigiCert Assured ID Root CA", "DigiCert Assured ID Root CA"},
    };
    if (!signature.verified || signature.signerCount != 1 || signature.chain.size() != 3)
        return false;
    for (size_t i = 0; i < 3; ++i)
    {
        const Certificate& certificate = signature.chain[i];
        // A self-signed certificate is accepted only with its trustedRoot flag set; a test
        // certificate is refused at any position.
        if (certificate.testCertificate || (certificate.selfSigned && !certificate.trustedRoot))
            return false;
        if (certificate.subject != expected[i].subject || certificate.issuer != expected[i].issuer)
            return false;
    }
    return true;
}

// The verifier is consulted only while a library is being loaded, so it must be set before
// ovr_Initialize; a library already bound is not checked again. An empty one brings back the
// digest list.
void SetRuntimeVerifier(RuntimeVerifier verifier)
{
    g_verifier = std::move(verifier);
}

bool IsListedDigest(int fd, const std::string& list)
{
    std::vector<std::string> digests;
    std::string current;
    // The added space closes the last entry, which would otherwise never be stored. "AB12, cd34"
    // gives "ab12" and "cd34"; the empty piece between comma and space is skipped.
    for (char c : list + " ")
    {
        if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n')
        {
            if (!current.empty())
                digests.push_back(NormalisedHex(current));
            current.clear();
        }
        else
            current += c;
    }
    if (digests.empty() || fd < 0)
        return false;
    SHA256 context;
    context.init();
    unsigned char buffer[65536];
    off_t offset = 0;
    for (;;)
    {
        // pread takes its own offset and leaves the descriptor's position alone, so no rewinding
        // is needed before or after. Short reads are fine, since the offset advances by what was
        // actually read; a read error refuses the file.
        const ssize_t count = pread(fd, buffer, sizeof(buffer), offset);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        context.update(buffer, uint32_t(count));
        offset += count;
    }
    unsigned char digest[SHA256::DIGEST_SIZE];
    context.final(digest);
    char text[2 * SHA256::DIGEST_SIZE + 1];
    // Each byte becomes two digits, 0x0a giving "0a". The size of 3 includes a terminating zero,
    // which the next byte overwrites and the last one leaves in place.
    for (unsigned i = 0; i < SHA256::DIGEST_SIZE; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    for (const std::string& listed : digests)
        if (listed == text)
            return true;
    return false;
}

} // namespace OVRShim

// Completes the caller's parameters, binds the runtime if needed and passes the start on to it.
// Only negative results count as failure.
ovrResult ovr_Initialize(const ovrInitParams* params)
{
    const uint8_t crc = XorOf(SDK_IDENTIFIER);
    if (crc != SDK_IDENTIFIER_XOR)
    {
        LVASSERT(crc == SDK_IDENTIFIER_XOR, "crc == OculusSDKUniqueIdentifierXORResult");
        return ovrError_LibSignCheck;
    }
    // The changes are made on a copy because the caller's parameters are const.
    ovrInitParams adjusted{};
    if (params == nullptr)
    {
        adjusted.Flags = ovrInit_RequestVersion;
        adjusted.RequestedMinorVersion = OVRShim::CLIENT_MINOR_VERSION;
    }
    else
    {
        adjusted = *params;
        // Without the request flag the caller's minor version is not considered; the client's own
        // is put in and the flag set, so the runtime is always given an explicit version.
        if ((adjusted.Flags & ovrInit_RequestVersion) == 0)
        {
            adjusted.RequestedMinorVersion = OVRShim::CLIENT_MINOR_VERSION;
            adjusted.Flags |= ovrInit_RequestVersion;
        }
    }
    // For example, flags of 0x05000001 reach the runtime as 0x00000001.
    adjusted.Flags &= RUNTIME_FLAG_MASK;
    // Checked before binding, so a request for too old a version loads no library.
    if (adjusted.RequestedMinorVersion < uint32_t(OVRShim::OLDEST_MINOR_VERSION))
        return ovrError_LibVersion;

    const ovrResult bound = BindRuntimeFunctions();
    if (bound != ovrSuccess)
        return bound;

    const ovrResult result = OVR_BOUND(ovr_Initialize)(&adjusted);
    if (result < 0)
    {
        // The runtime's own error text must be fetched while the library is still loaded; after
        // Unbind it is available only from g_lastError.
        if (auto lastError = OVR_BOUND(ovr_GetLastErrorInfo))
            lastError(&g_lastError);
        Unbind();
    }
    // False after a failed start, since Unbind has cleared the handle. The report function is
    // looked up separately from the required list, so a runtime without it still starts.
    if (g_library != nullptr)
    {
        using ReportClientInfo = ovrResult (*)(uint32_t, int, int, int, int, int);
        if (auto report = reinterpret_cast<ReportClientInfo>(dlsym(g_library, "ovr_ReportClientInfo")))
            report(COMPILER_VERSION, 1, 1, OVRShim::CLIENT_MINOR_VERSION, 0, 0);
    }
    return result;
}

void ovr_Shutdown()
{
    if (g_library == nullptr)
        return;
    // The runtime shuts down before its code is unmapped. A second call finds no library and does
    // nothing.
    OVR_BOUND(ovr_Shutdown)();
    Unbind();
}

void ovr_GetLastErrorInfo(ovrErrorInfo* errorInfo)
{
    if (errorInfo == nullptr)
        return;
    // While bound, the runtime answers for itself; otherwise the caller gets the error saved by
    // the last failed start.
    if (auto function = OVR_BOUND(ovr_GetLastErrorInfo))
        function(errorInfo);
    else
        *errorInfo = g_lastError;
}

// Forwarding: the bound function, or the neutral answer while nothing is bound.
#define OVR_FORWARD(name, unbound, ...)                                                            \
    if (auto function = OVR_BOUND(name))                                                           \
        return function(__VA_ARGS__);                                                              \
    return unbound;

ovrResult ovr_Create(ovrSession* session, ovrGraphicsLuid* adapter)
{
    // The macro returns on both paths, so nothing may follow it. The neutral answer is evaluated
    // only when the slot is null.
    OVR_FORWARD(ovr_Create, ovrError_NotInitialized, session, adapter)
}

void ovr_Destroy(ovrSession session)
{
    // Functions without a result cannot use the macro, which returns a value; unbound, the call is
    // simply dropped.
    if (auto function = OVR_BOUND(ovr_Destroy))
        function(session);
}

ovrHmdDesc ovr_GetHmdDesc(ovrSession session)
{
    OVR_FORWARD(ovr_GetHmdDesc, ovrHmdDesc{}, session)
}

ovrResult ovr_GetSessionStatus(ovrSession session, ovrSessionStatus* status)
{
    // The neutral answer is a comma expression: it clears the status if there is one and then
    // yields the error code, so the caller does not read stale values. The outer parentheses keep
    // its commas from splitting the macro's arguments, and the casts give both branches the type
    // void.
    OVR_FORWARD(ovr_GetSessionStatus, (status != nullptr ? (void)(*status = ovrSessionStatus{}) : (void)0,
                                        ovrResult(ovrError_NotInitialized)),
                session, status)
}

ovrTrackingState ovr_GetTrackingState(ovrSession session, double absTime, ovrBool latencyMarker)
{
    OVR_FORWARD(ovr_GetTrackingState, ovrTrackingState{}, session, absTime, latencyMarker)
}

ovrResult ovr_GetInputState(ovrSession session, int32_t controllerType, ovrInputState* inputState)
{
    OVR_FORWARD(ovr_GetInputState,
                (inputState != nullptr ? (void)(*inputState = ovrInputState{}) : (void)0,
                 ovrResult(ovrError_NotInitialized)),
                session, controllerType, inputState)
}

ovrSizei ovr_GetFovTextureSize(ovrSession session, int32_t eye, ovrFovPort fov, float pixelsPerDisplayPixel)
{
    // The parentheses are needed because the preprocessor would split {0, 0} at its comma.
    OVR_FORWARD(ovr_GetFovTextureSize, (ovrSizei{0, 0}), session, eye, fov, pixelsPerDisplayPixel)
}

ovrEyeRenderDesc ovr_GetRenderDesc2(ovrSession session, int32_t eye, ovrFovPort fov)
{
    OVR_FORWARD(ovr_GetRenderDesc2, ovrEyeRenderDesc{}, session, eye, fov)
}

double ovr_GetPredictedDisplayTime(ovrSession session, long long frameIndex)
{
    OVR_FORWARD(ovr_GetPredictedDisplayTime, 0.0, session, frameIndex)
}

double ovr_GetTimeInSeconds()
{
    OVR_FORWARD(ovr_GetTimeInSeconds, 0.0)
}

ovrResult ovr_SubmitFrame2(ovrSession session, long long frameIndex, const ovrViewScaleDesc* viewScaleDesc,
                           ovrLayerHeader const* const* layerPtrList, unsigned int layerCount)
{
    OVR_FORWARD(ovr_SubmitFrame2, ovrError_NotInitialized, session, frameIndex, viewScaleDesc, layerPtrList, layerCount)
}

ovrResult ovr_CreateTextureSwapChainGL(ovrSession session, const ovrTextureSwapChainDesc* desc,
                                       ovrTextureSwapChain* chain)
{
    OVR_FORWARD(ovr_CreateTextureSwapChainGL, ovrError_NotInitialized, session, desc, chain)
}

ovrResult ovr_GetTextureSwapChainLength(ovrSession session, ovrTextureSwapChain chain, int* length)
{
    OVR_FORWARD(ovr_GetTextureSwapChainLength, ovrError_NotInitialized, session, chain, length)
}

ovrResult ovr_GetTextureSwapChainCurrentIndex(ovrSession session, ovrTextureSwapChain chain, int* index)
{
    OVR_FORWARD(ovr_GetTextureSwapChainCurrentIndex, ovrError_NotInitialized, session, chain, index)
}

ovrResult ovr_GetTextureSwapChainBufferGL(ovrSession session, ovrTextureSwapChain chain, int index,
                                          unsigned int* textureName)
{
    OVR_FORWARD(ovr_GetTextureSwapChainBufferGL, ovrError_NotInitialized, session, chain, index, textureName)
}

ovrResult ovr_CommitTextureSwapChain(ovrSession session, ovrTextureSwapChain chain)
{
    OVR_FORWARD(ovr_CommitTextureSwapChain, ovrError_NotInitialized, session, chain)
}

void ovr_DestroyTextureSwapChain(ovrSession session, ovrTextureSwapChain chain)
{
    if (auto function = OVR_BOUND(ovr_DestroyTextureSwapChain))
        function(session, chain);
}

ovrResult ovr_CreateMirrorTextureWithOptionsGL(ovrSession session, const ovrMirrorTextureDesc* desc,
                                               ovrMirrorTexture* mirror)
{
    OVR_FORWARD(ovr_CreateMirrorTextureWithOptionsGL, ovrError_NotInitialized, session, desc, mirror)
}

ovrResult ovr_GetMirrorTextureBufferGL(ovrSession session, ovrMirrorTexture mirror, unsigned int* textureName)
{
    OVR_FORWARD(ovr_GetMirrorTextureBufferGL, ovrError_NotInitialized, session, mirror, textureName)
}

void ovr_DestroyMirrorTexture(ovrSession session, ovrMirrorTexture mirror)
{
    if (auto function = OVR_BOUND(ovr_DestroyMirrorTexture))
        function(session, mirror);
}

ovrResult ovr_SetControllerVibration(ovrSession session, int32_t controllerType, float frequency, float amplitude)
{
    OVR_FORWARD(ovr_SetControllerVibration, ovrError_NotInitialized, session, controllerType, frequency, amplitude)
}

// Places each eye in the space of the head pose. headPose is a copy, but the two arrays must not
// overlap: out.Orientation.w is written before the last use of e.w.
void ComputeEyeRenderPoses(ovrPosef headPose, const ovrPosef headToEye[2], ovrPosef outEyePoses[2])
{
    if (headToEye == nullptr || outEyePoses == nullptr)
        return;
    const ovrQuatf& q = headPose.Orientation;
    for (int i = 0; i < 2; ++i)
    {
        const ovrQuatf& e = headToEye[i].Orientation;
        ovrPosef& out = outEyePoses[i];
        // This is the quaternion product q × e, so the eye's own rotation applies first and the
        // head's second; swapping the factors would give another orientation.
        out.Orientation.w = q.w * e.w - q.x * e.x - q.y * e.y - q.z * e.z;
        out.Orientation.x = q.w * e.x + q.x * e.w + q.y * e.z - q.z * e.y;
        out.Orientation.y = q.w * e.y - q.x * e.z + q.y * e.w + q.z * e.x;
        out.Orientation.z = q.w * e.z + q.x * e.y - q.y * e.x + q.z * e.w;
        // v' = v + 2 w (u x v) + 2 u x (u x v), u the vector part of q.
        const ovrVector3f& v = headToEye[i].Position;
        // The rotation formula holds for unit quaternions. For a quarter turn about y, q.w = q.y =
        // 0.7071, and v = (1, 0, 0), tz is -1.4142 while tx and ty are 0, so the offset becomes
        // (0, 0, -1) before the head position is added.
        const float tx = 2.0f * (q.y * v.z - q.z * v.y);
        const float ty = 2.0f * (q.z * v.x - q.x * v.z);
        const float tz = 2.0f * (q.x * v.y - q.y * v.x);
        out.Position.x = headPose.Position.x + v.x + q.w * tx + (q.y * tz - q.z * ty);
        out.Position.y = headPose.Position.y + v.y + q.w * ty + (q.z * tx - q.x * tz);
        out.Position.z = headPose.Position.z + v.z + q.w * tz + (q.x * ty - q.y * tx);
    }
}
