// The engine started and run as the front end does: the execution driver in manual mode with
// its frames and window handshake, the log hook installed from C#, and a picture rendered
// off screen.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

partial class Harness
{
    // The engine hands the hook a printf format and its argument list.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void LogHook(IntPtr format, IntPtr arguments);

    [DllImport("libc.so.6", CallingConvention = CallingConvention.Cdecl)]
    static extern int vsnprintf(byte[] buffer, UIntPtr size, IntPtr format, IntPtr arguments);

    static readonly List<string> engineLines = new List<string>();
    // Kept alive for as long as the engine may call it.
    static LogHook logHook;

    static void Log(IntPtr format, IntPtr arguments)
    {
        byte[] buffer = new byte[4096];
        int length = vsnprintf(buffer, (UIntPtr)buffer.Length, format, arguments);
        lock (engineLines)
            engineLines.Add(Encoding.UTF8.GetString(buffer, 0, Math.Max(0, Math.Min(length, buffer.Length - 1))));
    }

    static bool EngineLogged(string part)
    {
        lock (engineLines)
            return engineLines.Exists(line => line.Contains(part));
    }

    static void SectionApplication()
    {
        logHook = Log;
        libLumivox.LoggingFunc_set(Marshal.GetFunctionPointerForDelegate(logHook));
        Check(libLumivox.MAX_KEY == 1024, "MAX_KEY is 1024");
        string stamp = libLumivox.GetCurrentTimestamp();
        Check(stamp.Length == 20 && stamp.EndsWith("Z"), "the time stamp " + stamp);

        using (var driver = new ExecutionDriver())
        {
            Check(driver.Initialize(false) == 0, "the engine starts in manual mode");
            Check(driver.GetHWND() != IntPtr.Zero, "the engine's window has a handle");
            Check(EngineLogged("OpenGL"), "the engine's start-up lines reach the C# log hook");

            driver.BringForeground();
            Check(driver.IsGoingToEnterForeground() && !driver.IsRunningForeground(), "foreground asked for");
            driver.Update();
            Check(driver.IsRunningForeground(), "foreground after one frame");
            driver.Update();
            driver.BringBackground();
            Check(driver.IsGoingToEnterBackground(), "background asked for");
            driver.Update();
            Check(driver.IsRunningBringBackground(), "background after one frame");
            driver.Close();
            Check(driver.IsGoingToExit(), "going to exit");

            lvApplication app = driver.GetApp();
            Check(app.GetCore() != null, "the application has its Core");
            Check(app.GetSwapInterval() == 1, "swap interval 1");
            using (Raster picture = app.OffScreenRender(new ivec2(3, 2)))
            {
                ivec3 size = picture.GetSize();
                Check(size.x == 3 && size.y == 2 && size.z == 1, "an off-screen picture of 3 by 2");
                Check(picture.GetDataType() == Raster.DataType.RGB8, "RGB8 without alpha");
                Check(picture.GetScanLineSizeAligned() == 12, "rows of 12 bytes");
            }
            using (Raster picture = app.OffScreenRender(new ivec2(4, 4), true))
                Check(picture.GetDataType() == Raster.DataType.RGBA8, "RGBA8 with alpha");
        }
        libLumivox.LoggingFunc_set(IntPtr.Zero);
    }
}
