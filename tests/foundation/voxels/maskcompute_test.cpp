// The dense renderer's mask passes on a 64^3 mask: brushes, erase, clear, probes, relabel,
// dilation and count, in exclusive and overlapping mode, each read back and compared with a
// plain-loop model of the rules in docs/mask-programs.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "octreetesthelpers.h"
#include "testsupport.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"

namespace
{

// Sends the same mask edits to the renderer's compute passes and to a CPU model, then reads the
// mask texture back and compares the two voxel by voxel. An edit is only a request until
// RunMaskCompute runs, so the tests pair a request with one or more passes before they read.
// Within a test the edits build on one another, and both sides must receive them in the same
// order. The fixture tests run once in exclusive and once in overlapping mode, where a texel is an
// id or a set of id bits. The last tests use a bare renderer and look only at its state and its
// log.
constexpr int N = 64;

// The mask as the rules say it should be, one uint16 per voxel (x fastest).
struct MaskModel
{
    // Holds 64 x 64 x 64 = 262144 texels, all starting at 0, which means no id.
    std::vector<uint16_t> v = std::vector<uint16_t>(size_t(N) * N * N, 0);
    // Decides whether texels are read as ids or as bit sets. It must match the renderer's mode, so
    // SetUp sets both from the test parameter.
    bool overlap = false;

    // Voxel (1, 2, 3) is entry (3 * 64 + 2) * 64 + 1 = 12417. There is no range check, so callers
    // keep the coordinates within 0 to N - 1.
    uint16_t& At(int x, int y, int z) { return v[(size_t(z) * N + y) * N + x]; }

    // Model position of voxel (x, y, z): the volume is N units wide, centred on the origin.
    static glm::vec3 Position(int x, int y, int z) { return glm::vec3(x, y, z) + 0.5f - float(N) / 2.0f; }

    // Type 1 is the cube with half side radius; other types are handled as a sphere and ignore the
    // rotation. A point exactly on the surface counts as inside.
    static bool Inside(glm::vec3 p, glm::vec3 centre, float radius, int type, const glm::mat4& rotation)
    {
        const glm::vec3 d = p - centre;
        if (type == 1)
        {
            // Turning the offset instead of the cube lets the test compare plain axis distances.
            // The mat3 keeps only the rotation part of the matrix.
            const glm::vec3 r = glm::mat3(rotation) * d;
            return std::max(std::max(std::fabs(r.x), std::fabs(r.y)), std::fabs(r.z)) <= radius;
        }
        return d.x * d.x + d.y * d.y + d.z * d.z <= radius * radius;
    }

    // In overlapping mode id 3 becomes 1 << 2 = 4, and an id outside 1 to 16 becomes 0, so
    // painting or clearing with it changes nothing. In exclusive mode the id is stored as it is.
    uint16_t Encode(int id) const
    {
        return overlap ? (id >= 1 && id <= 16 ? uint16_t(1u << (id - 1)) : 0) : uint16_t(id);
    }

    // The callback gets the texel by reference and edits it in place. A pass that needs the old
    // neighbours must therefore copy the mask first, as Dilate does.
    template <class F> void ForEach(F f)
    {
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                    f(x, y, z, At(x, y, z));
    }

    void Paint(glm::vec3 c, float r, int type, const glm::mat4& rot, int id, bool erase, bool eraseCurrent)
    {
        const uint16_t e = Encode(id);
        ForEach(
            [&](int x, int y, int z, uint16_t& t)
            {
                if (!Inside(Position(x, y, z), c, r, type, rot))
                    return;
                // Erasing the current id in overlapping mode removes one bit: texel 20 (ids 3 and
                // 5) without id 5's 16 leaves 4. In exclusive mode only texels equal to the id go.
                // Without eraseCurrent the whole texel becomes 0, whatever id was passed.
                if (erase)
                    t = eraseCurrent ? (overlap ? uint16_t(t & ~e) : (t == e ? 0 : t)) : 0;
                else
                    t = overlap ? uint16_t(t | e) : e;
            });
    }

    void Clear(int id)
    {
        const uint16_t e = Encode(id);
        // The same rule as an erase of the current id, but applied to the whole mask without a
        // brush test.
        ForEach([&](int, int, int, uint16_t& t) { t = overlap ? uint16_t(t & ~e) : (t == e ? 0 : t); });
    }

    void Relabel(int from, int to)
    {
        ForEach(
            [&](int, int, int, uint16_t& t)
            {
                if (!overlap)
                {
                    // Exclusive texels hold the id itself, so the raw numbers are compared without
                    // encoding.
                    if (t == from)
                        t = uint16_t(to);
                    return;
                }
                const uint16_t f = Encode(from);
                // Moves one bit and keeps the others. Relabelling 3 into 7 turns 4 | 64 = 68 into
                // 64, so a voxel that already had the target keeps a single bit for it. A source
                // without a bit encodes to 0 and matches nothing.
                if (t & f)
                    t = uint16_t((t & ~f) | Encode(to));
            });
    }

    // The id with most voxels under the brush (lowest on ties), 0 when none.
    int Probe(glm::vec3 c, float r)
    {
        // The map iterates in ascending id order, which the tie rule below relies on.
        std::map<int, int> counts;
        ForEach(
            [&](int x, int y, int z, uint16_t& t)
            {
                // A probe tests a sphere even when the mask was painted with a cube.
                if (t == 0 || !Inside(Position(x, y, z), c, r, 0, glm::mat4(1.0f)))
                    return;
                // An overlapping texel adds one to the count of each id it holds, so the counts
                // may add up to more than the voxels under the brush.
                if (!overlap)
                    ++counts[t];
                else
                    for (int b = 0; b < 16; ++b)
                        if (t & (1 << b))
                            ++counts[b + 1];
            });
        int best = 0, bestCount = 0;
        // The strict comparison lets a later, higher id win only with more voxels, so the lowest
        // id keeps a tie.
        for (auto [id, count] : counts)
            if (count > bestCount)
                best = id, bestCount = count;
        return best;
    }

    // One growth step: an empty voxel whose data lies in [lo, hi] takes the first set face
    // neighbour in the order -x, +x, -y, +y, -z, +z.
    void Dilate(const std::vector<uint8_t>& data, float lo, float hi)
    {
        // Neighbours are read from this copy. Reading the mask being written would let a voxel
        // filled in this step feed the next one along the scan, and a single step could run down a
        // whole row.
        const std::vector<uint16_t> before = v;
        auto old = [&](int x, int y, int z) { return before[(size_t(z) * N + y) * N + x]; };
        ForEach(
            [&](int x, int y, int z, uint16_t& t)
            {
                // A voxel that holds anything is left as it is; growth never replaces or adds to
                // an id.
                if (old(x, y, z) != 0)
                    return;
                // Scales the byte to the 0 to 1 range in which an R8 texture is sampled, so lo and
                // hi are fractions too.
                const float value = float(data[(size_t(z) * N + y) * N + x]) / 255.0f;
                if (value < lo || value > hi)
                    return;
                const int p[3] = {x, y, z};
                // The axis loop outside and the sign loop inside give the order -x, +x, -y, +y,
                // -z, +z; swapping them would change which neighbour wins.
                for (int axis = 0; axis < 3; ++axis)
                    for (int s = -1; s <= 1; s += 2)
                    {
                        int n[3] = {p[0], p[1], p[2]};
                        n[axis] += s;
                        // Neighbours beyond the mask count as empty, and skipping them keeps the
                        // index within the copy.
                        if (n[axis] < 0 || n[axis] >= N)
                            continue;
                        // Copies the neighbour's whole texel, so in overlapping mode all of its
                        // bits spread together.
                        if (uint16_t id = old(n[0], n[1], n[2]))
                        {
                            t = id;
                            return;
                        }
                    }
            });
    }
};

// The bool parameter is the mode: true for overlapping masks, false for exclusive ones.
class MaskComputeTest : public OctreeTest::OctreeGLTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so this one has to stop
        // by itself before it touches the renderer.
        if (IsSkipped())
            return;
        // These variables are shared by the whole process, so a value left by an earlier test
        // would otherwise change the passes here.
        ConfigManager::m_variables.SetBoolVariable("eraseCurrentMask", false);
        ConfigManager::m_variables.SetBoolVariable("dilateCurrentMask", false);
        ConfigManager::m_variables.SetIntVariable("dilateDirLock", 0);
        renderer.Init(10, 10);
        renderer.SetVolumeExtent(glm::vec3(float(N)));
        renderer.SetMaskSize(glm::ivec3(N));
        renderer.SetOverlappingMasks(GetParam());
        model.overlap = GetParam();
        renderer.SetMaskEnabled(true);
        renderer.RunMaskCompute(); // allocates the mask; edits take effect from the next pass
    }

    std::vector<uint16_t> ReadMask()
    {
        const VoxelGrid grid = renderer.GetMaskGrid();
        EXPECT_EQ(grid.GetSize(), glm::ivec3(N));
        return OctreeTest::ReadMaskTexels(grid);
    }

    // Counts all differing voxels but reports the first. Its coordinates follow from the index:
    // 12417 is x = 12417 % 64 = 1, y = 12417 / 64 % 64 = 2, z = 12417 / 4096 = 3.
    void ExpectModel(const char* step)
    {
        const std::vector<uint16_t> gpu = ReadMask();
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < gpu.size(); ++i)
            if (gpu[i] != model.v[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << step << ": first at voxel " << first << " gpu " << (differing ? gpu[first] : 0)
                                 << " model " << (differing ? model.v[first] : 0);
    }

    // Guards against voxel centres on a brush's surface, where float rounding may differ.
    static void ExpectClearOfSurface(glm::vec3 c, float r, int type, const glm::mat4& rot)
    {
        float nearest = 1e9f;
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                {
                    const glm::vec3 d = MaskModel::Position(x, y, z) - c;
                    if (type == 1)
                    {
                        const glm::vec3 q = glm::mat3(rot) * d;
                        // For a cube the distance to the surface is measured as Inside tests it:
                        // the largest axis distance in the cube's own axes against the radius.
                        nearest = std::min(nearest,
                                           std::fabs(std::max({std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)}) - r));
                    }
                    else
                    {
                        nearest = std::min(nearest, std::fabs(std::sqrt(glm::dot(d, d)) - r));
                    }
                }
        // The margin is in model units, where a voxel is one unit wide. A failed ASSERT leaves
        // only this function, so the test is marked as failed but the calling Paint carries on.
        ASSERT_GT(nearest, 2e-4f);
    }

    // Applies one stroke to both sides and returns with the pass already run, so ExpectModel may
    // follow at once. The current id and eraseCurrentMask keep the values of the last stroke.
    void Paint(glm::vec3 c, float r, int type, int id, bool erase = false, bool eraseCurrent = false)
    {
        const glm::mat4 rot = type == 1 ? cubeRotation : glm::mat4(1.0f);
        ExpectClearOfSurface(c, r, type, rot);
        glm::mat4 rotation = rot;
        renderer.SetCubeRotation(rotation);
        // Both sides get the plain id and encode it themselves, so the comparison covers the
        // renderer's encoding as well.
        renderer.SetCurrentMaskID(uint16_t(id));
        ConfigManager::m_variables.SetBoolVariable("eraseCurrentMask", eraseCurrent);
        renderer.PaintMask(c, r, erase, type);
        EXPECT_TRUE(renderer.IsMaskComputePending());
        renderer.RunMaskCompute();
        EXPECT_FALSE(renderer.IsMaskComputePending());
        model.Paint(c, r, type, rot, id, erase, eraseCurrent);
    }

    DenseVoxelRenderer renderer;
    MaskModel model;
    // A turn of 0.5 radians; glm::rotate normalises the axis, so its length need not be exactly 1.
    const glm::mat4 cubeRotation = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.3f, 0.4f, 0.866f));
    const glm::vec3 sphereCentre = glm::vec3(3.3f, -2.1f, 5.7f);
    // This centre is about 13.5 from sphereCentre, less than 10.4 + 8.32, so the two brushes used
    // below overlap and the tests get voxels painted with both ids.
    const glm::vec3 cubeCentre = glm::vec3(-6.2f, 4.45f, -1.3f);
};

TEST_P(MaskComputeTest, EveryComputeProgramBuilds)
{
    for (SB::Shader* program : {renderer.GetCarveProgram(), renderer.GetMaskProgram(), renderer.GetCountProgram(),
                                renderer.GetHistogramProgram(), renderer.GetColocalProgram(),
                                renderer.GetIntenVsDisProgram(), renderer.GetMaskOctreeProgram()})
    {
        // Ends the test on a null program, because the next line dereferences it.
        ASSERT_NE(program, nullptr);
        EXPECT_NE(program->GetProgram(), SB::Shader::NO_PROGRAM) << program->GetLabel();
    }
}

TEST_P(MaskComputeTest, BrushesEraseAndClearMatchTheRules)
{
    Paint(sphereCentre, 10.4f, 0, 3);
    ExpectModel("sphere");
    // Where the brushes overlap, exclusive mode replaces 3 by 5, while overlapping mode keeps both
    // as 4 | 16 = 20.
    Paint(cubeCentre, 8.32f, 1, 5);
    ExpectModel("rotated cube over the sphere");
    // This ball reaches into both shapes, so voxels that hold only id 3 must survive the erase.
    Paint(glm::vec3(-1.7f, 0.3f, 2.2f), 4.6f, 0, 5, true, true);
    ExpectModel("erase of the current id only");
    // The id 3 passed here plays no part, because with eraseCurrent false the erase empties the
    // whole texel.
    Paint(glm::vec3(8.1f, -5.3f, 9.9f), 3.7f, 0, 3, true, false);
    ExpectModel("erase of every id");
    renderer.ClearMaskID(5);
    renderer.RunMaskCompute();
    model.Clear(5);
    ExpectModel("clear of id 5");
}

TEST_P(MaskComputeTest, ProbesFindTheDominantIdAndRelabelOrDelete)
{
    Paint(sphereCentre, 10.4f, 0, 3);
    Paint(cubeCentre, 8.32f, 1, 7);
    const glm::vec3 nearSphere = sphereCentre + glm::vec3(1.1f, 0.2f, 0.3f);
    // The probe of radius 3.2 around this point stays inside the cube. The point is about 13.69
    // from sphereCentre, so the probe comes no closer than 10.49 and just misses the sphere of
    // radius 10.4: only id 7 lies under it.
    const glm::vec3 nearCube = cubeCentre - glm::vec3(0.4f, 0.3f, 0.1f);

    // Plain probe: one pass, the id under the brush.
    renderer.ProbeMask(nearSphere, 3.2f, 0);
    EXPECT_FALSE(renderer.IsMaskComputePending()) << "a probe is not an edit";
    renderer.RunMaskCompute();
    EXPECT_EQ(renderer.GetProbeSourceID(), model.Probe(nearSphere, 3.2f));
    // The literal also catches a case in which renderer and model agree on a wrong id.
    EXPECT_EQ(renderer.GetProbeSourceID(), 3);
    ExpectModel("a plain probe changes nothing");

    // Target probe: the first pass finds the target, the second relabels source into it.
    renderer.ProbeMask(nearCube, 3.2f, 1);
    renderer.RunMaskCompute();
    // The pair holds the target in x and the source in y. The source 3 comes from the plain probe
    // before, so the order of the two probes matters.
    EXPECT_EQ(renderer.GetMaskIDPair(), glm::ivec2(7, 3));
    EXPECT_TRUE(renderer.IsProbePending());
    renderer.RunMaskCompute();
    EXPECT_FALSE(renderer.IsProbePending());
    model.Relabel(3, 7);
    ExpectModel("relabel 3 into 7");

    // A plain probe afterwards must not relabel again although both ids are still set.
    Paint(glm::vec3(-3.1f, -12.2f, 7.3f), 3.31f, 0, 3);
    // The stroke just painted puts id 3 back into the mask, so a repeated relabel of 3 into 7
    // would show up in the comparison.
    renderer.ProbeMask(nearSphere, 3.2f, 0);
    renderer.RunMaskCompute();
    ExpectModel("plain probe after a relabel");

    // Delete probe: finds the dominant id, the next pass clears it.
    renderer.ProbeMask(nearCube, 3.2f, 2);
    renderer.RunMaskCompute();
    // After the first pass the id to delete stands in x, where a target probe puts its target; the
    // mask changes only in the second pass.
    EXPECT_EQ(renderer.GetMaskIDPair().x, 7);
    renderer.RunMaskCompute();
    model.Clear(7);
    ExpectModel("delete probe");

    // Nothing under the brush: the probe ends without a change.
    renderer.ProbeMask(glm::vec3(28.1f, 28.2f, 28.3f), 2.1f, 1);
    // One pass is enough here: with no id found there is no second step to wait for.
    renderer.RunMaskCompute();
    EXPECT_FALSE(renderer.IsProbePending());
    ExpectModel("empty target probe");

    // An explicit relabel pair; from 0 is no request.
    renderer.SetRelabelPair(0, 4);
    EXPECT_FALSE(renderer.IsMaskComputePending());
    // After the delete, the id 3 voxels left are those of the small ball painted after the first
    // relabel, so the pair has something to change.
    renderer.SetRelabelPair(3, 4);
    renderer.RunMaskCompute();
    model.Relabel(3, 4);
    ExpectModel("relabel pair");
}

TEST_P(MaskComputeTest, DilationGrowsWithinThresholdsOneStateAFrameAndCounts)
{
    // A pattern that changes along each axis and wraps at 256, so that values on both sides of the
    // thresholds are spread through the volume.
    std::vector<uint8_t> data(size_t(N) * N * N);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                data[(size_t(z) * N + y) * N + x] = uint8_t((x * 7 + y * 13 + z * 29) % 256);
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(N));
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            std::memcpy(raster.GetScanLinePtr(y, z), &data[(size_t(z) * N + y) * N], N);
    VoxelGrid dataGrid;
    dataGrid.Create();
    dataGrid.Upload(raster);

    Paint(sphereCentre, 10.4f, 0, 3);
    Paint(cubeCentre, 8.32f, 1, 6);
    DilationBlock block;
    block.max[0] = block.max[1] = block.max[2] = 1.0f;
    // The block refers to the data by texture id, so dataGrid stays in scope for the rest of the
    // test. The model looks data up at the mask voxel's own index, so the two grids must line up
    // voxel for voxel.
    block.texture = dataGrid.GetTextureId();
    renderer.SetDilationBlocks({block});
    // The limits lie halfway between byte values: 61 to 200 pass, 60 and 201 do not, and no value
    // sits on a limit where rounding could decide.
    const float lo = 60.5f / 255.0f, hi = 200.5f / 255.0f;

    renderer.StartDilation(0, glm::vec2(lo, hi));
    renderer.RunMaskCompute();
    EXPECT_EQ(renderer.GetDilationState(), 0) << "without allowDilation the dilation stops";

    renderer.SetAllowDilation(true);
    // The refused start above ended in state 0, so allowing dilation is not enough and it has to
    // be started again.
    renderer.StartDilation(0, glm::vec2(lo, hi));
    // A full cycle takes three passes, and the state is read after each one. The mask is compared
    // only at the end, when the cycle as a whole has made one growth step.
    for (int expected : {2, 3, 1})
    {
        renderer.RunMaskCompute();
        EXPECT_EQ(renderer.GetDilationState(), expected);
    }
    model.Dilate(data, lo, hi);
    ExpectModel("one growth step");

    // The cycle ended with a count: entry k is the number of texels of value k.
    std::map<int, uint32_t> expected;
    // Counts go by texel value, not by id: in overlapping mode a voxel with ids 3 and 6 is counted
    // once, under 4 | 32 = 36.
    for (uint16_t t : model.v)
        ++expected[t];
    const std::vector<uint32_t>& counts = renderer.GetMaskIdCounts();
    // One entry for each possible uint16 value. The size has to be right before the loop below
    // indexes the counts.
    ASSERT_EQ(counts.size(), 65536u);
    uint32_t total = 0;
    for (size_t k = 0; k < counts.size(); ++k)
    {
        total += counts[k];
        // Looks the key up with count first, because operator[] alone would insert an entry for
        // each value that is missing.
        EXPECT_EQ(counts[k], expected.count(int(k)) ? expected[int(k)] : 0u) << "id " << k;
    }
    // Empty voxels are counted under 0, so the entries add up to all 262144 texels.
    EXPECT_EQ(total, uint32_t(N * N * N));

    // A limit taken from an id without voxels (0) stops every growth.
    renderer.SetDilationCountLimit(9);
    const std::vector<uint16_t> before = ReadMask();
    // Three passes make a full cycle, as above, so a growth step that ignored the limit would have
    // had time to change the mask.
    for (int i = 0; i < 3; ++i)
        renderer.RunMaskCompute();
    EXPECT_EQ(ReadMask(), before);
    renderer.StopDilation();
    EXPECT_EQ(renderer.GetDilationState(), 0);
}

TEST_P(MaskComputeTest, QueuedOperationsPaintAndKeepTheUsersIds)
{
    renderer.SetCurrentMaskID(2);
    // GetCurrentMaskID returns the encoded value, so the later check compares with what it
    // returned here and not with the plain id.
    const uint16_t userId = renderer.GetCurrentMaskID();
    MaskOperation paint;
    paint.position[0] = sphereCentre.x;
    paint.position[1] = sphereCentre.y;
    paint.position[2] = sphereCentre.z;
    paint.radius = 10.4f;
    // The low 8 bits carry the id, here 9. The erase operation below differs in its flags by 1 <<
    // 9.
    paint.flags = 9 | (1 << 12);
    paint.rotation[15] = 0.0f; // sphere
    renderer.QueueMaskOperation(paint);
    // Copied from the paint, so centre and rotation stay the same and the smaller ball hollows out
    // the larger one. The result depends on the order: an erase run before the paint would leave a
    // full ball.
    MaskOperation erase = paint;
    erase.radius = 4.6f;
    erase.flags = 9 | (1 << 9) | (1 << 12);
    renderer.QueueMaskOperation(erase);
    EXPECT_TRUE(renderer.HasQueuedMaskOperations());
    // Runs both operations to the end without a call to RunMaskCompute from the test.
    renderer.ProcessMaskOperationQueue();
    EXPECT_FALSE(renderer.HasQueuedMaskOperations());
    EXPECT_EQ(renderer.GetCurrentMaskID(), userId);
    model.Paint(sphereCentre, 10.4f, 0, glm::mat4(1.0f), 9, false, false);
    model.Paint(sphereCentre, 4.6f, 0, glm::mat4(1.0f), 9, true, false);
    ExpectModel("queued paint and erase");
}

// Brushes at the mask's corners and faces, reaching out of it, missing it or larger than it,
// also with the mask covering a region of the volume only: the voxels painted, and a plain
// probe at the brush, are what the rules give for every voxel of the mask.
TEST_P(MaskComputeTest, BrushesAtTheMasksEdgesMatchTheRules)
{
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(0.2f, -0.9f, 0.4f)));
    const struct
    {
        const char* name;
        glm::vec3 centre;
        float radius;
        int type;
        // The corners are fractions of the volume. The region (0.25, 0.5, 0) to (0.75, 1, 0.5)
        // covers x from -16 to 16, y from 0 to 32 and z from -32 to 0, so the sphere at (-16.3,
        // 0.2, -0.3) sits on one of its corners.
        glm::vec3 roiLow, roiHigh;
    } cases[] = {
        {"sphere over a corner", {-31.2f, -30.7f, 31.6f}, 6.3f, 0, glm::vec3(0.0f), glm::vec3(1.0f)},
        {"turned cube over an edge", {30.9f, 0.4f, -29.8f}, 5.12f, 1, glm::vec3(0.0f), glm::vec3(1.0f)},
        {"sphere from outside a face", {35.3f, 10.2f, 3.1f}, 4.75f, 0, glm::vec3(0.0f), glm::vec3(1.0f)},
        {"sphere missing the mask", {50.2f, 0.3f, 0.1f}, 5.3f, 0, glm::vec3(0.0f), glm::vec3(1.0f)},
        {"sphere larger than the mask", {0.3f, 0.2f, 0.1f}, 60.3f, 0, glm::vec3(0.0f), glm::vec3(1.0f)},
        {"sphere over a region's corner", {-16.3f, 0.2f, -0.3f}, 3.85f, 0, {0.25f, 0.5f, 0.0f}, {0.75f, 1.0f, 0.5f}},
        {"turned cube in a region", {2.1f, 9.7f, -19.9f}, 3.95f, 1, {0.25f, 0.5f, 0.0f}, {0.75f, 1.0f, 0.5f}},
    };
    const int id = 6;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool whole = c.roiLow == glm::vec3(0.0f) && c.roiHigh == glm::vec3(1.0f);
        renderer.SetMaskRoiTransform(c.roiLow, c.roiHigh, whole);
        // Empties the mask so that the cases do not build on each other; expected is likewise made
        // anew for each case.
        renderer.ResetMask(false);
        const glm::mat4 rotation = c.type == 1 ? turned : glm::mat4(1.0f);
        // Model position of a voxel: through the region into the volume, N units wide.
        const auto position = [&](int x, int y, int z)
        {
            const glm::vec3 q = (glm::vec3(x, y, z) + 0.5f) / float(N);
            // For a region from 0.25 to 0.75, voxel 0 lies at (0.25 + 0.5 / 64 * 0.5 - 0.5) * 64 =
            // -15.75 and the centres are half a unit apart. For the whole volume this gives the
            // same positions as MaskModel::Position.
            return (c.roiLow + q * (c.roiHigh - c.roiLow) - 0.5f) * float(N);
        };
        std::vector<uint16_t> expected(size_t(N) * N * N, 0);
        bool probed = false;
        float nearest = 1e9f;
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                {
                    const glm::vec3 p = position(x, y, z);
                    const glm::vec3 d = glm::mat3(rotation) * (p - c.centre);
                    const float extent = c.type == 1 ? std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)})
                                                     : glm::length(d);
                    nearest = std::min(nearest, std::fabs(extent - c.radius));
                    if (MaskModel::Inside(p, c.centre, c.radius, c.type, rotation))
                    {
                        expected[(size_t(z) * N + y) * N + x] = model.Encode(id);
                        // The probe is a sphere even when the brush is a cube, so it needs its own
                        // distance test. Testing only voxels inside the brush loses none, because
                        // a ball of that radius fits inside the cube.
                        probed = probed || glm::distance(p, c.centre) <= c.radius;
                    }
                }
        // Here the ASSERT stands in the test body, so a badly placed brush ends the test before
        // anything is painted.
        ASSERT_GT(nearest, 2e-4f) << "a voxel centre lies on the brush's surface";
        glm::mat4 cube = rotation;
        renderer.SetCubeRotation(cube);
        renderer.SetCurrentMaskID(uint16_t(id));
        renderer.PaintMask(c.centre, c.radius, false, c.type);
        renderer.RunMaskCompute();
        const std::vector<uint16_t> gpu = ReadMask();
        // std::mismatch reads as many entries from expected as gpu has, so both must hold N x N x
        // N texels.
        const auto differs = std::mismatch(gpu.begin(), gpu.end(), expected.begin());
        EXPECT_TRUE(differs.first == gpu.end())
            << "first difference at voxel " << (differs.first - gpu.begin()) << ": gpu "
            << (differs.first == gpu.end() ? 0 : *differs.first) << ", rules "
            << (differs.first == gpu.end() ? 0 : *differs.second);
        renderer.ProbeMask(c.centre, c.radius, 0);
        renderer.RunMaskCompute();
        // The sphere that misses the mask must give 0, and not the 6 that the case before it
        // found.
        EXPECT_EQ(renderer.GetProbeSourceID(), probed ? id : 0);
    }
}

// The names end up in the test names, so a failure shows which mode it belongs to.
INSTANTIATE_TEST_SUITE_P(Modes, MaskComputeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Overlapping" : "Exclusive"; });

TEST(MaskIdEncodingTest, OverlappingIdsAreBitsAndIdsWithoutABitAreRefused)
{
    DenseVoxelRenderer renderer;
    renderer.SetOverlappingMasks(true);
    renderer.SetCurrentMaskID(3);
    // Id 3 is stored as its bit, 1 << 2 = 4.
    EXPECT_EQ(renderer.GetCurrentMaskID(), 4);
    renderer.SetCurrentMaskID(17);
    EXPECT_EQ(renderer.GetCurrentMaskID(), 4) << "an id without a bit keeps the previous id";
    renderer.SetOverlappingMasks(false);
    EXPECT_EQ(renderer.GetCurrentMaskID(), 4) << "switching the mode does not re-encode";
    // In exclusive mode the same id 17 is accepted, since it needs no bit of its own.
    renderer.SetCurrentMaskID(17);
    EXPECT_EQ(renderer.GetCurrentMaskID(), 17);

    renderer.SetMaskSize(glm::ivec3(130, 65, 3));
    // Each side is rounded up to a multiple of 4: 130 to 132, 65 to 68 and 3 to 4.
    EXPECT_EQ(renderer.GetMaskSize(), glm::ivec3(132, 68, 4));
}

TEST(MaskIdEncodingTest, IdsThatDoNotFitAreLogged)
{
    // Declared first, so that it is already capturing when the calls below write their messages.
    LvTest::ScopedLogCapture log;
    DenseVoxelRenderer renderer;
    renderer.SetOverlappingMasks(true);
    renderer.SetCurrentMaskID(17);
    MaskOperation operation;
    // The largest id that 8 bits can hold is 255.
    operation.flags = 300;
    renderer.QueueMaskOperation(operation);
    EXPECT_TRUE(renderer.HasQueuedMaskOperations()) << "the wire layout is kept: the operation is queued";
    const std::string text = log.Text();
    EXPECT_NE(text.find("Mask id 17 has no bit"), std::string::npos) << text;
    EXPECT_NE(text.find("id 300 does not fit in 8 bits"), std::string::npos) << text;
}

TEST(MaskIdEncodingTest, BlocksOutsideTheBrushBoxAreSkipped)
{
    DenseVoxelRenderer renderer;
    renderer.PaintMask(glm::vec3(0.0f), 10.0f, false, 0);
    // The pairs are the low and high corners of a block. The box reaches further than the radius
    // of 10: a block starting at x = 14.1 is still kept, and one starting at 14.2 is skipped.
    const glm::vec3 far[2] = {glm::vec3(14.2f, 0.0f, 0.0f), glm::vec3(20.0f, 5.0f, 5.0f)};
    const glm::vec3 near[2] = {glm::vec3(14.1f, 0.0f, 0.0f), glm::vec3(20.0f, 5.0f, 5.0f)};
    EXPECT_TRUE(renderer.IsBlockOutsideBrush(far));
    EXPECT_FALSE(renderer.IsBlockOutsideBrush(near));
    renderer.SetApplyToAllBlocks(true);
    // Applying to all blocks overrides the box test, so even the distant block takes part.
    EXPECT_FALSE(renderer.IsBlockOutsideBrush(far));
    renderer.SetProbeComplete(true);
    // A complete probe goes before both other rules: the near block is skipped although applying
    // to all blocks is still on.
    EXPECT_TRUE(renderer.IsBlockOutsideBrush(near));
}

// A cube brush turned so that a corner points along +x reaches radius x sqrt 3 along x: a block
// that only the corner touches is painted; one beyond the corner is skipped.
TEST(MaskIdEncodingTest, BlocksUnderATurnedCubesCornerAreNotSkipped)
{
    DenseVoxelRenderer renderer;
    const glm::vec3 diagonal = glm::normalize(glm::vec3(1.0f));
    // Turns +x onto the diagonal: the angle is acos(1 / sqrt 3), about 54.7 degrees, around the
    // axis perpendicular to both.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), std::acos(diagonal.x),
                                       glm::normalize(glm::cross(glm::vec3(1, 0, 0), diagonal)));
    // The brush tests the turn x d: +x of the model goes onto the cube's diagonal, so the model
    // point (17, 0, 0) lies inside the cube of half side 10 (its corner is at 17.32).
    const glm::vec3 turned = glm::mat3(turn) * glm::vec3(17.0f, 0.0f, 0.0f);
    // Checks the geometry itself before the renderer is asked: 17 / sqrt 3 is about 9.81 on each
    // axis, within the half side of 10.
    ASSERT_LE(std::max({std::fabs(turned.x), std::fabs(turned.y), std::fabs(turned.z)}), 10.0f);
    glm::mat4 rotation = turn;
    renderer.SetCubeRotation(rotation);
    renderer.PaintMask(glm::vec3(0.0f), 10.0f, false, 1);
    // The corner reaches 17.32, so a block starting at 16.5 is touched and one starting at 17.5 is
    // not. The reach of the unturned brush in the test above, below 14.2, would wrongly skip the
    // first.
    const glm::vec3 underCorner[2] = {glm::vec3(16.5f, -1.0f, -1.0f), glm::vec3(20.0f, 1.0f, 1.0f)};
    const glm::vec3 beyondCorner[2] = {glm::vec3(17.5f, -1.0f, -1.0f), glm::vec3(20.0f, 1.0f, 1.0f)};
    EXPECT_FALSE(renderer.IsBlockOutsideBrush(underCorner));
    EXPECT_TRUE(renderer.IsBlockOutsideBrush(beyondCorner));
}

} // namespace
