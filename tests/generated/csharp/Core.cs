// The application core as a front end holds it: a Core without graphics and the objects it
// hands out, settings that are on disk once set, a question whose text is shown as it is,
// and the launch-link handler holding a CSharpCallback subclass.
using System;
using System.Collections.Generic;
using System.IO;

partial class Harness
{
    class LinkReceiver : CSharpCallback
    {
        public List<string> Links = new List<string>();
        public override void PerformVoidCallbackStringArg(string text) { Links.Add(text); }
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

            // The launch-link handler takes the front end's callback object; links themselves
            // come from other programs (the C++ harness delivers one).
            var receiver = new LinkReceiver();
            using (var links = new DDEHandler(core))
            {
                links.Init();
                links.SetDataCoveLinkCallback(receiver);
                links.SetDataCoveCheckEnabled(true);
                links.CheckForDataCoveLaunch();
                Check(receiver.Links.Count == 0, "no launch link arrives before another program sends one");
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
