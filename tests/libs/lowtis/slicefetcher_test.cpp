/*
 * Tests whole slices from SliceFetcher against a reference computed on the CPU from the server's
 * voxel formulas. CornerOf finds a plane's corner from its centre, Sample walks the plane from
 * there, and Fetch runs the real path through cache and server. Images are compared byte for byte,
 * so the helpers have to follow the fetcher's rounding exactly. Other tests count block requests
 * to prove cache hits, make the server fail to check the error pattern, and run several threads on
 * one fetcher.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dvidtestserver.h"
#include "libs/lowtis/lowtiserr.h"
#include "libs/lowtis/sliceblockcache.h"
#include "libs/lowtis/slicefetcher.h"
#include "testsupport.h"
#include "watchdog.h"

using lowtis::SliceFetcher;
using Failure = LvTest::DvidTestServer::Failure;

namespace
{

lowtis::DVIDFetchConfig Config(const std::string& server, const std::string& instance = "gray",
                               uint64_t bytesPerVoxel = 1)
{
    lowtis::DVIDFetchConfig config;
    config.server = server;
    config.uuid = "abc123";
    config.dataName = instance;
    config.bytesPerVoxel = bytesPerVoxel;
    config.refreshSeconds = 0;
    // Generous for sanitizer builds, where the server's label encoding is slow; the failure
    // test shortens it.
    config.stallTimeoutSeconds = 30;
    config.connectTimeoutSeconds = 2;
    // Without retries a single 503 ends the fetch. The failure test fails just one request, so a
    // retry would succeed and hide the error pattern.
    config.busyRetries = 0;
    return config;
}

using Vec = std::vector<double>;

// The vector must not be zero, as its length is the divisor.
Vec Unit(const Vec& a)
{
    const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / length, a[1] / length, a[2] / length};
}

// The plane sampled on the CPU from the test volume: from a corner of the level, one voxel
// of the level per pixel, each point p mapped to the voxel trunc(p + 0.5).
std::vector<uint8_t> Sample(unsigned w, unsigned h, std::vector<int> corner, const Vec& a1, const Vec& a2, int level,
                            uint8_t empty, bool labels = false)
{
    // The corner comes in voxels of level 0 and is halved once per level. Integer division cuts
    // toward zero, so -5 becomes -2 and then -1, where rounding down would give -3 and -2.
    for (int i = 0; i < level; ++i)
        for (int& c : corner)
            c /= 2;
    const Vec u = Unit(a1), v = Unit(a2);
    const size_t bytes = labels ? 8 : 1;
    // Pixels outside the volume keep this byte; for labels it fills all eight bytes.
    std::vector<uint8_t> image(size_t(w) * h * bytes, empty);
    double p[3] = {double(corner[0]), double(corner[1]), double(corner[2])};
    for (unsigned j = 0; j < h; ++j)
    {
        for (unsigned i = 0; i < w; ++i)
        {
            const int x = int(p[0] + 0.5), y = int(p[1] + 0.5), z = int(p[2] + 0.5);
            uint8_t* pixel = image.data() + (size_t(j) * w + i) * bytes;
            if (labels && LvTest::LabelHasVoxel(x, y, z))
            {
                const uint64_t label = LvTest::Label(level, x, y, z);
                std::memcpy(pixel, &label, 8);
            }
            else if (!labels && LvTest::GrayHasVoxel(x, y, z))
                *pixel = LvTest::Gray(level, x, y, z);
            for (int k = 0; k < 3; ++k)
                p[k] += u[size_t(k)];
        }
        // Steps back over the row just walked and on to the next, instead of computing p afresh
        // from the corner. Sums of doubles depend on their order, and on oblique planes a tiny
        // difference near a half can pick another voxel.
        for (int k = 0; k < 3; ++k)
            p[k] = p[k] - w * u[size_t(k)] + v[size_t(k)];
    }
    return image;
}

std::vector<int> CornerOf(unsigned w, unsigned h, const std::vector<int>& center, const Vec& a1, const Vec& a2,
                          int zoom)
{
    const Vec u = Unit(a1), v = Unit(a2);
    // The image size is scaled to level 0 and halved as an integer before it becomes a double: 31
    // pixels at zoom 0 give 15, not 15.5, and 21 pixels at zoom 1 give 42 / 2 = 21. Widening to 64
    // bits first keeps the shift from overflowing 32 bits.
    const double halfW = double((int64_t(w) << zoom) / 2), halfH = double((int64_t(h) << zoom) / 2);
    std::vector<int> corner(3);
    for (size_t k = 0; k < 3; ++k)
        corner[k] = int(std::lround(center[k] - halfW * u[k] - halfH * v[k]));
    return corner;
}

std::vector<uint8_t> Fetch(SliceFetcher& fetcher, unsigned w, unsigned h, const std::vector<int>& center,
                           const Vec& a1, const Vec& a2, int zoom = 0, size_t bytes = 1, bool centerCut = false,
                           uint8_t fill = 0xAB)
{
    // The fill value marks pixels the fetcher leaves unwritten, which the centre cut test relies
    // on.
    std::vector<uint8_t> image(size_t(w) * h * bytes, fill);
    fetcher.FetchSlice(w, h, center, a1, a2, image.data(), zoom, centerCut);
    return image;
}

// A checkerboard of 5-pixel squares, one byte per pixel, black at the top left: pixel 4 of row 0
// is 0 and pixel 5 is 255.
std::vector<uint8_t> ErrorPattern(unsigned w, unsigned h)
{
    std::vector<uint8_t> image(size_t(w) * h);
    for (unsigned j = 0; j < h; ++j)
        for (unsigned i = 0; i < w; ++i)
            image[size_t(j) * w + i] = ((j / 5) % 2 != (i / 5) % 2) ? 255 : 0;
    return image;
}

} // namespace

TEST(SliceFetcher, AxisAlignedPlaneHoldsTheVolumesVoxels)
{
    LvTest::DvidTestServer server;
    SliceFetcher fetcher(Config(server.Address()));
    ASSERT_TRUE(fetcher.HasSources());
    // Axis lengths do not matter; the corner is the centre minus half the image.
    const std::vector<uint8_t> image = Fetch(fetcher, 40, 30, {3, -4, 5}, {2, 0, 0}, {0, 0.5, 0});
    // Points map to trunc(p + 0.5): a negative whole point -n lands on voxel -n + 1.
    const auto voxel = [](int p) { return p < 0 ? p + 1 : p; };
    // The first pixel is the point (3 - 20, -4 - 15) = (-17, -19), which voxel() maps to (-16,
    // -18).
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(image[size_t(j) * 40 + size_t(i)], LvTest::Gray(0, voxel(-17 + i), voxel(-19 + j), 5))
                << i << "," << j;
}

TEST(SliceFetcher, PlanesEqualTheCpuSampling)
{
    LvTest::DvidTestServer server;
    lowtis::DVIDFetchConfig config = Config(server.Address());
    config.emptyValue = 77;
    SliceFetcher fetcher(config);
    const struct
    {
        const char* name;
        unsigned w, h;
        std::vector<int> center;
        Vec a1, a2;
        int zoom;
    } cases[] = {
        {"oblique", 48, 40, {5, 7, -3}, {1, 1, 0}, {-1, 1, 2}, 0},
        {"negative", 31, 17, {-40, -50, -20}, {0, 1, 0}, {0, 0, 1}, 0},
        {"partly outside", 50, 50, {60, 50, 10}, {1, 0, 0}, {0, 1, 0}, 0},
        {"zoom 1 oblique", 40, 30, {-3, 9, 4}, {3, -1, 1}, {1, 2, -1}, 1},
        {"zoom 2", 20, 20, {-3, -3, -3}, {1, 0, 0}, {0, 0, 1}, 2},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> expected =
            Sample(c.w, c.h, CornerOf(c.w, c.h, c.center, c.a1, c.a2, c.zoom), c.a1, c.a2, c.zoom, 77);
        EXPECT_EQ(Fetch(fetcher, c.w, c.h, c.center, c.a1, c.a2, c.zoom), expected) << c.name;
    }
    // The partly outside plane does reach beyond the volume.
    const std::vector<uint8_t> outside = Fetch(fetcher, 50, 50, {60, 50, 10}, {1, 0, 0}, {0, 1, 0});
    // The corner is x = 60 - 25 = 35, so pixel 49 of the first row lies at x = 84, beyond the
    // volume's last voxel 63.
    EXPECT_EQ(outside[49], 77);
}

TEST(SliceFetcher, WarmCacheSendsNoRequest)
{
    LvTest::DvidTestServer server;
    SliceFetcher fetcher(Config(server.Address()));
    const std::vector<uint8_t> cold = Fetch(fetcher, 64, 64, {0, 0, 0}, {1, 0, 1}, {0, 1, 0});
    // TakeBlockRequests resets its count, so each check covers only the fetches since the one
    // before. All blocks of a plane travel in one request.
    EXPECT_EQ(server.TakeBlockRequests(), 1);
    // Blocks the server lacks are cached as empty too.
    const std::vector<uint8_t> outside = Fetch(fetcher, 64, 64, {100, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // The columns start at 100 - 32 = 68, past the last voxel 63, so this plane consists of
    // missing blocks alone.
    EXPECT_EQ(server.TakeBlockRequests(), 1);
    EXPECT_EQ(Fetch(fetcher, 64, 64, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}), cold);
    EXPECT_EQ(Fetch(fetcher, 64, 64, {100, 0, 0}, {1, 0, 0}, {0, 1, 0}), outside);
    EXPECT_EQ(server.TakeBlockRequests(), 0);
    // Another level is another set of blocks.
    Fetch(fetcher, 64, 64, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}, 1);
    EXPECT_EQ(server.TakeBlockRequests(), 1);
}

TEST(SliceFetcher, CentreCutComposesTheCoarseLevelAndASharpSquare)
{
    LvTest::DvidTestServer server;
    lowtis::DVIDFetchConfig config = Config(server.Address());
    config.centerCutSize = 6;
    SliceFetcher fetcher(config);
    const unsigned w = 21, h = 15, d = 6;
    const std::vector<int> center = {4, -6, 3};
    const Vec a1 = {1, 0, 1}, a2 = {0, 1, 0};
    for (int zoom = 0; zoom < 2; ++zoom)
    {
        const std::vector<uint8_t> image = Fetch(fetcher, w, h, center, a1, a2, zoom, 1, true, 0xAB);
        const std::vector<int> corner = CornerOf(w, h, center, a1, a2, zoom);
        // The background is half the size, 10 by 7 pixels, taken one level coarser from the same
        // level 0 corner; each of its pixels covers 2 by 2 in the image.
        const std::vector<uint8_t> coarse = Sample(w / 2, h / 2, corner, a1, a2, zoom + 1, 0);
        // The square's corner: moved (21 - 6) / 2 = 7 and (15 - 6) / 2 = 4 pixels of the level.
        const Vec u = Unit(a1);
        // The shift is in voxels of level 0, so at zoom 1 the 7 pixels become 14 voxels along the
        // axis. a2 already has length 1 and needs no Unit().
        std::vector<int> squareCorner(3);
        for (size_t k = 0; k < 3; ++k)
            squareCorner[k] = int(std::lround(corner[k] + (7 << zoom) * u[k] + (4 << zoom) * a2[k]));
        const std::vector<uint8_t> square = Sample(d, d, squareCorner, a1, a2, zoom, 0);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
            {
                // The square is tested first because it replaces the background where both apply.
                uint8_t expected = 0xAB; // the odd last column and row are not written
                if (x >= 7 && x < 7 + d && y >= 4 && y < 4 + d)
                    expected = square[(y - 4) * d + (x - 7)];
                else if (x / 2 < w / 2 && y / 2 < h / 2)
                    expected = coarse[(y / 2) * (w / 2) + x / 2];
                ASSERT_EQ(image[y * w + x], expected) << "zoom " << zoom << " at " << x << "," << y;
            }
    }
}

TEST(SliceFetcher, LabelPlanesCarryEightBytesPerPixel)
{
    LvTest::DvidTestServer server;
    lowtis::DVIDFetchConfig config = Config(server.Address(), "labels", 8);
    // A new fetcher for each setting starts with empty caches, and both settings must give the
    // same image.
    for (const int decoded : {0, 100})
    {
        config.decodedCacheMegabytes = decoded;
        SliceFetcher fetcher(config);
        const Vec a1 = {1, 0, 0}, a2 = {0, 1, 0};
        // At zoom 0 the columns run from 64 - 70 = -6 to 133 while the labels cover 0 to 127, so
        // the plane crosses blocks as well as empty space on both sides.
        const std::vector<int> center = {64, 64, 5};
        for (int zoom = 0; zoom < 2; ++zoom)
            EXPECT_EQ(Fetch(fetcher, 140, 130, center, a1, a2, zoom, 8),
                      Sample(140, 130, CornerOf(140, 130, center, a1, a2, zoom), a1, a2, zoom, 0, true))
                << "zoom " << zoom << " decoded cache " << decoded;
    }
}

TEST(SliceFetcher, UnreachableServerAnswersTheErrorPattern)
{
    const std::string address = "http://127.0.0.1:" + std::to_string(LvTest::ClosedPort());
    // Capture starts before construction because the constructor is what reports the failed
    // connection. The exact match on the text also shows that the fetch afterwards prints nothing
    // more.
    testing::internal::CaptureStdout();
    SliceFetcher fetcher(Config(address));
    const std::vector<uint8_t> image = Fetch(fetcher, 23, 12, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fetcher.HasSources());
    EXPECT_EQ(printed, "DVID Error: DVID Error (0): DVIDConnection error (CURLE_COULDNT_CONNECT): " + address +
                           "/api/repo/abc123/info?u=anonymous&app=lowtis\n");
    EXPECT_EQ(image, ErrorPattern(23, 12));
}

TEST(SliceFetcher, FailedRequestsEndInTheErrorPatternAndCacheNothing)
{
    LvTest::Watchdog watchdog(std::chrono::seconds(90));
    LvTest::ScopedLogCapture log;
    LvTest::DvidTestServer server;
    lowtis::DVIDFetchConfig config = Config(server.Address());
    // With the decoded cache on as well, evicting through GetCache() must be enough to force a new
    // request; otherwise the next round would show the plane instead of the error pattern.
    config.decodedCacheMegabytes = 10;
    config.stallTimeoutSeconds = 1;
    SliceFetcher fetcher(config);
    const Vec a1 = {1, 0, 0}, a2 = {0, 1, 1};
    const std::vector<uint8_t> expected = Sample(30, 20, CornerOf(30, 20, {0, 0, 0}, a1, a2, 0), a1, a2, 0, 0);
    for (const Failure failure : {Failure::Status404, Failure::Status503, Failure::Stall, Failure::Drop,
                                  Failure::Truncate})
    {
        // One failing request is enough for most modes, while Truncate stays on for each block
        // request until Fail(None) below.
        server.Fail(failure, failure == Failure::Truncate ? -1 : 1);
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        const std::vector<uint8_t> failed = Fetch(fetcher, 30, 20, {0, 0, 0}, a1, a2);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(failed, ErrorPattern(30, 20)) << int(failure) << log.Text();
        // A truncated record arrives with a good HTTP answer and is found while parsing, so it is
        // reported in the log and not as a printed DVID error.
        if (failure == Failure::Truncate)
            EXPECT_NE(log.Text().find("DVID slice fetch failed: Block record of"), std::string::npos) << log.Text();
        else
            EXPECT_EQ(printed.rfind("DVID Error: DVID Error (", 0), 0u) << printed;
        // The server has to recover and let go of stalled requests before the same plane is
        // fetched again. That fetch gives the true voxels only if the failed one left no empty
        // blocks in the cache.
        server.Fail(Failure::None);
        server.ReleaseStalls();
        EXPECT_EQ(Fetch(fetcher, 30, 20, {0, 0, 0}, a1, a2), expected) << int(failure);
        // The good answer is cached now; forget it for the next failure.
        fetcher.GetCache()->EvictOlderThan(INT64_MAX);
    }
}

TEST(SliceFetcher, CallersBrokenLimitsAreRefused)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::DvidTestServer server;
    SliceFetcher fetcher(Config(server.Address()));
    std::vector<uint8_t> image(100, 9);
    // The dot product of these axes is 1, or about 0.89 at unit length, far outside the tolerance.
    // The recorder finds assertions by their condition's text, so rewording one in the fetcher
    // means changing it here.
    EXPECT_THROW(fetcher.FetchSlice(10, 10, {0, 0, 0}, {1, 0, 0}, {1, 0.5, 0}, image.data()), lowtis::LowtisErr);
    EXPECT_EQ(recorder->CountAssertions("dotprod > -0.0001 && dotprod < 0.0001"), 1u);
    EXPECT_THROW(fetcher.FetchSlice(10, 10, {0, 0}, {1, 0, 0}, {0, 1, 0}, image.data()), lowtis::LowtisErr);
    EXPECT_EQ(recorder->CountAssertions("centerloc.size() == 3"), 1u);
    EXPECT_THROW(fetcher.FetchSlice(10, 10, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, image.data(), 0, true),
                 lowtis::LowtisErr); // no centre square configured
    EXPECT_THROW(fetcher.FetchSlice(0, 10, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, image.data()), lowtis::LowtisErr);
    // None of the refused calls may touch the caller's buffer.
    EXPECT_EQ(image, std::vector<uint8_t>(100, 9));
    // Still usable.
    fetcher.FetchSlice(10, 10, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, image.data());
    EXPECT_EQ(image, Sample(10, 10, {-5, -5, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0));
}

TEST(SliceFetcher, ConcurrentRequestsShareCachesSafely)
{
    LvTest::Watchdog watchdog(std::chrono::seconds(120));
    LvTest::DvidTestServer server;
    lowtis::DVIDFetchConfig config = Config(server.Address());
    config.decodedCacheMegabytes = 1;
    config.cacheMegabytes = 1;
    config.centerCutSize = 8;
    SliceFetcher fetcher(config);
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 6; ++i)
                {
                    // The centres differ by less than the 40-pixel image, so threads overlap and
                    // compete for the same blocks.
                    const std::vector<int> center = {t * 10 - 20, i * 7 - 20, (t + i) % 5};
                    const Vec a1 = {1, 0, 0}, a2 = {0, 1, 0};
                    const std::vector<uint8_t> plain = Fetch(fetcher, 40, 40, center, a1, a2, i % 2);
                    if (plain != Sample(40, 40, CornerOf(40, 40, center, a1, a2, i % 2), a1, a2, i % 2, 0))
                        ++wrong[size_t(t)];
                    // At zoom 0 this also draws on level 1, so both levels are in use at once;
                    // only the plain planes are compared.
                    Fetch(fetcher, 40, 40, center, a1, a2, 0, 1, true);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
