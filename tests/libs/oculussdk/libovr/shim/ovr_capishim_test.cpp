// The runtime loader against the test runtime libraries: where it looks, what it refuses and
// with which code, what it binds, and what its functions answer while nothing is bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "configsettings/configmanager.h"
#include "fakeovrstate.h"
#include "fakeruntime.h"
#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

using LvTest::ScopedEnvironmentVariable;

// Drives the loader through an environment folder, a library search path and a configured digest,
// then compares its answers with counters kept inside the loaded test library. The digest variable
// and the binding belong to the whole process, so the loader tests set up what they need,
// initialise, and rely on shutdown before the next one starts. The last two groups load nothing:
// the signer chain check and the eye pose calculation work on their arguments alone.
const std::string FAKE_DIR = LV_FAKE_OVR_DIR;

class LoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", ""); }
    // Shuts down here as well as in the test bodies, because a test may stop early at an ASSERT or
    // end while still bound, and the unbound test requires that nothing is bound when it starts.
    void TearDown() override
    {
        ovr_Shutdown();
        ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", "");
    }
    // Returns the error text and hands the code back through the parameter; the text becomes a
    // std::string before the local record goes away.
    static std::string LastError(ovrResult& code)
    {
        ovrErrorInfo info{};
        ovr_GetLastErrorInfo(&info);
        code = info.Result;
        return info.ErrorString;
    }
};

TEST_F(LoaderTest, SearchOrderAndRefusalCodes)
{
    // One folder stays empty and the other gets a copy of the runtime. The copy has the same
    // bytes, so the digest trusted for FAKE_DIR fits it too.
    LvTest::TempDir empty;
    LvTest::TempDir search;
    std::filesystem::copy_file(FAKE_DIR + "/libOVRRT64_1.so", search.Path() / "libOVRRT64_1.so");
    const std::string longDirectory(259, 'x');
    struct Case
    {
        const char* what;
        std::optional<std::string> directory; // LIBOVR_DLL_DIR
        std::optional<std::string> libraryPath; // LD_LIBRARY_PATH
        // The digest configured before the case runs: empty for NONE, 64 times 'a' for WRONG, and
        // the one TrustHeadsetRuntime sets for RIGHT.
        enum { NONE, RIGHT, WRONG } hash;
        ovrResult expected;
    };
    // The code tells how far the search came: LibLoad when no folder was named and the default
    // search failed, LibPath when a folder was named but neither it nor the default search had the
    // runtime, LibVerification when a file was found but its digest was not accepted. A folder
    // without the runtime does not end the search, as the third case shows.
    const Case cases[] = {
        {"nothing anywhere", std::nullopt, std::nullopt, Case::RIGHT, ovrError_LibLoad},
        {"a folder without the runtime", empty.Path().string(), std::nullopt, Case::RIGHT, ovrError_LibPath},
        {"a folder without the runtime, then the default search", empty.Path().string(), search.Path().string(),
         Case::RIGHT, ovrSuccess},
        {"a folder name of 259 characters without separator is ignored", longDirectory, search.Path().string(),
         Case::RIGHT, ovrSuccess},
        {"no trusted digest", FAKE_DIR, std::nullopt, Case::NONE, ovrError_LibVerification},
        {"another file's digest", FAKE_DIR, std::nullopt, Case::WRONG, ovrError_LibVerification},
        {"the trusted runtime in the folder", FAKE_DIR, std::nullopt, Case::RIGHT, ovrSuccess},
        {"the trusted runtime with a trailing separator", FAKE_DIR + "/", std::nullopt, Case::RIGHT, ovrSuccess},
    };
    LvTest::FakeRuntime<FakeOvrState> runtime(FAKE_DIR + "/libOVRRT64_1.so", "fakeovr_State", "fakeovr_Reset");
    ASSERT_TRUE(runtime.Valid());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedEnvironmentVariable directory("LIBOVR_DLL_DIR", c.directory);
        ScopedEnvironmentVariable libraryPath("LD_LIBRARY_PATH", c.libraryPath);
        if (c.hash == Case::NONE)
            ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", "");
        else if (c.hash == Case::WRONG)
            ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", std::string(64, 'a'));
        else
            LvTest::TrustHeadsetRuntime(FAKE_DIR);
        // Clears the counters per case, so that the expected 1 or 0 below counts this case's calls
        // and not those of earlier ones.
        runtime.Reset();
        EXPECT_EQ(ovr_Initialize(), c.expected);
        EXPECT_EQ(OVRShim::IsRuntimeBound(), c.expected == ovrSuccess);
        ovrResult code = 0;
        const std::string text = LastError(code);
        // The default search loads a copy of the runtime, whose state is its own.
        const bool fromFolder = c.directory && c.directory->rfind(FAKE_DIR, 0) == 0;
        if (c.expected == ovrSuccess && fromFolder)
        {
            EXPECT_EQ(runtime->initCalls, 1);
            // Called without parameters, the loader fills in its own request: minor version 43
            // with the version flag set.
            EXPECT_EQ(runtime->lastInitMinor, 43u);
            EXPECT_EQ(runtime->lastInitFlags, uint32_t(ovrInit_RequestVersion));
            EXPECT_EQ(runtime->reportCalls, 1);
            const int32_t client[6] = {191627032, 1, 1, 43, 0, 0};
            EXPECT_EQ(std::memcmp(runtime->reportedClient, client, sizeof(client)), 0);
        }
        else if (c.expected != ovrSuccess)
        {
            EXPECT_EQ(code, c.expected);
            EXPECT_EQ(text, "Unable to load LibOVRRT DLL");
            // A refused library is never initialised: the digest check comes before the runtime's
            // own initialise function is called.
            EXPECT_EQ(runtime->initCalls, 0);
        }
        ovr_Shutdown();
        EXPECT_FALSE(OVRShim::IsRuntimeBound());
        // Shutdown reaches the runtime once if it was bound from the folder; after a refusal there
        // is nothing to forward the call to.
        EXPECT_EQ(runtime->shutdownCalls, c.expected == ovrSuccess && fromFolder ? 1 : 0);
    }
}

TEST_F(LoaderTest, AMissingFunctionLeavesNothingBoundAndIsNamed)
{
    // Each folder holds a runtime that lacks one function. Its digest is trusted below, so the
    // search and the verification pass and the failure can come only from binding.
    const struct
    {
        std::string folder;
        const char* missing;
    } cases[] = {{LV_FAKE_OVR_NOLOOKUP_DIR, "ovr_Lookup"}, {LV_FAKE_OVR_NOVK_DIR, "ovr_GetMirrorTextureBufferVk"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.missing);
        ScopedEnvironmentVariable directory("LIBOVR_DLL_DIR", c.folder);
        LvTest::TrustHeadsetRuntime(c.folder);
        EXPECT_EQ(ovr_Initialize(), ovrError_LibSymbols);
        EXPECT_FALSE(OVRShim::IsRuntimeBound());
        ovrResult code = 0;
        EXPECT_EQ(LastError(code), std::string("Unable to locate LibOVRRT symbol: ") + c.missing);
        EXPECT_EQ(code, ovrError_LibSymbols);
        ovrSession session = nullptr;
        ovrGraphicsLuid adapter{};
        // ovr_Create is not the missing function in either case, yet it answers as unbound:
        // functions found before the gap must not stay usable.
        EXPECT_EQ(ovr_Create(&session, &adapter), ovrError_NotInitialized);
    }
}

TEST_F(LoaderTest, RequestedVersionsAndParameters)
{
    ScopedEnvironmentVariable directory("LIBOVR_DLL_DIR", FAKE_DIR);
    LvTest::TrustHeadsetRuntime(FAKE_DIR);
    LvTest::FakeRuntime<FakeOvrState> runtime(FAKE_DIR + "/libOVRRT64_1.so", "fakeovr_State", "fakeovr_Reset");
    ASSERT_TRUE(runtime.Valid());
    struct Case
    {
        uint32_t flags;
        uint32_t minor;
        ovrResult expected;
        // What the runtime should receive, which can differ from what the caller passed. Both
        // fields are left at 0 and not compared when the loader refuses.
        uint32_t seenFlags;
        uint32_t seenMinor;
    };
    // Minor version 16 is refused and 17 accepted, which fixes the lower limit. In the last case
    // 0x7F000000 lies wholly above bit 23, so masking removes it and the version flag alone is
    // left.
    const Case cases[] = {
        {ovrInit_RequestVersion, 16, ovrError_LibVersion, 0, 0},
        {ovrInit_RequestVersion, 17, ovrSuccess, ovrInit_RequestVersion, 17},
        {ovrInit_RequestVersion | 0x1, 30, ovrSuccess, ovrInit_RequestVersion | 0x1, 30},
        // Without the version flag the loader asks for its own version.
        {0x1, 5, ovrSuccess, ovrInit_RequestVersion | 0x1, 43},
        // Only the low 24 bits reach the runtime.
        {ovrInit_RequestVersion | 0x7F000000, 20, ovrSuccess, ovrInit_RequestVersion, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " minor " << c.minor);
        runtime.Reset();
        ovrInitParams params{};
        params.Flags = c.flags;
        params.RequestedMinorVersion = c.minor;
        EXPECT_EQ(ovr_Initialize(&params), c.expected);
        // Version 16 is turned down by the loader itself, so the runtime sees no initialise call.
        EXPECT_EQ(runtime->initCalls, c.expected == ovrSuccess ? 1 : 0);
        EXPECT_EQ(OVRShim::IsRuntimeBound(), c.expected == ovrSuccess);
        if (c.expected == ovrSuccess)
        {
            EXPECT_EQ(runtime->lastInitFlags, c.seenFlags);
            EXPECT_EQ(runtime->lastInitMinor, c.seenMinor);
        }
        ovr_Shutdown();
    }
}

TEST_F(LoaderTest, AFailedRuntimeInitialisationUnloadsAndKeepsItsError)
{
    ScopedEnvironmentVariable directory("LIBOVR_DLL_DIR", FAKE_DIR);
    LvTest::TrustHeadsetRuntime(FAKE_DIR);
    LvTest::FakeRuntime<FakeOvrState> runtime(FAKE_DIR + "/libOVRRT64_1.so", "fakeovr_State", "fakeovr_Reset");
    ASSERT_TRUE(runtime.Valid());
    // Makes the runtime's own initialise fail after loading and binding have succeeded, a later
    // stage than the refusals tested above.
    runtime->initResult = -3003;
    EXPECT_EQ(ovr_Initialize(), -3003);
    EXPECT_FALSE(OVRShim::IsRuntimeBound());
    ovrResult code = 0;
    // The text comes from the runtime, not the loader, so it has to be fetched before the library
    // is unloaded and must still be readable afterwards.
    EXPECT_EQ(LastError(code), "The test runtime refused to initialise");
    EXPECT_EQ(code, -3003);
    // The client report follows a successful initialise, so a failed one must not send it.
    EXPECT_EQ(runtime->reportCalls, 0);
    // A later initialisation searches and binds again.
    runtime->initResult = 0;
    // No ovr_Shutdown is needed between the attempts, since the failed one left nothing bound.
    // TearDown releases this second binding.
    EXPECT_EQ(ovr_Initialize(), ovrSuccess);
    EXPECT_TRUE(OVRShim::IsRuntimeBound());
}

TEST_F(LoaderTest, UnboundFunctionsAnswerNotInitialisedOrZeroes)
{
    ASSERT_FALSE(OVRShim::IsRuntimeBound());
    // An invented non-null handle: with nothing bound, the calls must answer without reading
    // through it.
    ovrSession session = reinterpret_cast<ovrSession>(0x10);
    ovrGraphicsLuid adapter{};
    ovrTextureSwapChain chain = nullptr;
    ovrMirrorTexture mirror = nullptr;
    ovrTextureSwapChainDesc chainDesc{};
    ovrMirrorTextureDesc mirrorDesc{};
    // The 7s are markers. An unbound call that returns an error must leave these outputs alone,
    // which is checked after the calls.
    int value = 7;
    unsigned int texture = 7;
    EXPECT_EQ(ovr_Create(&session, &adapter), ovrError_NotInitialized);
    EXPECT_EQ(ovr_CreateTextureSwapChainGL(session, &chainDesc, &chain), ovrError_NotInitialized);
    EXPECT_EQ(ovr_CreateMirrorTextureWithOptionsGL(session, &mirrorDesc, &mirror), ovrError_NotInitialized);
    EXPECT_EQ(ovr_GetTextureSwapChainBufferGL(session, chain, 0, &texture), ovrError_NotInitialized);
    EXPECT_EQ(ovr_GetMirrorTextureBufferGL(session, mirror, &texture), ovrError_NotInitialized);
    EXPECT_EQ(ovr_GetTextureSwapChainLength(session, chain, &value), ovrError_NotInitialized);
    EXPECT_EQ(ovr_GetTextureSwapChainCurrentIndex(session, chain, &value), ovrError_NotInitialized);
    EXPECT_EQ(ovr_CommitTextureSwapChain(session, chain), ovrError_NotInitialized);
    EXPECT_EQ(ovr_SetControllerVibration(session, 1, 0.0f, 255.0f), ovrError_NotInitialized);
    EXPECT_EQ(ovr_SubmitFrame2(session, 0, nullptr, nullptr, 0), ovrError_NotInitialized);
    // These return nothing, so the check is simply that they come back without a bound runtime.
    ovr_DestroyTextureSwapChain(session, chain);
    ovr_DestroyMirrorTexture(session, mirror);
    ovr_Destroy(session);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(texture, 7u);

    // Looks at the raw bytes, padding included, so a record passes only if it was cleared as a
    // whole and not field by field.
    auto allZero = [](const auto& record) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        for (size_t i = 0; i < sizeof(record); ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(allZero(ovr_GetHmdDesc(session)));
    EXPECT_TRUE(allZero(ovr_GetTrackingState(session, 1.0, 1)));
    EXPECT_TRUE(allZero(ovr_GetRenderDesc2(session, 0, ovrFovPort{1, 1, 1, 1})));
    const ovrSizei size = ovr_GetFovTextureSize(session, 0, ovrFovPort{1, 1, 1, 1}, 1.0f);
    EXPECT_EQ(size.w, 0);
    EXPECT_EQ(size.h, 0);
    ovrInputState input;
    // Filled with 0xAB first, so zeroes afterwards prove that the call cleared the record. Unlike
    // the integer outputs above, these two records are wiped even though the call reports an
    // error.
    std::memset(&input, 0xAB, sizeof(input));
    EXPECT_EQ(ovr_GetInputState(session, 1, &input), ovrError_NotInitialized);
    EXPECT_TRUE(allZero(input));
    ovrSessionStatus status;
    std::memset(&status, 0xAB, sizeof(status));
    EXPECT_EQ(ovr_GetSessionStatus(session, &status), ovrError_NotInitialized);
    EXPECT_TRUE(allZero(status));
    EXPECT_EQ(ovr_GetPredictedDisplayTime(session, 0), 0.0);
    EXPECT_EQ(ovr_GetTimeInSeconds(), 0.0);
    ovr_Shutdown(); // nothing bound: nothing happens
}

TEST(SignerChain, OnlyTheMakersThreeCertificateChainIsAccepted)
{
    using OVRShim::Certificate;
    // Each certificate gives its subject, then its issuer. The issuer must be the subject of the
    // next one, up to the root, which names itself.
    const Certificate signer{"Oculus VR, LLC", "DigiCert SHA2 Assured ID Code Signing CA"};
    const Certificate intermediate{"DigiCert SHA2 Assured ID Code Signing CA", "DigiCert Assured ID Root CA"};
    Certificate root{"DigiCert Assured ID Root CA", "DigiCert Assured ID Root CA"};
    root.selfSigned = true;
    root.trustedRoot = true;
    // Each variant changes one property of a good certificate, so a rejection can be traced to
    // that property.
    Certificate otherSigner = signer;
    otherSigner.subject = "Someone Else, Inc.";
    Certificate testSigner = signer;
    testSigner.testCertificate = true;
    Certificate untrustedRoot = root;
    untrustedRoot.trustedRoot = false;
    // Names itself as issuer instead of the root, which breaks the link between the second and
    // third certificates.
    Certificate swappedIssuer = intermediate;
    swappedIssuer.issuer = "DigiCert SHA2 Assured ID Code Signing CA";

    struct Case
    {
        const char* what;
        // In order: whether the signature verified, the number of signers, and the chain from the
        // signer to the root.
        OVRShim::SignatureDescription signature;
        bool accepted;
    };
    const Case cases[] = {
        {"the maker's chain", {true, 1, {signer, intermediate, root}}, true},
        {"a signature that did not verify", {false, 1, {signer, intermediate, root}}, false},
        {"two signers", {true, 2, {signer, intermediate, root}}, false},
        {"another signer", {true, 1, {otherSigner, intermediate, root}}, false},
        {"a chain of two", {true, 1, {signer, root}}, false},
        {"a chain of four", {true, 1, {signer, intermediate, intermediate, root}}, false},
        {"a test certificate", {true, 1, {testSigner, intermediate, root}}, false},
        {"a self-signed root that is not trusted", {true, 1, {signer, intermediate, untrustedRoot}}, false},
        {"a wrong issuer", {true, 1, {signer, swappedIssuer, root}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OVRShim::IsAcceptedSignerChain(c.signature), c.accepted) << c.what;
}

TEST(EyeRenderPoses, HeadPoseCombinesWithEachEyeOffset)
{
    // A quaternion holds the half angle: sin 45° and cos 45° are both about 0.7071, so y = w = h
    // is a turn of 90 degrees.
    const float h = std::sqrt(0.5f);
    ovrPosef head{};
    head.Orientation = ovrQuatf{0.0f, h, 0.0f, h}; // 90 degrees about y
    head.Position = ovrVector3f{1.0f, 2.0f, 3.0f};
    ovrPosef eyes[2]{};
    eyes[0].Orientation = ovrQuatf{0.0f, 0.0f, 0.0f, 1.0f};
    eyes[0].Position = ovrVector3f{-0.032f, 0.0f, 0.0f};
    eyes[1].Orientation = ovrQuatf{0.0f, h, 0.0f, h}; // another 90 degrees about y
    eyes[1].Position = ovrVector3f{0.0f, 0.5f, 0.0f};
    ovrPosef out[2]{};
    // Each eye's offset is turned by the head's orientation and added to the head's position, and
    // the two orientations are multiplied.
    ComputeEyeRenderPoses(head, eyes, out);
    // x turned 90 degrees about y points along -z: (-0.032, 0, 0) becomes (0, 0, 0.032).
    EXPECT_NEAR(out[0].Position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(out[0].Position.y, 2.0f, 1e-6f);
    EXPECT_NEAR(out[0].Position.z, 3.032f, 1e-6f);
    EXPECT_NEAR(out[0].Orientation.y, h, 1e-6f);
    EXPECT_NEAR(out[0].Orientation.w, h, 1e-6f);
    // The second eye's offset lies on the turning axis, so the head's turn leaves it as it is: y
    // is 2 + 0.5 = 2.5, with x and z unchanged.
    EXPECT_NEAR(out[1].Position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(out[1].Position.y, 2.5f, 1e-6f);
    EXPECT_NEAR(out[1].Position.z, 3.0f, 1e-6f);
    // 180 degrees about y.
    EXPECT_NEAR(std::fabs(out[1].Orientation.y), 1.0f, 1e-6f);
    // w is h*h - h*h = 0 and y is 2*h*h = 1. The sign of y is left open above because q and -q are
    // the same rotation.
    EXPECT_NEAR(out[1].Orientation.w, 0.0f, 1e-6f);

    ovrPosef untouched[2]{};
    untouched[0].Position.x = 9.0f;
    // Without eye offsets the function returns before writing, so the marker 9 survives.
    ComputeEyeRenderPoses(head, nullptr, untouched);
    EXPECT_EQ(untouched[0].Position.x, 9.0f);
}

} // namespace
