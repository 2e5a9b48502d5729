// Narrations and presentations as a front end drives them: the serialised sizes worked out by
// the player's exports, a narration recorded and played in a running engine with callback
// subclasses counting play and stop, a presentation record's lists, and the display's masks.
using System;

partial class Harness
{
    class CountingCallback : CSharpCallback
    {
        public int calls;
        public override void PerformVoidCallback() { calls++; }
    }

    static void SectionPresentations()
    {
        using (var player = new NarrationPlayer(null))
        {
            Check(player.GetSerializedSize(new StringList()) == 4, "an empty list serialises to 4 bytes");
            Check(player.GetSerializedSize(new StringList(new[] { "ab", "" })) == 14, "(\"ab\", \"\") to 14");
            Check(player.GetSerializedSize("abc") == 7, "a text of three bytes to 7");
            Throws<ArgumentNullException>(() => player.GetSerializedSize((string)null), "a null text is refused",
                e => e.Message.StartsWith("null string"));
            var volume = new CountingCallback();
            player.SetVolumeCallback(volume);
            player.PerformVolumeCallback();
            player.SetVolumeCallback(null);
            player.PerformVolumeCallback();
            Check(volume.calls == 1, "the volume callback is heard while it is set");
        }

        byte[] masks = { 1, 2, 28, 32 };
        for (int view = 0; view < 4; view++)
            Check(VirtualDisplay.GetMask(view) == masks[view], "the mask of view " + view);

        using (var record = new PresentationFile())
        {
            var slides = new NarrationsList();
            using (var slide = new PresentationFile.Narration())
            {
                slide.narrationName = "harness slide";
                slides.Add(slide);
            }
            record.narrations = slides;
            record.narrations = record.narrations;
            Check(record.narrations.Count == 1 && record.narrations[0].narrationName == "harness slide",
                  "a presentation keeps its slides, also when given its own list");
        }
        using (var room = new PrivateRoomInfo())
            Check(room.year == 0 && room.duration == 0.0 && room.accessCode == "", "a new room record is empty");

        // A narration recorded and played in a running engine.
        using (var driver = new ExecutionDriver())
        {
            Check(driver.Initialize(false) == 0, "the engine starts for the narration");
            Core core = driver.GetApp().GetCore();
            NarrationPlayer engine = core.GetNarrationPlayer();
            engine.RecordWithCountdown("harness-talk");
            for (int frame = 0; frame < 40 && engine.GetState() == 0; frame++)
                engine.Update(0.25f);
            Check(engine.GetState() == 1, "the countdown ends in a recording");
            for (int frame = 0; frame < 10; frame++)
                driver.Update();
            Check(engine.StopRecording(), "the recording stops");
            engine.SaveRecording();
            Check(engine.GetState() == 0 && engine.GetRecordingNames().Contains("harness-talk"), "the narration is listed");

            var play = new CountingCallback();
            var stop = new CountingCallback();
            engine.SetNarrationPlayCallback(play);
            engine.SetNarrationStopCallback(stop);
            Check(engine.Play("harness-talk"), "the narration plays");
            Check(engine.StopPlaying(), "and stops");
            engine.SetNarrationPlayCallback(null);
            engine.SetNarrationStopCallback(null);
            Check(play.calls == 1 && stop.calls == 1, "play and stop were each heard once");
            driver.Close();
        }
    }
}
