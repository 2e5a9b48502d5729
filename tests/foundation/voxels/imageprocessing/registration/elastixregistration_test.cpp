// Image registration through ITK and the elastix program on tiny TIFF volumes written by
// tifffile: a reference and copies moved by known shifts. The outputs are read back and
// measured by numpy (registration_data.py): sample type and range, the shift left against the
// reference and the correlation with it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace
{

using namespace LvTest;

// Returns what the command wrote to standard output. A non-zero exit status fails the test but
// doesn't stop it, so the caller still gets the text.
std::string RunCommand(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        // The pipe is read to its end before pclose, since a child with much to print would
        // otherwise block or be cut off.
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
            output += buffer;
        if (pclose(pipe) != 0)
            ADD_FAILURE() << command << " failed: " << output;
    }
    return output;
}

// Fields stand in the order the script prints them. If nothing can be read, dtype stays empty and
// max and correlation stay 0, which the expectations on them reject.
struct Measured
{
    std::string dtype;
    long min = 0, max = 0;
    double shift[3] = {0, 0, 0};
    double correlation = 0;
};

Measured Check(const std::filesystem::path& reference, const std::filesystem::path& output)
{
    // The single quotes keep a path with spaces as one shell argument.
    std::istringstream in(RunCommand(std::string("/usr/bin/python3 ") + REGISTRATION_DATA_SCRIPT + " check '" +
                              reference.string() + "' '" + output.string() + "'"));
    Measured m;
    in >> m.dtype >> m.min >> m.max >> m.shift[0] >> m.shift[1] >> m.shift[2] >> m.correlation;
    return m;
}

// GoogleTest builds a new fixture object for each test, so no test sees volumes made by another.
class RegistrationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR); }

    // reference.tif and moving<i>.tif in the temp folder.
    void Make(const std::string& kind, const std::vector<std::string>& shifts)
    {
        std::string command = std::string("/usr/bin/python3 ") + REGISTRATION_DATA_SCRIPT + " make '" +
                              m_dir.Path().string() + "' " + kind;
        // The shifts go to the shell unquoted, so one shift must hold no spaces: "1,2,-2" is a
        // single argument and yields moving0.tif.
        for (const std::string& s : shifts)
            command += " " + s;
        RunCommand(command);
    }
    std::string In(const std::string& name) const { return (m_dir / name).string(); }

    // Polls until the run reaches 1 (at most two minutes); returns the distinct values seen.
    static std::vector<float> Wait(const ElastixRegistration& registration)
    {
        // Seeding the list with a first reading keeps seen.back() valid from the start. On a
        // timeout the last value stays below 1, so callers that check back() fail instead of
        // hanging.
        std::vector<float> seen{registration.GetProgress()};
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (seen.back() < 1.0f && std::chrono::steady_clock::now() < end)
        {
            // The pause must stay much shorter than a registration step, or an intermediate
            // progress value could be missed.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const float p = registration.GetProgress();
            if (p != seen.back())
                seen.push_back(p);
        }
        return seen;
    }

    // The folder outlives registrations declared in a test body, as locals are destroyed before
    // the fixture's members.
    TempDir m_dir;
};

TEST_F(RegistrationTest, ShiftedSeriesAreAlignedAndWrittenAsFullRangeUnsigned16Bit)
{
    // One signed and one unsigned sample type, as both must end as unsigned 16 bit.
    for (const std::string kind : {"int16", "uint8"})
    {
        SCOPED_TRACE(kind);
        Make(kind, {"1,2,-2"});
        ElastixRegistration registration;
        EXPECT_EQ(registration.GetProgress(), 0.0f);
        // The first series added is the reference; later ones are aligned to it.
        ASSERT_TRUE(registration.AddImageSeries({In("reference.tif")}));
        ASSERT_TRUE(registration.AddImageSeries({In("moving0.tif")}));
        const std::vector<std::string> targets = {In("registered_0.tif"), In("registered_1.tif")};
        ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
        const std::vector<float> seen = Wait(registration);
        ASSERT_EQ(seen.back(), 1.0f);
        EXPECT_FALSE(registration.HasFailed());
        // With one moving series there is one step between start and end: 0.1 once the reference
        // is written, then 1.
        for (float p : seen)
            EXPECT_TRUE(p == 0.0f || std::fabs(p - 0.1f) < 1e-6f || p == 1.0f) << p;

        const Measured reference = Check(In("reference.tif"), targets[0]);
        EXPECT_EQ(reference.dtype, "uint16");
        EXPECT_EQ(reference.min, 0);
        EXPECT_EQ(reference.max, 65535);
        // The samples are stretched to 0..65535, so the output is compared by correlation rather
        // than by equal values.
        EXPECT_GT(reference.correlation, 0.9999);
        const Measured moved = Check(In("reference.tif"), targets[1]);
        EXPECT_EQ(moved.dtype, "uint16");
        EXPECT_EQ(moved.min, 0);
        EXPECT_EQ(moved.max, 65535);
        // The copy was moved by 1, 2 and -2, so an output that was merely copied would break this
        // limit on every axis.
        for (double s : moved.shift)
            EXPECT_LT(std::fabs(s), 0.5);
        EXPECT_GT(moved.correlation, 0.95);

        // A second run of the same object writes the same reference (a signed reference is
        // not shifted twice) and an equally aligned volume.
        const std::string first = ReadWholeFile(targets[0]);
        ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
        // Wait returns at the first 1 it reads, so this relies on the second call having reset the
        // progress left by the first run before it returns.
        ASSERT_EQ(Wait(registration).back(), 1.0f);
        // The reference must match byte for byte, while the moved volume is held just to the
        // correlation limit.
        EXPECT_EQ(ReadWholeFile(targets[0]), first);
        EXPECT_GT(Check(In("reference.tif"), targets[1]).correlation, 0.95);
    }
}

TEST_F(RegistrationTest, ThreeSeriesAdvanceInEqualStepsFromTheReference)
{
    Make("uint8", {"0,1,0", "1,0,-1"});
    ElastixRegistration registration;
    for (const char* name : {"reference.tif", "moving0.tif", "moving1.tif"})
        ASSERT_TRUE(registration.AddImageSeries({In(name)}));
    ASSERT_TRUE(registration.WriteRegisteredFiles({In("r0.tif"), In("r1.tif"), In("r2.tif")}));
    const std::vector<float> seen = Wait(registration);
    // The reference takes 0.1 and the two moving series share the remaining 0.9: 0.1 + 0.45 =
    // 0.55, then 0.55 + 0.45 = 1.
    const std::vector<float> steps = {0.0f, 0.1f, 0.55f, 1.0f};
    // Every step is seen (the first poll may come after the reference is written).
    std::vector<float> expected(steps.begin() + (seen.front() == 0.0f ? 0 : 1), steps.end());
    // If the first poll already read 0.1, the expected list is 0.1, 0.55, 1. The sizes are
    // asserted first because the loop indexes both lists.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 1e-6f);
    for (const char* name : {"r1.tif", "r2.tif"})
        EXPECT_GT(Check(In("reference.tif"), m_dir / name).correlation, 0.95) << name;
}

TEST_F(RegistrationTest, RefusalsAndFailuresAreReportedAndEndTheRun)
{
    Make("uint8", {"0,0,1"});
    ScopedLogCapture log;
    {
        // A missing file: refused, logged with its name.
        ElastixRegistration registration;
        EXPECT_FALSE(registration.AddImageSeries({In("absent.tif")}));
        EXPECT_NE(log.Text().find("absent.tif"), std::string::npos);
        EXPECT_FALSE(registration.AddImageSeries({}));
        // Neither refused call may take up a slot, or the counts further down would be off.
        EXPECT_EQ(registration.GetImageCount(), 0u);

        // One series: the run ends at once and writes nothing.
        ASSERT_TRUE(registration.AddImageSeries({In("reference.tif")}));
        // A single series is accepted and returns true although there is nothing to align it to.
        ASSERT_TRUE(registration.WriteRegisteredFiles({In("only.tif")}));
        EXPECT_EQ(Wait(registration).back(), 1.0f);
        EXPECT_FALSE(std::filesystem::exists(In("only.tif")));

        // A fifth series is refused; a path count that differs queues nothing.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(registration.AddImageSeries({In("reference.tif")}));
        // Three more make four, the limit; adding the same file repeatedly is allowed. Clearing
        // the log ensures the message found below comes from the fifth call.
        log.Clear();
        EXPECT_FALSE(registration.AddImageSeries({In("reference.tif")}));
        EXPECT_NE(log.Text().find("Cannot register more than four images."), std::string::npos);
        EXPECT_EQ(registration.GetImageCount(), 4u);
        EXPECT_FALSE(registration.WriteRegisteredFiles({In("a.tif"), In("b.tif")}));
        EXPECT_NE(log.Text().find("Number of target paths given for registration must match number of images for "
                                  "registration."),
                  std::string::npos);
        // The 1 is left from the single-series run: a refused call must not reset the progress, or
        // a poller would wait for a run that never started.
        EXPECT_EQ(registration.GetProgress(), 1.0f);
    }
    {
        // An unwritable target: the run ends at 1, failed, and the log names the path.
        ElastixRegistration registration;
        ASSERT_TRUE(registration.AddImageSeries({In("reference.tif")}));
        ASSERT_TRUE(registration.AddImageSeries({In("moving0.tif")}));
        const std::string bad = In("no-such-folder/out.tif");
        log.Clear();
        // The call succeeds because the path is tried during the run, so the failure has to be
        // read from HasFailed afterwards.
        ASSERT_TRUE(registration.WriteRegisteredFiles({bad, In("out1.tif")}));
        // A progress of 1 means the run is over, not that it succeeded; without it a poller would
        // wait forever on a failed run.
        EXPECT_EQ(Wait(registration).back(), 1.0f);
        EXPECT_TRUE(registration.HasFailed());
        EXPECT_NE(log.Text().find(bad), std::string::npos);
        // This target is writable, yet it must be absent: failing on the reference ends the run
        // before the moving series is written.
        EXPECT_FALSE(std::filesystem::exists(In("out1.tif")));
    }
}

TEST_F(RegistrationTest, DeletingDuringARunWaitsForItAndASecondRunIsRefused)
{
    Make("uint8", {"0,1,1"});
    // Held by pointer so the test can destroy the object in the middle of a run.
    auto registration = std::make_unique<ElastixRegistration>();
    ASSERT_TRUE(registration->AddImageSeries({In("reference.tif")}));
    ASSERT_TRUE(registration->AddImageSeries({In("moving0.tif")}));
    ASSERT_TRUE(registration->WriteRegisteredFiles({In("d0.tif"), In("d1.tif")}));
    // Both refusals depend on the first run still being busy, so they must directly follow the
    // call that started it.
    EXPECT_FALSE(registration->WriteRegisteredFiles({In("e0.tif"), In("e1.tif")}));
    EXPECT_FALSE(registration->AddImageSeries({In("reference.tif")}));
    // The destructor must block until the run is done. d1.tif belongs to the last series, so its
    // presence shows the run was not cut short, and the absence of e0.tif shows the refused call
    // was not queued.
    registration.reset();
    EXPECT_TRUE(std::filesystem::exists(In("d1.tif")));
    EXPECT_FALSE(std::filesystem::exists(In("e0.tif")));
}

} // namespace
