// The application core as a front end holds it: a Core without graphics and the objects it
// hands out, settings that are on disk once set, a question whose text is shown as it is,
// and a launch link arriving in a CSharpCallback subclass.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

partial class Harness
{
    class LinkReceiver : CSharpCallback
    {
        public List<string> Links = new List<string>();
        public override void PerformVoidCallbackStringArg(string text) { Links.Add(text); }
    }

    // The desktop's side of the launch-link transport. On this platform the exchange is a
    // direct call of the handler's entry point, which takes the topic as a C++ string: the
    // string is laid out here as the engine's runtime lays it out (data pointer, length,
    // then a 16-byte buffer that holds short texts).
    [DllImport("lumivox", EntryPoint = "_ZN10DDEHandler9OnExecuteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKhm")]
    static extern int OnExecute(IntPtr topic, byte[] bytes, UIntPtr length);

    static int HandLinkToTransport(string link)
    {
        byte[] topic = Encoding.ASCII.GetBytes("Lumivox_DDE\0");
        IntPtr text = Marshal.AllocHGlobal(32);
        try
        {
            Marshal.WriteIntPtr(text, 0, text + 16);
            Marshal.WriteInt64(text, 8, topic.Length - 1);
            Marshal.Copy(topic, 0, text + 16, topic.Length);
            byte[] bytes = Encoding.UTF8.GetBytes(link + "\0");
            return OnExecute(text, bytes, new UIntPtr((uint)bytes.Length));
        }
        finally
        {
            Marshal.FreeHGlobal(text);
        }
    }

    static void SectionCore()
    {
        using (var core = new Core())
        {
            Check(core.GetCardManager() != null && core.GetVolumeLibrary() != null,
                  "a Core without graphics has its card manager and libraries");
            Check(core.GetGeometryRenderer() == null && core.GetDDEHandler() == null && core.GetCamera() == null,
                  "its graphics objects are null");
            Check(core.GetProject() == null && !core.HasAttachedProject(), "no project is open");
            core.SetBuildNumber(4172);
            Check(core.GetBuildNumber() == 4172, "the build number set is the one read");

            // A launch link arrives through the handler the front end holds.
            var receiver = new LinkReceiver();
            using (var links = new DDEHandler(core))
            {
                links.Init();
                links.SetDataCoveLinkCallback(receiver);
                links.SetDataCoveCheckEnabled(true);
                Check(HandLinkToTransport("lumivox::datacove::share/42") == 0x8000, "the transport acknowledges the link");
                links.CheckForDataCoveLaunch();
                links.CheckForDataCoveLaunch();
                Check(receiver.Links.Count == 1 && receiver.Links[0] == "lumivox::datacove::share/42",
                      "the link reaches the CSharpCallback subclass once, as text");
                links.SetDataCoveLinkCallback(null);
                links.Free();
            }
            GC.KeepAlive(receiver);
        }
    }

    static void SectionSettings()
    {
        string config = Path.Combine(Environment.GetEnvironmentVariable("LUMIVOX_ROOT") ?? "", "config/Lumivox/config.xml");
        ConfigManager.SetIntVariable("skyboxID", 3);
        Check(ConfigManager.GetIntVariable("skyboxID") == 3, "an int setting reads back");
        Check(File.Exists(config) && File.ReadAllText(config).Contains("name=\"skyboxID\" value=\"3\""),
              "config.xml holds it as soon as it is set");
        ConfigManager.SetStringVariable("avatarName", "Ada");
        Check(ConfigManager.GetStringVariable("avatarName") == "Ada", "a text setting reads back");
        Throws<ArgumentNullException>(() => ConfigManager.SetStringVariable("avatarName", null),
            "a null text is refused", e => e.Message.StartsWith("null string"));
        Check(ConfigManager.GetStringVariable("avatarName") == "Ada", "and the setting keeps its text");

        Check(libLumivox.CountSetBits(0) == 0 && libLumivox.CountSetBits(255) == 8 &&
              libLumivox.CountSetBits(uint.MaxValue) == 32, "CountSetBits");
        // No one answers here: the three-answer question takes its last answer. A "%" in the
        // text is shown, not read.
        var options = new StringList(new[] { "Keep", "Discard", "Cancel" });
        Check(libLumivox.Ask(options, "Keep 100%s of %n?") == 2, "a question with conversion marks is shown as it is");
    }
}
