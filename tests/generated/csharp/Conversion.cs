// Converting a volume into a project as the front end does: an 8-bit stack written here as a
// TIFF file is opened as a provider, decorated, converted by the driver while its progress is
// printed, and the project opened.
using System;
using System.IO;
using System.Threading;

partial class Harness
{
    const int StackWidth = 32, StackHeight = 24, StackDepth = 8;

    static byte StackVoxel(int x, int y, int z) { return (byte)((x + 2 * y + 5 * z) % 256); }

    // An uncompressed little-endian TIFF with one 8-bit grey page per plane.
    static void WriteStack(string path)
    {
        using (var file = new BinaryWriter(File.Create(path)))
        {
            file.Write(new byte[] { (byte)'I', (byte)'I', 42, 0 });
            file.Write((uint)8);
            const int planeBytes = StackWidth * StackHeight;
            const int entries = 9;
            const int ifdBytes = 2 + entries * 12 + 4;
            for (int z = 0; z < StackDepth; z++)
            {
                long ifd = file.BaseStream.Position;
                long pixels = ifd + ifdBytes;
                long next = z + 1 < StackDepth ? pixels + planeBytes : 0;
                file.Write((ushort)entries);
                Action<ushort, ushort, uint> entry = (tag, type, value) =>
                {
                    file.Write(tag);
                    file.Write(type);
                    file.Write((uint)1);
                    file.Write(value);
                };
                entry(256, 4, StackWidth);       // ImageWidth
                entry(257, 4, StackHeight);      // ImageLength
                entry(258, 3, 8);                // BitsPerSample
                entry(259, 3, 1);                // Compression: none
                entry(262, 3, 1);                // PhotometricInterpretation: black is zero
                entry(273, 4, (uint)pixels);     // StripOffsets
                entry(277, 3, 1);                // SamplesPerPixel
                entry(278, 4, StackHeight);      // RowsPerStrip
                entry(279, 4, planeBytes);       // StripByteCounts
                file.Write((uint)next);
                for (int y = 0; y < StackHeight; y++)
                    for (int x = 0; x < StackWidth; x++)
                        file.Write(StackVoxel(x, y, z));
            }
        }
    }

    static void SectionConversion()
    {
        string root = Environment.GetEnvironmentVariable("LUMIVOX_ROOT") ?? Path.GetTempPath();
        string folder = Path.Combine(root, "csharp-conversion-" + System.Diagnostics.Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(folder);
        string stack = Path.Combine(folder, "stack.tif");
        WriteStack(stack);

        using (DataProvider opened = libLumivox.OpenTIFF(stack))
        using (DataProvider source = libLumivox.ConvertTo8Bit(opened))
        {
            ivec3 size = source.GetSize();
            Check(size.x == StackWidth && size.y == StackHeight && size.z == StackDepth, "the stack opens with its size");
            Check(source.GetDataType() == DataType.UINT8 && source.GetChannelsCount() == Channels.SingleChannel,
                  "an 8-bit single-channel source");
            using (Raster plane = source.ReadBlock(new ivec3(0, 0, 3), new ivec3(StackWidth, StackHeight, 1), 0))
            {
                byte expected = 0;
                for (int y = 0; y < StackHeight; y++)
                    for (int x = 0; x < StackWidth; x++)
                        expected = Math.Max(expected, StackVoxel(x, y, 3));
                Check(plane.Valid() && libLumivox.GetMaxValue(plane, new ivec3(0, 0, 0), new ivec3(StackWidth, StackHeight, 1)) == expected,
                      "a plane read from the provider holds the stack's values");
            }

            using (var where = new path(folder))
            using (Project created = libLumivox.CreateProject(where, "stack"))
            using (var driver = new ConversionDriver())
            {
                driver.SetInput(source);
                driver.SetOutput(created);
                Check(driver.GetMinimalNeededRAM() > 0, "the driver tells the memory it needs");
                driver.StartAsynchronous();
                float percentage = 0;
                int polls = 0;
                float shown = -1;
                while ((percentage = driver.GetPercentage()) < 100 && polls++ < 30000)
                {
                    if (percentage != shown)
                        Console.WriteLine("      converting: {0:0}%", percentage);
                    shown = percentage;
                    Thread.Sleep(1);
                }
                Console.WriteLine("      converting: {0:0}% in {1:0.00} s", percentage, driver.GetElapsedTime());
                Check(percentage == 100, "the conversion reaches 100%");
            }
        }

        using (var where = new path(Path.Combine(folder, "stack")))
        using (Project project = libLumivox.OpenProject(where))
        {
            Check((int)project.GetStatus() == 5, "the converted project opens complete");
            Check(project.GetDataType() == DataType.UINT8 && project.GetChannelCount() == Channels.SingleChannel &&
                  project.GetFrameCount() == 1, "the project keeps the source's type, channels and frames");
            ivec3 dimensions = project.GetProjectDimensionsInUnitVoxels();
            Check(project.DoesBlockExist(0, 0), "the project holds its blocks");
            Console.WriteLine("      project: {0} x {1} x {2}", dimensions.x, dimensions.y, dimensions.z);
        }
    }
}
