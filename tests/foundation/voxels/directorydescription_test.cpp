// The image-folder description: types by extension, key positions of numbered names, the
// ordered file list, and repeated inspections.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/voxels/directorydescription.h"
#include "testsupport.h"
#include "tifftesthelpers.h"

namespace
{

void Touch(const LvTest::TempDir& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        LvTest::WriteWholeFile(folder / name, "x");
}

std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(std::filesystem::path(path).filename().string());
    return names;
}

TEST(DirectoryDescriptionTest, StartsNullAndTypesByExtension)
{
    DirectoryDescription description;
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Null);
    EXPECT_EQ(description.GetKeyPosCount(), 0);

    LvTest::TempDir folder;
    struct Case
    {
        const char* name;
        DirectoryDescription::FileType type;
    };
    const Case cases[] = {
        {"a.tif", DirectoryDescription::TIFF},   {"b.TIFF", DirectoryDescription::TIFF},
        {"c.png", DirectoryDescription::PNG},    {"d.JPG", DirectoryDescription::JPEG},
        {"e.jpeg", DirectoryDescription::JPEG},  {"f.ims", DirectoryDescription::Imaris},
        {"g.vsi", DirectoryDescription::VSI},    {"h.oir", DirectoryDescription::OIR},
        {"i.czi", DirectoryDescription::CZI},    {"j.lif", DirectoryDescription::LIF},
        {"k.bmp", DirectoryDescription::Invalid}, {"l.txt", DirectoryDescription::Invalid},
        // Files that fail the DICOM header test; no ND2 header test in this build.
        {"m.dcm", DirectoryDescription::Invalid}, {"n.nd2", DirectoryDescription::Invalid},
        {"noextension", DirectoryDescription::Invalid},
    };
    for (const Case& c : cases)
    {
        Touch(folder, {c.name});
        description.InspectByReferenceFile((folder / c.name).string());
        EXPECT_EQ(description.GetFileType(), c.type) << c.name;
        EXPECT_EQ(description.GetOnlyReferenceFile(), c.name);
    }
    description.InspectByReferenceFile((folder / "run.2.lif").string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid) << "missing file";
    EXPECT_TRUE(description.GetFileList().empty());

    Touch(folder, {"run.2.lif"});
    description.InspectByReferenceFile((folder / "run.2.lif").string());
    EXPECT_EQ(description.GetFileList(), std::vector<std::string>{"run.2"});
}

TEST(DirectoryDescriptionTest, TwoKeyPositionsOrderTheList)
{
    LvTest::TempDir folder;
    // Created in an order that interleaves the time points, and with a second spelling of one
    // z number (z1 beside z001).
    Touch(folder, {"cell_t02_z002.tif", "cell_t01_z001.tif", "cell_t02_z001.tif", "cell_t01_z002.tif", "notes.tif",
                   "cell_t01_z001.png", "cell_t01_z1.tif"});
    DirectoryDescription description;
    description.InspectByReferenceFile((folder / "cell_t01_z001.tif").string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
    EXPECT_EQ(description.GetKeyPosCount(), 2);
    EXPECT_EQ(description.GetTemplateString(), "cell_t<0>_z<1>");

    // Ordered by z, the number that counts planes, with t kept at the reference file's 01: the
    // planes of one time point, whatever the listing order. Of the two files numbered z 1, one
    // is kept and the other named in a warning.
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(description.GetOrderingKeyPos(), 1);
    EXPECT_EQ(description.GetListPattern(), "cell_t01_z<1>");
    std::vector<std::string> names = Names(description.GetFileList());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0] == "cell_t01_z001.tif" || names[0] == "cell_t01_z1.tif") << names[0];
    EXPECT_EQ(names[1], "cell_t01_z002.tif");
    EXPECT_NE(log.Text().find("1 files share their ordering number with another file and are left out of the "
                              "series: "),
              std::string::npos)
        << log.Text();
    for (const char* name : {"cell_t01_z001.tif", "cell_t01_z1.tif"})
        EXPECT_NE(log.Text().find(name) != std::string::npos,
                  std::find(names.begin(), names.end(), name) != names.end())
            << name << " is either in the series or named as left out";
    EXPECT_NE(log.Text().find("takes the files cell_t01_z<1>.tif"), std::string::npos) << log.Text();

    // Ordered by t, z kept at 001 (z1 is the same number).
    description.SetKeyPos(0);
    EXPECT_EQ(description.GetListPattern(), "cell_t<0>_z001");
    names = Names(description.GetFileList());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "cell_t02_z001.tif");
    description.SetKeyPos(1);
    EXPECT_EQ(Names(description.GetFileList())[1], "cell_t01_z002.tif");
    description.SetKeyPos(2); // ignored
    description.SetKeyPos(-1);
    EXPECT_EQ(Names(description.GetFileList())[1], "cell_t01_z002.tif");

    // A second folder whose names vary in one run only: one key position, and the position 1
    // left from before falls back to the first instead of collapsing the list.
    LvTest::TempDir other;
    Touch(other, {"img_5_1.tif", "img_5_2.tif", "img_5_10.tif", "img_5_9.tif"});
    description.InspectByReferenceFile((other / "img_5_1.tif").string());
    EXPECT_EQ(description.GetKeyPosCount(), 1);
    EXPECT_EQ(description.GetTemplateString(), "img_5_<0>");
    log.Clear();
    EXPECT_EQ(Names(description.GetFileList()),
              (std::vector<std::string>{"img_5_1.tif", "img_5_2.tif", "img_5_9.tif", "img_5_10.tif"}));
    EXPECT_EQ(log.Text().find("left out"), std::string::npos) << "nothing is left out of a one-number series";
}

// Without a chosen key position, the one that counts planes orders the list: named by the
// letters before it, else the last one not named as time points or channels.
TEST(DirectoryDescriptionTest, ThePlaneNumberOrdersByDefault)
{
    struct Case
    {
        std::vector<std::string> files;
        std::string pattern;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {{"z02_t1.png", "z01_t2.png", "z01_t1.png", "z02_t2.png"}, "z<0>_t1", {"z01_t1.png", "z02_t1.png"}},
        {{"Slice2_T3.png", "Slice1_T4.png", "Slice1_T3.png"}, "Slice<0>_T3", {"Slice1_T3.png", "Slice2_T3.png"}},
        {{"img_4_2.png", "img_3_2.png", "img_3_1.png", "img_4_1.png"}, "img_3_<1>", {"img_3_1.png", "img_3_2.png"}},
        {{"a_2_time1.png", "a_1_time2.png", "a_1_time1.png"}, "a_<0>_time1", {"a_1_time1.png", "a_2_time1.png"}},
    };
    for (const Case& c : cases)
    {
        LvTest::TempDir folder;
        Touch(folder, c.files);
        DirectoryDescription description;
        description.InspectByReferenceFile((folder / c.list.front()).string());
        EXPECT_EQ(description.GetListPattern(), c.pattern) << c.list.front();
        EXPECT_EQ(Names(description.GetFileList()), c.list) << c.list.front();
    }
}

TEST(DirectoryDescriptionTest, KeyEdgeCases)
{
    struct Case
    {
        std::vector<std::string> files;
        std::string reference;
        std::string templ;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        // The reference alone: no key, the stem as template.
        {{"only_7.png"}, "only_7.png", "only_7", {"only_7.png"}},
        // A fixed run stays literal.
        {{"s2020_1.jpg", "s2020_2.jpg"}, "s2020_2.jpg", "s2020_<0>", {"s2020_1.jpg", "s2020_2.jpg"}},
        // Differences beyond single precision do not make a key.
        {{"v16777216.tif", "v16777217.tif"}, "v16777216.tif", "v16777216", {"v16777216.tif"}},
        // An empty key run is listed under 1.0 (and replaced by the name whose key is 1).
        {{"p_0.tif", "p_.tif", "p_3.tif"}, "p_0.tif", "p_<0>", {"p_0.tif", "p_.tif", "p_3.tif"}},
        // The extension as written: .TIF names only.
        {{"A1.TIF", "A2.TIF", "A3.tif"}, "A1.TIF", "A<0>", {"A1.TIF", "A2.TIF"}},
        // A key too large for a double is left out instead of failing the list.
        {{"big_1.tif", "big_2.tif", "big_" + std::string(400, '9') + ".tif"}, "big_1.tif", "big_<0>",
         {"big_1.tif", "big_2.tif"}},
    };
    for (const Case& c : cases)
    {
        LvTest::TempDir folder;
        Touch(folder, c.files);
        DirectoryDescription description;
        description.InspectByReferenceFile((folder / c.reference).string());
        EXPECT_EQ(description.GetTemplateString(), c.templ) << c.reference;
        EXPECT_EQ(Names(description.GetFileList()), c.list) << c.reference;
    }

    // Past ten key positions the position character goes on after '9'.
    LvTest::TempDir folder;
    Touch(folder, {"1_1_1_1_1_1_1_1_1_1_1_1.png", "2_2_2_2_2_2_2_2_2_2_2_2.png"});
    DirectoryDescription description;
    description.InspectByReferenceFile((folder / "1_1_1_1_1_1_1_1_1_1_1_1.png").string());
    EXPECT_EQ(description.GetKeyPosCount(), 12);
    EXPECT_EQ(description.GetTemplateString(), "<0>_<1>_<2>_<3>_<4>_<5>_<6>_<7>_<8>_<9>_<:>_<;>");
}

} // namespace

// A DICOM series is the folder's files of the reference's series number in instance order:
// files of another series and files that are not DICOM are left out, and files with equal
// instance numbers are all kept (in name order), so no plane is lost.
// Where the files of a numbered series lie, from their numbers alone: a missing number leaves
// its plane empty, numbers in a step of more than one are counted in it, and a few files far
// apart stack one after another (no volume of mostly empty planes).
TEST(DirectoryDescriptionTest, SeriesNumberingPlacesEachFileAtItsNumber)
{
    struct Case
    {
        std::vector<double> numbers;
        uint64_t step;
        uint64_t missingCount;
        std::vector<int64_t> missing;
        bool filled;
        std::vector<uint64_t> planes;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 1, 0, {}, false, {0, 1, 2, 3}},
        {{1, 2, 3, 5, 6}, 1, 1, {4}, true, {0, 1, 2, 4, 5}},
        {{0, 10, 20, 30}, 10, 0, {}, false, {0, 1, 2, 3}},
        {{0, 10, 20, 40}, 10, 1, {30}, true, {0, 1, 2, 4}},
        {{3, 7}, 4, 0, {}, false, {0, 1}},
        {{1, 2, 4, 7}, 1, 3, {3, 5, 6}, true, {0, 1, 3, 6}},
        // As many missing as files: filled; one more: stacked.
        {{0, 1, 5}, 1, 3, {2, 3, 4}, true, {0, 1, 5}},
        {{0, 1, 6}, 1, 4, {2, 3, 4, 5}, false, {0, 1, 2}},
        {{1, 2, 900}, 1, 897, {3, 4, 5, 6, 7}, false, {0, 1, 2}},
        {{5}, 1, 0, {}, false, {0}},
        {{}, 1, 0, {}, false, {}},
        // Numbers no double holds exactly are not counted.
        {{1, 2, 1e17}, 1, 0, {}, false, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        const SeriesNumbering plan = PlanSeriesNumbering(c.numbers);
        const std::string what = ::testing::PrintToString(c.numbers);
        EXPECT_EQ(plan.step, c.step) << what;
        EXPECT_EQ(plan.missingCount, c.missingCount) << what;
        EXPECT_EQ(plan.missing, c.missing) << what;
        EXPECT_EQ(plan.filled, c.filled) << what;
        EXPECT_EQ(plan.planes, c.planes) << what;
    }
}

// GetPlaneList leaves an empty path where a number is missing and says it; GetFileList keeps
// the files alone and says the gap too; a gap too large to fill is said, not filled.
TEST(DirectoryDescriptionTest, PlaneListsLeaveMissingNumbersEmpty)
{
    LvTest::TempDir folder;
    Touch(folder, {"z_01.png", "z_02.png", "z_04.png", "far_1.png", "far_2.png", "far_9.png"});
    DirectoryDescription description;
    description.InspectByReferenceFile((folder / "z_02.png").string());
    {
        LvTest::ScopedLogCapture log;
        const std::vector<std::string> planes = description.GetPlaneList();
        ASSERT_EQ(planes.size(), 4u);
        EXPECT_EQ(Names({planes[0], planes[1], planes[3]}), (std::vector<std::string>{"z_01.png", "z_02.png", "z_04.png"}));
        EXPECT_TRUE(planes[2].empty());
        EXPECT_NE(log.Text().find("The series z_<0>.png misses 1 number(s) among its 3 files numbered 1 to 4: 3; each "
                                  "stands empty in its place"),
                  std::string::npos)
            << log.Text();
    }
    {
        LvTest::ScopedLogCapture log;
        EXPECT_EQ(Names(description.GetFileList()), (std::vector<std::string>{"z_01.png", "z_02.png", "z_04.png"}));
        EXPECT_NE(log.Text().find("misses 1 number(s) among its 3 files numbered 1 to 4: 3; the files are stacked one "
                                  "after another"),
                  std::string::npos)
            << log.Text();
    }
    description.InspectByReferenceFile((folder / "far_1.png").string());
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(Names(description.GetPlaneList()), (std::vector<std::string>{"far_1.png", "far_2.png", "far_9.png"}));
    EXPECT_NE(log.Text().find("misses 6 number(s) among its 3 files numbered 1 to 9: 3, 4, 5, 6, 7 and 1 more; the "
                              "files are stacked one after another"),
              std::string::npos)
        << log.Text();
}

TEST(DirectoryDescriptionTest, DicomSeriesFollowTheirHeaders)
{
    LvTest::TempDir folder;
    // The reader tests' fixture module writes the files.
    const std::string fixtures = std::filesystem::path(LUMIVOX_DICOM_FIXTURES).parent_path().string();
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[2])
from dicomfixtures import dataset, save
for name, series, instance in [('z.dcm', 7, 1), ('c.dcm', 7, 3), ('b.dcm', 7, 2), ('a.dcm', 7, 2),
                               ('other.dcm', 8, 0), ('loose.dcm', 9, None)]:
    ds = dataset(2, 2, 8, 8, False, number=instance)
    ds.SeriesNumber = series
    save(ds, sys.argv[1] + '/' + name, bytes(4))
)";
    LvTest::WriteWholeFile(folder / "make.py", script);
    std::string output;
    ASSERT_EQ(ImageTest::RunCommand("/usr/bin/python3 " + (folder / "make.py").string() + " " +
                                        folder.Path().string() + " " + fixtures,
                                    output),
              0)
        << output;
    LvTest::WriteWholeFile(folder / "notes.dcm", "not a DICOM file");

    DirectoryDescription description;
    description.InspectByReferenceFile((folder / "c.dcm").string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    EXPECT_EQ(Names(description.GetFileList()), (std::vector<std::string>{"z.dcm", "a.dcm", "b.dcm", "c.dcm"}));
    EXPECT_EQ(description.GetKeyPosCount(), 1);

    // A reference without an instance number is described by its name, like other series.
    description.InspectByReferenceFile((folder / "loose.dcm").string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::DICOM);

    description.InspectByReferenceFile((folder / "notes.dcm").string());
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid);
}
