// The point-pair similarity fit against numpy's (an independent SVD in double precision), and
// the inputs it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "testsupport.h"
#include "toolchain/components/transformationtool/similaritytransform.h"

namespace
{

// numpy's fit of the pairs (row-major text turned into a column-major matrix).
glm::mat4 Reference(const std::vector<PointPair>& pairs)
{
    LvTest::TempDir dir;
    const std::string input = (dir.Path() / "pairs.txt").string();
    {
        std::ofstream out(input);
        // Nine significant digits are enough to carry a float through text and back unchanged, so
        // numpy fits exactly the values the C++ code gets. The block around the stream closes and
        // flushes the file before the script opens it.
        out.precision(9);
        for (const PointPair& pair : pairs)
            out << pair.first.x << ' ' << pair.first.y << ' ' << pair.first.z << ' ' << pair.second.x << ' '
                << pair.second.y << ' ' << pair.second.z << '\n';
    }
    const std::string command = "/usr/bin/python3 " LUMIVOX_TOOLCHAIN_TESTS_DIR "/similarity_reference.py " + input;
    FILE* pipe = popen(command.c_str(), "r");
    // If the pipe can't be opened, this zero matrix is returned. A similarity has 1 in its last
    // entry, so the comparison then fails instead of passing by chance.
    glm::mat4 m(0.0f);
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr)
        return m;
    // The script prints rows while glm indexes by column first, hence m[c][r]. The fourth number
    // read, for example, goes to m[3][0], the x translation.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(std::fscanf(pipe, "%f", &m[c][r]), 1);
    // pclose waits for the script and returns its exit status, so a script that fails after
    // printing still fails the test.
    EXPECT_EQ(pclose(pipe), 0);
    return m;
}

struct FitCase
{
    const char* name;
    int count;
    // The standard deviation of the offset added to each coordinate of the second points. Zero
    // means exact pairs, which also turns on the distance check in the test, unless the case is
    // mirrored.
    float noise;
    // The true map: scale, rotation (axis, degrees), translation.
    float scale;
    glm::vec3 axis;
    float degrees;
    glm::vec3 shift;
    bool coplanar;
    // The second points are built from the first with x negated, so no proper rotation with a
    // positive scale can carry one set onto the other.
    bool mirrored;
};

// The same case and seed repeat the same pairs within a build, so a failing case can be run again.
std::vector<PointPair> Make(const FitCase& c, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> spread(-40.0f, 40.0f);
    // A normal distribution needs a positive deviation. The 1 only satisfies that for exact cases,
    // which never draw from it.
    std::normal_distribution<float> jitter(0.0f, c.noise > 0.0f ? c.noise : 1.0f);
    // The product applies from right to left: scale, then rotate, then shift. In the "scale two"
    // case the other two are identities and p simply maps to 2p.
    const glm::mat4 truth = glm::translate(glm::mat4(1.0f), c.shift) *
                            glm::rotate(glm::mat4(1.0f), glm::radians(c.degrees), glm::normalize(c.axis)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(c.scale));
    std::vector<PointPair> pairs;
    for (int i = 0; i < c.count; ++i)
    {
        glm::vec3 p(spread(random), spread(random), c.coplanar ? 12.0f : spread(random));
        // Only the input of the true map is mirrored; the pair keeps p itself. Mirroring both
        // would leave an ordinary fit.
        glm::vec3 source = c.mirrored ? glm::vec3(-p.x, p.y, p.z) : p;
        glm::vec3 q = glm::vec3(truth * glm::vec4(source, 1.0f));
        if (c.noise > 0.0f)
            q += glm::vec3(jitter(random), jitter(random), jitter(random));
        pairs.emplace_back(p, q);
    }
    return pairs;
}

TEST(SimilarityTransform, EqualsTheNumpyFitAndIsAlwaysAProperSimilarity)
{
    const FitCase cases[] = {
        {"four noisy pairs", 4, 0.5f, 1.3f, {1, 2, 3}, 40.0f, {5, -3, 7}, false, false},
        {"ninety-nine noisy pairs", 99, 0.8f, 0.7f, {0, 1, 0}, -120.0f, {-20, 4, 1}, false, false},
        {"pure translation", 6, 0.0f, 1.0f, {0, 0, 1}, 0.0f, {3, -2, 0.5f}, false, false},
        {"scale two", 5, 0.0f, 2.0f, {0, 0, 1}, 0.0f, {0, 0, 0}, false, false},
        {"coplanar picks", 8, 0.3f, 1.1f, {0, 0, 1}, 75.0f, {10, 0, -4}, true, false},
        {"coplanar exact picks", 4, 0.0f, 1.0f, {1, 1, 0}, 30.0f, {1, 2, 3}, true, false},
        {"mirrored data", 10, 0.0f, 1.0f, {0, 0, 1}, 20.0f, {0, 0, 0}, false, true},
    };
    // The seed rises with each case, from 7 for the first to 13 for the last.
    unsigned seed = 7;
    for (const FitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<PointPair> pairs = Make(c, seed++);
        ASSERT_TRUE(IsSimilarityFitPossible(pairs));
        const glm::mat4 fit = ComputeSimilarityTransform(pairs, true);
        const glm::mat4 reference = Reference(pairs);
        // The tolerance is relative for entries above 1 in size and absolute below: an entry of
        // -20 may differ by 0.002, one of 0.5 by 0.0001.
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(fit[col][row], reference[col][row], 1e-4f * std::max(1.0f, std::fabs(reference[col][row])))
                    << "entry " << row << "," << col;
        // A rotation times a positive scale: never a mirror.
        EXPECT_GT(glm::determinant(glm::mat3(fit)), 0.0f);
        // Both surface and project pairs carry first points onto second points.
        EXPECT_EQ(ComputeSimilarityTransform(pairs, false), fit);
        // Only exact, unmirrored pairs can be met point by point. Noise or mirroring leaves a
        // remainder even in the best fit.
        if (c.noise == 0.0f && !c.mirrored)
            for (const PointPair& pair : pairs)
            {
                const glm::vec3 moved = glm::vec3(fit * glm::vec4(pair.first, 1.0f));
                EXPECT_NEAR(glm::distance(moved, pair.second), 0.0f, 1e-3f);
            }
    }
}

TEST(SimilarityTransform, RefusesPairsThatDetermineNoSimilarity)
{
    // These four points neither coincide nor lie on one line. In the coinciding and collinear
    // cases the other side of the pairs uses them as they are, so the refusal must come from the
    // side named.
    const glm::vec3 a(1, 2, 3), b(4, 0, 1), c(-2, 5, 0), d(0, 0, 7);
    const glm::vec3 nan(std::nanf(""), 0.0f, 0.0f);
    const struct
    {
        const char* name;
        std::vector<PointPair> pairs;
    } cases[] = {
        {"no pairs", {}},
        {"two pairs", {{a, b}, {b, c}}},
        {"coinciding first points", {{a, a}, {a, b}, {a, c}, {a, d}}},
        {"coinciding second points", {{a, d}, {b, d}, {c, d}, {d, d}}},
        {"collinear first points", {{a, a}, {a * 2.0f, b}, {a * 3.0f, c}, {a * -1.0f, d}}},
        {"collinear second points", {{a, b}, {b, b * 2.0f}, {c, b * 3.0f}, {d, b * 4.0f}}},
        {"a non-number", {{a, b}, {b, c}, {c, nan}, {d, a}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsSimilarityFitPossible(c.pairs));
        // A refused fit returns exactly the identity, so a caller that skips the check moves
        // nothing.
        EXPECT_EQ(ComputeSimilarityTransform(c.pairs, true), glm::mat4(1.0f));
    }
}

} // namespace
