// The voxel sizes TIFF stacks give in their ImageJ and OME descriptions, as the reader hands them
// over: any unit of length in micrometres, and an axis whose figure is no size (zero, NaN,
// infinite, beyond a float, a unit that is no length) taking another's, said in one line, the
// others kept. The figures are those the test writes with tifffile; the micrometres of each
// unit are worked out here from the unit's definition.

#include <gtest/gtest.h>

#include <string>

#include "foundation/voxels/tiffreader.h"
#include "testsupport.h"

namespace
{

const char* const kScript = R"PY(
import os
import sys
import numpy as np
import tifffile

out = sys.argv[1]
planes = np.zeros((3, 4, 5), np.uint8)

def imagej(name, unit, spacing, resolution=(2.0, 4.0)):
    tifffile.imwrite(os.path.join(out, name), planes, imagej=True, resolution=resolution,
                     metadata={'unit': unit, 'spacing': spacing, 'axes': 'ZYX'})

def ome(name, attributes):
    xml = ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">'
           '<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="XYZCT" Type="uint8" SizeX="5" SizeY="4" '
           'SizeZ="3" SizeC="1" SizeT="1" %s><Channel ID="Channel:0:0" SamplesPerPixel="1"/></Pixels></Image></OME>'
           % attributes)
    tifffile.imwrite(os.path.join(out, name), planes, description=xml.encode('utf-8'), metadata=None,
                     photometric='minisblack')

imagej('ij_inch.tif', 'inch', 0.01)
imagej('ij_1e308.tif', 'um', 1e308)
imagej('ij_no_x.tif', 'um', 2.0, resolution=((0, 1), (4, 1)))
ome('ome_angstrom.ome.tif', 'PhysicalSizeX="5" PhysicalSizeXUnit="\u00c5" PhysicalSizeY="2.5" '
    'PhysicalSizeYUnit="\u00c5" PhysicalSizeZ="20" PhysicalSizeZUnit="\u00c5"')
ome('ome_feet.ome.tif', 'PhysicalSizeX="0.5" PhysicalSizeXUnit="ft" PhysicalSizeY="0.25" PhysicalSizeYUnit="ft" '
    'PhysicalSizeZ="2" PhysicalSizeZUnit="mm"')
ome('ome_x_nan.ome.tif', 'PhysicalSizeX="NaN" PhysicalSizeY="0.4" PhysicalSizeZ="2"')
ome('ome_no_lateral.ome.tif', 'PhysicalSizeZ="2"')
)PY";

class VoxelSizeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture("voxelsizes", kScript);
        s_folder = fixture.folder;
        s_status = fixture.status;
        s_output = fixture.output;
    }
    void SetUp() override { ASSERT_EQ(s_status, 0) << "tifffile could not write the stacks:\n" << s_output; }

    static std::string File(const std::string& name) { return (s_folder / name).string(); }

private:
    static inline std::filesystem::path s_folder;
    static inline int s_status = -1;
    static inline std::string s_output;
};

TEST_F(VoxelSizeTest, EveryUnitConvertsAndAnAxisWithoutASizeTakesAnother)
{
    constexpr double inch = 25400.0;
    struct Case
    {
        const char* name;
        glm::dvec3 micrometres;
        // The line said, after the file's path; empty: none.
        const char* said;
    };
    const Case cases[] = {
        // 2 and 4 pixels an inch, 0.01 inch between planes.
        {"ij_inch.tif", {inch / 2, inch / 4, inch / 100}, ""},
        // 1e308 micrometres fit no float: one unit, as a spacing not given.
        {"ij_1e308.tif", {0.5, 0.25, 1.0},
         ": the file gives no z size; z takes 1 \xC2\xB5m, one unit of its description, as ImageJ takes it."},
        // No pixels a unit across: x takes y's size, z keeps its own.
        {"ij_no_x.tif", {0.25, 0.25, 2.0}, ": the file gives no x size; x takes 0.25 \xC2\xB5m, the y size."},
        {"ome_angstrom.ome.tif", {5e-4, 2.5e-4, 2e-3}, ""},
        {"ome_feet.ome.tif", {6 * inch, 3 * inch, 2000.0}, ""},
        {"ome_x_nan.ome.tif", {0.4, 0.4, 2.0}, ": the file gives no x size; x takes 0.4 \xC2\xB5m, the y size."},
        // A depth alone is no voxel size.
        {"ome_no_lateral.ome.tif", {0.0, 0.0, 0.0}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LvTest::ScopedLogCapture log;
        TIFFReader reader;
        reader.OpenFile(File(c.name));
        std::string unit;
        const glm::vec3 size = reader.GetPhysicalVoxelSize(unit);
        EXPECT_EQ(unit, c.micrometres.x > 0.0 ? "\xB5m" : "");
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(size[a], c.micrometres[a], 1e-6 * c.micrometres[a]) << "axis " << a;
        // The line said once where an axis takes a size, and none otherwise.
        const std::string text = log.Text();
        const size_t first = text.find("the file gives no");
        EXPECT_EQ(first != std::string::npos, *c.said != '\0') << text;
        if (first != std::string::npos)
        {
            EXPECT_NE(text.find(File(c.name) + c.said), std::string::npos) << text;
            EXPECT_EQ(text.find("the file gives no", first + 1), std::string::npos) << text;
        }
    }
}

} // namespace
