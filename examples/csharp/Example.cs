// A front end's first program: it writes a 16-bit image stack, converts it into a project,
// reads a plane of the project back, starts the engine, opens the project in it and renders
// a picture off screen, all through libLumivox.dll. Run with mono, with liblumivox.so on the
// library path:
//
//   mono Example.exe [work-folder]
//
// Everything is written to the work folder (a new temporary folder when none is given).
// Prints each step; the exit status is 0 only if every step held.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

static class Example
{
    const int Width = 64, Height = 48, Depth = 16;
    const int PictureWidth = 640, PictureHeight = 480;
    // The file system's base folder for a path taken as given (relative to the working
    // directory, or absolute).
    const Location.Type WorkingDir = (Location.Type)9;

    static int failures = 0;

    static void Step(bool held, string what)
    {
        Console.WriteLine((held ? "ok    " : "FAIL  ") + what);
        if (!held)
            failures++;
    }

    // A smooth pattern with a bright ball in the middle, different on every slice.
    static ushort Voxel(int x, int y, int z)
    {
        double dx = x - Width / 2.0, dy = y - Height / 2.0, dz = (z - Depth / 2.0) * 3;
        double ball = Math.Max(0, 1 - Math.Sqrt(dx * dx + dy * dy + dz * dz) / 20);
        return (ushort)(ball * 60000 + x * 40 + y * 20 + z * 10);
    }

    static ushort[] Slice(int z)
    {
        var voxels = new ushort[Width * Height];
        for (int y = 0; y < Height; y++)
            for (int x = 0; x < Width; x++)
                voxels[y * Width + x] = Voxel(x, y, z);
        return voxels;
    }

    // Rows are reached in place through their addresses; 16-bit rows are copied as shorts.
    static void WriteRows(Raster raster, ushort[] voxels)
    {
        var row = new short[Width];
        for (int y = 0; y < Height; y++)
        {
            Buffer.BlockCopy(voxels, y * Width * 2, row, 0, Width * 2);
            Marshal.Copy(row, 0, raster.GetScanLinePtr(y, 0), Width);
        }
    }

    static ushort[] ReadRows(Raster raster)
    {
        var voxels = new ushort[Width * Height];
        var row = new short[Width];
        for (int y = 0; y < Height; y++)
        {
            Marshal.Copy(raster.GetScanLinePtr(y, 0), row, 0, Width);
            Buffer.BlockCopy(row, 0, voxels, y * Width * 2, Width * 2);
        }
        return voxels;
    }

    static StringList WriteStack(string folder)
    {
        var files = new StringList();
        for (int z = 0; z < Depth; z++)
        {
            string file = Path.Combine(folder, string.Format("slice_{0:D2}.tif", z));
            using (Raster slice = Raster.ConstructEmpty(Raster.DataType.R16, new ivec3(Width, Height, 1)))
            {
                WriteRows(slice, Slice(z));
                libLumivox.WriteTiffFile(slice, 1, file, false);
            }
            files.Add(file);
        }
        return files;
    }

    static bool Convert(StringList files, string folder)
    {
        using (DataProvider source = libLumivox.OpenTIFFs(files, false))
        using (var where = new path(folder))
        using (Project created = libLumivox.CreateProject(where, "stack"))
        using (var driver = new ConversionDriver())
        {
            ivec3 size = source.GetSize();
            Console.WriteLine("      source: {0} x {1} x {2}, {3}", size.x, size.y, size.z, source.GetDataType());
            driver.SetInput(source);
            driver.SetOutput(created);
            driver.StartAsynchronous();
            float percentage, shown = -1;
            while ((percentage = driver.GetPercentage()) < 100 && driver.GetElapsedTime() < 120)
            {
                if ((int)percentage / 25 != (int)shown / 25)
                    Console.WriteLine("      converting: {0:0}%", percentage);
                shown = percentage;
                Thread.Sleep(5);
            }
            Console.WriteLine("      converting: {0:0}% in {1:0.00} s", percentage, driver.GetElapsedTime());
            return percentage == 100;
        }
    }

    static bool PlaneReadsBack(string projectFolder)
    {
        int middle = Depth / 2;
        using (var where = new path(projectFolder))
        using (Project project = libLumivox.OpenProject(where))
        using (Raster plane = libLumivox.GetCustomBlock(project, 0, 0, new vec3(0, 0, middle), new vec3(Width, Height, 1), true))
        {
            if (!plane.Valid() || plane.GetDataType() != Raster.DataType.R16)
                return false;
            ushort[] read = ReadRows(plane);
            ushort[] written = Slice(middle);
            // The image writers put a raster's last row at the top of the file (pictures read
            // back from OpenGL come bottom row first), and the conversion takes a file's top
            // row first: row y of the plane is row Height - 1 - y of the raster written.
            for (int y = 0; y < Height; y++)
                for (int x = 0; x < Width; x++)
                {
                    ushort expected = written[(Height - 1 - y) * Width + x];
                    if (read[y * Width + x] != expected)
                    {
                        Console.WriteLine("      voxel ({0}, {1}) reads {2}, was {3}", x, y, read[y * Width + x], expected);
                        return false;
                    }
                }
            Console.WriteLine("      plane {0}: {1} voxels equal the slice written", middle, read.Length);
            return true;
        }
    }

    // Runs frames until the engine shows the project with every block of its frame in.
    static bool ShowProject(ExecutionDriver driver, string projectFolder)
    {
        lvApplication app = driver.GetApp();
        if (!app.OpenProjectByPath(projectFolder))
            return false;
        for (int frame = 0; frame < 2000; frame++)
        {
            driver.Update();
            VoxelProject shown = app.GetCore().GetCurrentProject();
            if (shown != null && shown.GetFrameCount() > 0 && !shown.IsBusy())
            {
                Console.WriteLine("      the project is in after {0} frames", frame + 1);
                return true;
            }
            Thread.Sleep(1);
        }
        return false;
    }

    static bool Snapshot(lvApplication app, string file)
    {
        using (Raster picture = app.OffScreenRender(new ivec2(PictureWidth, PictureHeight)))
        {
            ivec3 size = picture.GetSize();
            if (!picture.Valid() || size.x != PictureWidth || size.y != PictureHeight)
                return false;
            libLumivox.WritePngFile(picture, file, WorkingDir, false);
        }
        return File.Exists(file);
    }

    static int Main(string[] arguments)
    {
        string folder = arguments.Length > 0 ? Path.GetFullPath(arguments[0])
                                             : Path.Combine(Path.GetTempPath(), "lumivox-example-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        string stackFolder = Path.Combine(folder, "stack-slices");
        Directory.CreateDirectory(stackFolder);
        string projectFolder = Path.Combine(folder, "stack");
        string snapshot = Path.Combine(folder, "snapshot.png");
        Console.WriteLine("work folder: " + folder);

        using (StringList files = WriteStack(stackFolder))
        {
            Step(files.Count == Depth && File.Exists(files[Depth - 1]), "wrote " + Depth + " slices of 16-bit TIFF");
            Step(Convert(files, folder), "converted the stack into a project");
        }
        Step(PlaneReadsBack(projectFolder), "the middle plane of the project equals its slice");

        using (var driver = new ExecutionDriver())
        {
            bool started = driver.Initialize(false) == 0;
            Step(started, "started the engine");
            if (started)
            {
                driver.BringForeground();
                driver.Update();
                Step(ShowProject(driver, projectFolder), "opened the project in the engine");
                Step(Snapshot(driver.GetApp(), snapshot),
                     "rendered " + PictureWidth + " x " + PictureHeight + " off screen into " + snapshot);
                driver.Close();
                driver.Update();
            }
        }
        Console.WriteLine(failures == 0 ? "all steps held" : failures + " steps failed");
        return failures == 0 ? 0 : 1;
    }
}
