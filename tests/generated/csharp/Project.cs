// Projects as the front end opens them: a project laid out and filled with blocks, a block
// read back with its size, the test project's factories, and a closed project refusing the
// calls made on it.
using System;
using System.IO;

partial class Harness
{
    static void SectionProjects()
    {
        string folder = Path.Combine(Path.GetTempPath(), "lumivox-harness-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try
        {
            using (var project = libLumivox.CreateProject(new path(folder), "harness"))
            {
                project.Init(DataType.UINT16, Channels.SingleChannel, new ivec3(8, 8, 8), 1, 1);
                for (int p = 0; p < 9; p++)
                {
                    using (var block = Raster.ConstructEmpty(Raster.DataType.R16, new ivec3(8, 8, 8)))
                    using (var reservation = new MemoryReservation())
                        Check(project.AddBlock(block, 0, p, reservation, false), "AddBlock stores block " + p);
                }
                project.FinilizeConversion();
                project.Close();
            }
            // Blocks are served once the finished project is opened again.
            using (var project = libLumivox.OpenProject(new path(Path.Combine(folder, "harness"))))
            {
                using (var reservation = new MemoryReservation())
                using (var read = project.GetBlockSynchronous(0, 4, reservation, true))
                {
                    Check(read.Valid(), "GetBlockSynchronous reads a stored block");
                    Check(read.GetSize().x == 8 && read.GetSize().y == 8 && read.GetSize().z == 8,
                          "the block read has the project's block size");
                    Check(read.GetDataSize() == 8 * 8 * 8 * 2, "the block read holds 8^3 16-bit voxels");
                }
                using (var missing = project.GetBlock(0, 500, false))
                    Check(missing != null && !missing.Valid(), "a block the project does not hold is an invalid raster");
                Check(project.GetMaxCacheSize() > 0, "the cache size crosses as a size");
            }

            using (var test = Project.CreateTestProject())
            using (var other = libLumivox.CreateTestProject())
            {
                Check(test.GetStatus() == other.GetStatus(), "both test-project factories make a project");
                test.Close();
                Throws<InvalidOperationException>(() => test.GetBlockSize(), "a closed project refuses GetBlockSize",
                    e => e.Message == "the project is closed");
                Throws<InvalidOperationException>(() => test.GetProjectName(), "a closed project refuses GetProjectName",
                    e => e.Message == "the project is closed");
                test.Close();
                Check(true, "Close on a closed project does nothing");
            }
        }
        finally
        {
            Directory.Delete(folder, true);
        }
    }
}
