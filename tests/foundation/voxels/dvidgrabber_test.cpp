// The DVID slice view against the DVID-like test server on 127.0.0.1: the source keys it
// reads, the requests it drops, the fetch on its worker and the image shown on Update, the
// queue that keeps only the newest request, failing fetches, and the slice drawn under EGL
// in the project's space against a CPU reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <leveldb/options.h>

#include "dvidtestserver.h"
#include "foundation/voxels/dvidgrabber.h"
#include "libs/lowtis/fetchconfig.h"
#include "libs/lowtis/slicefetcher.h"
#include "octreetesthelpers.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"
#include "watchdog.h"

namespace
{

using Failure = LvTest::DvidTestServer::Failure;

// The normal is the cross product of the axes, so the default axes give (0, 0, 1). Axes that are
// skewed or of no length pass through unchanged, which the failing-fetch test needs.
DVIDSliceParams Plane(glm::vec3 centre, int32_t width, int32_t height, glm::vec3 u = {1, 0, 0},
                      glm::vec3 v = {0, 1, 0})
{
    DVIDSliceParams params;
    params.centre = centre;
    params.normal = glm::cross(u, v);
    params.width = width;
    params.height = height;
    params.axisU = u;
    params.axisV = v;
    return params;
}

// Compares exactly, without a tolerance: the grabber has to keep the floats of the request as they
// came.
void ExpectSameSlice(const DVIDSliceParams& a, const DVIDSliceParams& b)
{
    EXPECT_EQ(a.centre, b.centre);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.axisU, b.axisU);
    EXPECT_EQ(a.axisV, b.axisV);
}

// The image of the texture as tightly packed bytes.
std::vector<uint8_t> TextureImage(SB::Texture& texture, int& width, int& height)
{
    texture.Bind(0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> image(size_t(width) * size_t(height));
    // With an alignment of 4, GL would pad a row of 5 pixels to 8 bytes and write past the end of
    // the packed vector. The former value is put back for whatever reads pixels next.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, image.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    texture.Unbind();
    return image;
}

// The server's voxels of an axis-aligned plane of z: pixel (i, j) shows the point
// (x0 + i, y0 + j, z), which the fetcher maps to the voxel trunc(p + 0.5) on each axis (so
// -3 to voxel -2).
std::vector<uint8_t> ServerPlane(int x0, int y0, int z, int width, int height)
{
    // Truncation works towards zero, so -3 gives trunc(-2.5) = -2, and both -1 and 0 give voxel 0.
    const auto voxel = [](int p) { return p < 0 ? p + 1 : p; };
    std::vector<uint8_t> image;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            image.push_back(LvTest::Gray(0, voxel(x0 + i), voxel(y0 + j), voxel(z)));
    return image;
}

// Gives each test a server and an open project database of its own. Grabbers are locals of the
// test bodies, so they are destroyed, and their workers with them, before the server they read
// from.
class DVIDGrabberTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here. TearDown still runs after a skip.
        if (IsSkipped())
            return;
        m_db.SetPath(m_root.Path() / "meta");
        leveldb::Options options;
        options.create_if_missing = true;
        std::string error;
        ASSERT_TRUE(m_db.Open(options, error)) << error;
    }

    void TearDown() override
    {
        m_db.Close();
        OctreeTest::OctreeGLTest::TearDown();
    }

    // Writes the non-empty source keys into the current experiment.
    void Link(const std::string& server, const std::string& uuid, const std::string& instance)
    {
        // An empty value writes nothing and does not clear an older key, so a test that links
        // again has to delete the keys itself.
        const std::pair<const char*, const std::string*> keys[] = {
            {"dvid_server", &server}, {"dvid_uuid", &uuid}, {"dvid_datatypename", &instance}};
        for (const auto& [key, value] : keys)
            if (!value->empty())
            {
                // The assertion leaves only this helper; the calling test goes on after it.
                ASSERT_TRUE(m_db.SetValue(m_db.ScopedKey(key), *value));
            }
    }

    // Init is what reads the keys, so they have to be in the database before it is called.
    std::shared_ptr<DVIDGrabber> Linked()
    {
        Link(m_server.Address(), "abc123", "gray");
        std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
        grabber->Init(m_db);
        return grabber;
    }

    // The plane as a fetcher of our own returns it for the offset.
    std::vector<uint8_t> Fetched(const DVIDSliceParams& p, std::vector<int> offset)
    {
        // The same server, node and instance as Linked() writes, so that both fetchers read the
        // same volume.
        lowtis::DVIDFetchConfig config;
        config.server = m_server.Address();
        config.uuid = "abc123";
        config.dataName = "gray";
        config.refreshSeconds = 0;
        lowtis::SliceFetcher fetcher(config);
        std::vector<uint8_t> image(size_t(p.width) * size_t(p.height));
        fetcher.FetchSlice(unsigned(p.width), unsigned(p.height), offset, {p.axisU.x, p.axisU.y, p.axisU.z},
                           {p.axisV.x, p.axisV.y, p.axisV.z}, image.data());
        // Takes this fetch's own requests off the server's count, so that they do not show up in a
        // later check of the grabber's requests.
        m_server.TakeBlockRequests();
        return image;
    }

    // The order matters: a fetched slice becomes the current one in Update, so an Update before
    // the worker is done would leave the old slice shown.
    static void Settle(DVIDGrabber& grabber)
    {
        grabber.WaitForFetches();
        grabber.Update(0.0);
    }

    // Waits until the server has received a block request.
    void AwaitBlockRequest()
    {
        // Polls for at most 20 seconds. Each poll takes the count, so the request waited for is no
        // longer in what a later TakeBlockRequests returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server.TakeBlockRequests() == 0)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    LvTest::DvidTestServer m_server;
    ProjectIO::DBAccessor m_db;
};

} // namespace

TEST_F(DVIDGrabberTest, InitReadsTheSourceKeysOfTheCurrentExperiment)
{
    struct Case
    {
        const char* name;
        std::string server, uuid, instance;
        bool source;
    };
    // The node alone is enough for a source and a fetcher; the server and instance keys may be
    // missing.
    const Case cases[] = {
        {"no keys", "", "", "", false},
        {"only the node", "", "a1b2", "", true},
        {"every key", m_server.Address(), "abc123", "gray", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_db.DeletePrefix("dvid_"));
        Link(c.server, c.uuid, c.instance);
        // A new grabber for each case, since one that has found a source keeps it.
        std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
        EXPECT_FALSE(grabber->HasDVIDSource());
        EXPECT_FALSE(grabber->IsSliceVisible());
        EXPECT_FALSE(grabber->IsSliceLocked());
        grabber->Init(m_db);
        EXPECT_EQ(grabber->HasDVIDSource(), c.source);
        EXPECT_EQ(grabber->HasFetcher(), c.source);
    }

    // Keys of another experiment are not the project's source.
    ASSERT_TRUE(m_db.DeletePrefix("dvid_"));
    // Written under its full key and not through ScopedKey, which would put it into the current
    // experiment.
    ASSERT_TRUE(m_db.SetValue("other::dvid_uuid", std::string("abc123")));
    std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
    grabber->Init(m_db);
    EXPECT_FALSE(grabber->HasDVIDSource());

    // Once found, a source stays, with its fetcher, when a later Init finds no keys.
    Link(m_server.Address(), "abc123", "gray");
    // The grabber that found nothing above picks up the source on a second Init.
    grabber->Init(m_db);
    ASSERT_TRUE(grabber->HasFetcher());
    ASSERT_TRUE(m_db.DeletePrefix("dvid_"));
    grabber->Init(m_db);
    EXPECT_TRUE(grabber->HasDVIDSource());
    EXPECT_TRUE(grabber->HasFetcher());
}

TEST_F(DVIDGrabberTest, RequestsWithoutAFetcherOrAPositiveSizeAreDropped)
{
    // Without a source there is no fetcher. Settle must still return, and a width of 0 means that
    // no slice is shown.
    std::shared_ptr<DVIDGrabber> unlinked = DVIDGrabber::Create();
    unlinked->Init(m_db);
    unlinked->RequestSlice(Plane({0, 0, 0}, 8, 8));
    Settle(*unlinked);
    EXPECT_EQ(unlinked->GetCurrentSlice().width, 0);

    std::shared_ptr<DVIDGrabber> grabber = Linked();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Width and height are refused one at a time, each for zero and for a negative value. The last
    // two have a good size but a centre that has no integer offset: NaN, and 1e12, far above the
    // int limit of about 2.1e9.
    const DVIDSliceParams refused[] = {
        Plane({0, 0, 0}, 0, 5), Plane({0, 0, 0}, 5, 0),  Plane({0, 0, 0}, -3, 4),
        Plane({0, 0, 0}, 4, -1), Plane({nan, 0, 0}, 4, 4), Plane({0, 0, 1e12f}, 4, 4),
    };
    for (const DVIDSliceParams& params : refused)
        grabber->RequestSlice(params);
    Settle(*grabber);
    // No request at all shows that these were dropped before the fetch and did not fail in it.
    EXPECT_EQ(m_server.TakeBlockRequests(), 0);
    ExpectSameSlice(grabber->GetCurrentSlice(), DVIDSliceParams());
    EXPECT_EQ(grabber->GetMesh().m_indicesCount, 0);
}

TEST_F(DVIDGrabberTest, AFetchedSliceIsShownOnTheNextUpdate)
{
    std::shared_ptr<DVIDGrabber> grabber = Linked();
    int width = 0, height = 0;
    // Until the first slice the texture is a black image of 4 x 4 pixels.
    EXPECT_EQ(TextureImage(*grabber->GetTexture(), width, height), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(width, 4);

    // The centre is truncated to the offset (10, -2, 3); the 5 x 3 image starts 2 and 1
    // pixels before it.
    const DVIDSliceParams params = Plane({10.9f, -2.5f, 3.0f}, 5, 3);
    grabber->RequestSlice(params);
    grabber->WaitForFetches();
    EXPECT_EQ(grabber->GetCurrentSlice().width, 0) << "shown before Update";
    grabber->Update(0.0);
    ExpectSameSlice(grabber->GetCurrentSlice(), params);
    // The first pixel is (10 - 5 / 2, -2 - 3 / 2) = (8, -3) in integer division. The rows -3, -2
    // and -1 show the voxels -2, -1 and 0.
    EXPECT_EQ(TextureImage(*grabber->GetTexture(), width, height), ServerPlane(8, -3, 3, 5, 3));
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);

    // Corners: centre -+ 2.5 along x, -+ 1.5 along y.
    const SB::Mesh& mesh = grabber->GetMesh();
    // Three corners fix the parallelogram: the first one, its neighbour along u and its neighbour
    // along v.
    ASSERT_EQ(mesh.m_verticesCount, 3);
    ASSERT_EQ(mesh.m_indicesCount, 3);
    const float* corners = reinterpret_cast<const float*>(mesh.m_rawVertices.get());
    // The corners come from the centre as requested, not from the truncated offset: 10.9 - 2.5 =
    // 8.4 and -2.5 - 1.5 = -4.
    const float expected[9] = {8.4f, -4.0f, 3.0f, 13.4f, -4.0f, 3.0f, 8.4f, -1.0f, 3.0f};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(corners[i], expected[i], 1e-5f) << i;
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(mesh.m_rawShortIndices[i], i);

    // Drawing passes the image size and its halves rounded down.
    SB::FBO frame;
    ASSERT_EQ(frame.Init(16, 16, true, false, true, true), 0);
    frame.Bind();
    SB::Camera camera;
    camera.SetViewMatrix(glm::mat4(1.0f));
    camera.SetProjectionMatrix(glm::mat4(1.0f));
    // Has to come before Draw, which draws nothing while the slice is hidden.
    grabber->SetSliceVisible(true);
    grabber->Draw(camera, nullptr);
    std::array<float, 4> transform{};
    const GLint location = grabber->GetProgram()->GetParameter("u_textureTransform").location;
    // GL gives -1 for a uniform that is not active in the program, and there would be no value to
    // read back.
    ASSERT_GE(location, 0);
    glGetUniformfv(grabber->GetProgram()->GetProgram(), location, transform.data());
    // Size 5 x 3, then 5 / 2 = 2 and 3 / 2 = 1: the same rounding as in the fetch, so that the
    // image lies on the points it was sampled at.
    EXPECT_EQ(transform, (std::array<float, 4>{5.0f, 3.0f, 2.0f, 1.0f}));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(DVIDGrabberTest, StepSliceMovesTheShownSliceAlongItsNormal)
{
    std::shared_ptr<DVIDGrabber> grabber = Linked();
    grabber->RequestSlice(Plane({20, 30, 5}, 6, 4));
    Settle(*grabber);
    grabber->StepSlice(0);
    Settle(*grabber);
    EXPECT_EQ(grabber->GetCurrentSlice().centre, glm::vec3(20, 30, 5));
    // Steps count from the slice shown, along its unit normal (0, 0, 1): z goes from 5 to 5 - 3 =
    // 2. Hence the Settle after each step.
    grabber->StepSlice(-3);
    Settle(*grabber);
    EXPECT_EQ(grabber->GetCurrentSlice().centre, glm::vec3(20, 30, 2));
    EXPECT_EQ(grabber->GetSliceNormal(), glm::vec3(0, 0, 1));
    int width = 0, height = 0;
    EXPECT_EQ(TextureImage(*grabber->GetTexture(), width, height), ServerPlane(17, 28, 2, 6, 4));
}

TEST_F(DVIDGrabberTest, OnlyTheNewestWaitingRequestIsFetched)
{
    // Bounds the test, as a stall that is never released would leave the wait for the fetches
    // hanging.
    LvTest::Watchdog watchdog(std::chrono::seconds(120));
    std::shared_ptr<DVIDGrabber> grabber = Linked();
    // Each plane lies inside one block of its own.
    const DVIDSliceParams first = Plane({-50, -50, 4}, 8, 8);
    const DVIDSliceParams second = Plane({-10, -10, 4}, 8, 8);
    const DVIDSliceParams third = Plane({40, 40, 4}, 8, 8);
    m_server.Fail(Failure::Stall, 1);
    grabber->RequestSlice(first);
    // The first fetch has to be running before the others are requested. Were it still waiting,
    // the second request would replace it and the counts below would not hold.
    AwaitBlockRequest();
    grabber->RequestSlice(second);
    grabber->RequestSlice(third);
    m_server.ReleaseStalls();
    Settle(*grabber);
    // AwaitBlockRequest has taken the first plane's request, so the one left is the third's. A
    // fetch of the second plane would make it 2.
    EXPECT_EQ(m_server.TakeBlockRequests(), 1) << "the second plane was fetched";
    ExpectSameSlice(grabber->GetCurrentSlice(), third);
    int width = 0, height = 0;
    EXPECT_EQ(TextureImage(*grabber->GetTexture(), width, height), ServerPlane(36, 36, 4, 8, 8));
}

TEST_F(DVIDGrabberTest, AFailingFetchKeepsTheSliceShown)
{
    LvTest::ScopedDialogRecorder dialogs;
    std::shared_ptr<DVIDGrabber> grabber = Linked();
    const DVIDSliceParams shown = Plane({5, 6, 7}, 6, 6);
    grabber->RequestSlice(shown);
    Settle(*grabber);

    // Axes that are not orthogonal, or of no length, make the fetcher raise.
    const DVIDSliceParams failing[] = {
        Plane({9, 9, 9}, 6, 6, {1, 0, 0}, {0.6f, 0.8f, 0}),
        Plane({9, 9, 9}, 6, 6, {1, 0, 0}, {0, 0, 0}),
    };
    for (const DVIDSliceParams& params : failing)
    {
        // A new capture for each case, so that the second cannot pass on the message of the first.
        LvTest::ScopedLogCapture log;
        grabber->RequestSlice(params);
        Settle(*grabber);
        EXPECT_NE(log.Text().find("E: DVID slice view: the slice of 6 x 6 pixels was not fetched"), std::string::npos)
            << log.Text();
        ExpectSameSlice(grabber->GetCurrentSlice(), shown);
        int width = 0, height = 0;
        EXPECT_EQ(TextureImage(*grabber->GetTexture(), width, height), ServerPlane(2, 3, 7, 6, 6));
    }

    // The worker goes on.
    grabber->RequestSlice(Plane({9, 9, 9}, 4, 2));
    Settle(*grabber);
    EXPECT_EQ(grabber->GetCurrentSlice().centre, glm::vec3(9, 9, 9));
}

TEST_F(DVIDGrabberTest, AnUnreachableServerShowsTheErrorPattern)
{
    // Nothing listens on this port, so the connection is refused. Init still sets up the source,
    // without needing an answer from the server.
    Link("http://127.0.0.1:" + std::to_string(LvTest::ClosedPort()), "abc123", "gray");
    std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
    grabber->Init(m_db);
    ASSERT_TRUE(grabber->HasDVIDSource());
    grabber->RequestSlice(Plane({0, 0, 0}, 12, 7));
    Settle(*grabber);
    // Unlike a fetch that raises, this one does replace the slice shown, with the pattern as its
    // image.
    EXPECT_EQ(grabber->GetCurrentSlice().width, 12);
    // A 5-pixel checkerboard: rows 0-4 light at columns 5-9, rows 5-6 at columns 0-4 and 10-11.
    std::vector<uint8_t> pattern;
    const char* rows[] = {"000001111100", "111110000011"};
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 12; ++i)
            pattern.push_back(rows[j / 5][i] == '1' ? 255 : 0);
    int width = 0, height = 0;
    EXPECT_EQ(TextureImage(*grabber->GetTexture(), width, height), pattern);
}

TEST_F(DVIDGrabberTest, DestroyingTheGrabberWaitsForTheRunningFetch)
{
    LvTest::Watchdog watchdog(std::chrono::seconds(120));
    std::shared_ptr<DVIDGrabber> grabber = Linked();
    m_server.Fail(Failure::Stall, 1);
    grabber->RequestSlice(Plane({0, 0, 0}, 8, 8));
    // Makes sure that the first fetch is held at the server, so that the destructor meets a
    // running fetch and not just a queue.
    AwaitBlockRequest();
    grabber->RequestSlice(Plane({40, 40, 0}, 8, 8)); // waiting: discarded unrun
    // The stall has to be released from another thread, because reset() blocks this one until the
    // fetch ends. The delay gives reset() time to start waiting.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_server.ReleaseStalls();
    });
    grabber.reset();
    release.join();
    // The running fetch's request was taken above, so 0 means that the waiting plane never reached
    // the server.
    EXPECT_EQ(m_server.TakeBlockRequests(), 0);
}

namespace
{

// The axes u and v are orthogonal and of unit length, so one image pixel is one voxel unit in the
// volume.
struct DrawCase
{
    const char* name;
    glm::vec3 centre;
    int32_t width, height;
    glm::vec3 u, v;
};

} // namespace

// Under EGL, in the project's placement: every framebuffer pixel inside the slice equals the
// fetched image sampled bilinearly at the point it shows, each pixel's value lying on the
// point the server sampled it at; outside, the clear colour stays.
TEST_F(DVIDGrabberTest, TheSliceIsDrawnInTheProjectSpace)
{
    std::shared_ptr<DVIDGrabber> grabber = Linked();
    BaseProject project;
    UserCoordinateFrameTransformation& placement = project.GetProjectTransformation();
    // Scale, position and rotation all differ from the identity, so a draw that left one of them
    // out would put the slice elsewhere.
    placement.SetUniformScale(0.05f);
    placement.SetPosition(glm::vec3(0.2f, 0.1f, 1.0f));
    placement.SetRotation(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.3f, 1.0f, 0.2f)));
    const glm::mat4 model = project.GetTransformation()->GetTransform();
    ASSERT_NE(model, glm::mat4(1.0f));

    const float s = std::sqrt(0.5f);
    // Odd sizes bring in the half-pixel shift between corner and samples; the oblique plane has a
    // diagonal axis, with s * s + s * s = 1.
    const DrawCase cases[] = {
        {"axis plane", {5, -7, 3}, 24, 16, {1, 0, 0}, {0, 1, 0}},
        {"odd sizes", {5, -7, 3}, 23, 15, {1, 0, 0}, {0, 1, 0}},
        {"oblique", {-3, 8, -6}, 24, 16, {s, s, 0}, {0, 0, 1}},
    };
    // Holds 32 x 32 image pixels at two framebuffer pixels each, enough for 4 + 24 across and 8 +
    // 16 up.
    constexpr int Size = 64;
    SB::FBO frame;
    ASSERT_EQ(frame.Init(Size, Size, true, false, true, true), 0);
    for (const DrawCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DVIDSliceParams params = Plane(c.centre, c.width, c.height, c.u, c.v);
        grabber->RequestSlice(params);
        Settle(*grabber);
        const std::vector<int> offset = {int(c.centre.x), int(c.centre.y), int(c.centre.z)};
        const std::vector<uint8_t> image = Fetched(params, offset);
        // Where the plane lies along x and y, the reference itself is checked against the server's
        // voxels. The oblique plane has only the separate fetcher as its reference.
        if (c.u == glm::vec3(1, 0, 0))
        {
            EXPECT_EQ(image, ServerPlane(offset[0] - c.width / 2, offset[1] - c.height / 2, offset[2], c.width,
                                         c.height));
        }

        // View: the parallelogram's first corner q, (a, b) pixels along u and v, shown two
        // framebuffer pixels per image pixel with a margin of 4 pixels left and 8 below.
        const glm::vec3 n = glm::cross(c.u, c.v);
        const glm::vec3 q = c.centre - 0.5f * float(c.width) * c.u - 0.5f * float(c.height) * c.v;
        glm::mat4 toFrame(1.0f); // volume point -> (a, b, depth)
        // glm indexes columns first, so this writes u, v and n into the rows of the matrix. The
        // last column then moves q to the origin.
        for (int k = 0; k < 3; ++k)
        {
            toFrame[k][0] = c.u[k];
            toFrame[k][1] = c.v[k];
            toFrame[k][2] = n[k];
        }
        toFrame[3] = glm::vec4(-glm::dot(c.u, q), -glm::dot(c.v, q), -glm::dot(n, q), 1.0f);
        // NDC is 2 wide for 32 image pixels, hence 1/16 each: a = 0 lands at -0.75, which is
        // framebuffer column 8. The small depth scale keeps the slice within the clip range.
        const glm::mat4 toNdc = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f + 4.0f / 16.0f, -1.0f + 8.0f / 16.0f, 0)) *
                                glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / 16.0f, 1.0f / 16.0f, 0.01f));
        SB::Camera camera;
        // The inverse cancels the placement that Draw applies from the project, so the slice lands
        // in this frame only if Draw uses exactly that model matrix.
        camera.SetViewMatrix(toNdc * toFrame * glm::inverse(model));
        camera.SetProjectionMatrix(glm::mat4(1.0f));

        frame.Bind();
        glViewport(0, 0, Size, Size);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_DEPTH_TEST);
        // Blue cannot be mistaken for the slice, whose pixels are grey.
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        grabber->SetSliceVisible(false);
        grabber->Draw(camera, &project);
        // Pixel (32, 32) shows a = 12.25, b = 8.25, which is inside the slice in all three cases.
        EXPECT_EQ(ReadPixel(frame.GetFramebuffer(), 32, 32), (std::array<uint8_t, 4>{0, 0, 255, 255}))
            << "drawn while hidden";
        grabber->SetSliceVisible(true);
        grabber->Draw(camera, &project);

        const std::vector<uint8_t> pixels = ReadPixels(frame.GetFramebuffer(), Size, Size);
        // Pixel i of a row was sampled w/2 - floor(w/2) pixels from the first corner.
        const float shiftA = 0.5f * float(c.width) - float(c.width / 2);
        // Even sizes give 0; 23 gives 11.5 - 11 = 0.5, and 15 gives 7.5 - 7 = 0.5.
        const float shiftB = 0.5f * float(c.height) - float(c.height / 2);
        // Repeats the border pixels beyond the last sample: with a width of 24, a = 23.25 blends
        // the columns 23 and 24, and 24 is read as 23.
        const auto at = [&](int i, int j) {
            i = std::clamp(i, 0, c.width - 1);
            j = std::clamp(j, 0, c.height - 1);
            return float(image[size_t(j) * size_t(c.width) + size_t(i)]);
        };
        int inside = 0, wrong = 0;
        for (int py = 0; py < Size; ++py)
            for (int px = 0; px < Size; ++px)
            {
                // The volume position of the pixel's centre, the inverse of the view above: column
                // 9 gives 0.5 * 9.5 - 4 = 0.75.
                const float a = 0.5f * (float(px) + 0.5f) - 4.0f;
                const float b = 0.5f * (float(py) + 0.5f) - 8.0f;
                const uint8_t* p = &pixels[size_t(py * Size + px) * 4];
                // Pixel centres next to an edge lie 0.25 from it and the following ones 0.75, so
                // 0.3 leaves out one row or column on each side, where coverage depends on
                // rounding.
                const bool nearRim = std::abs(a) < 0.3f || std::abs(a - float(c.width)) < 0.3f ||
                                     std::abs(b) < 0.3f || std::abs(b - float(c.height)) < 0.3f;
                if (nearRim)
                    continue;
                std::array<int, 4> expected = {0, 0, 255, 255};
                if (a > 0 && a < float(c.width) && b > 0 && b < float(c.height))
                {
                    const float x = a - shiftA, y = b - shiftB;
                    const int i = int(std::floor(x)), j = int(std::floor(y));
                    const float fx = x - float(i), fy = y - float(j);
                    // For a = 0.75 and an even width, i = 0 and fx = 0.75: a quarter of column 0
                    // and three quarters of column 1.
                    const float value = (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j)) +
                                        fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1));
                    const int grey = int(std::lround(value));
                    expected = {grey, grey, grey, 255};
                    ++inside;
                }
                // Counts channels, not pixels, and allows 3 grey levels for rounding in the
                // interpolation.
                for (int k = 0; k < 4; ++k)
                    wrong += std::abs(int(p[k]) - expected[k]) > 3 ? 1 : 0;
            }
        // Guards against a comparison that skips the slice: without its rim, 24 x 16 leaves 46 *
        // 30 = 1380 pixels, above the bound of 1152.
        EXPECT_GT(inside, c.width * c.height * 3);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}
