// The content libraries and picture cards as a front end edits them: the project library
// edited, saved and read back by a second library object, the teleprompter's scripts, and a
// card made, stored and restored through the Core's card manager.
using System;

partial class Harness
{
    static void SectionLibraries()
    {
        using (var core = new Core())
        {
            VolumeLibrary library = core.GetVolumeLibrary();
            library.ReloadLibrary();
            library.AddFolder("Harness\\Cases");
            using (VolumeLibrary.LibraryEntry entry = library.CreateEntryFromPath("/data/harness.lvg", "HarnessEntry", "Harness\\Cases"))
            {
                Check(entry.name == "HarnessEntry" && entry.displayPath == "Harness\\Cases", "a new entry is filed under its folder");
                entry.notes = "edited in C#";
                entry.type = VolumeLibrary.EntryType.SPARSE;
                library.PutEntry(entry);
            }
            library.SaveLibrary();
            using (var second = new VolumeLibrary())
            {
                second.ReloadLibrary();
                using (VolumeLibrary.LibraryEntry read = second.GetEntry("HarnessEntry"))
                    Check(read.notes == "edited in C#" && read.type == VolumeLibrary.EntryType.SPARSE,
                          "a second library reads the saved entry after its reload");
                Check(second.GetFolders().Contains("Harness\\Cases"), "and the folder");
            }
            Check(VolumeLibrary.LibraryEntry.GetTypeString(VolumeLibrary.EntryType.DENSE) == "dense",
                  "the kind's text comes from the entry record");
            Throws<ArgumentNullException>(() => library.PutEntry(null), "a null entry is refused",
                e => e.Message.StartsWith("VolumeLibrary::LibraryEntry const & type is null"));

            TeleprompterScriptLibrary scripts = core.GetTeleprompterScriptLibrary();
            scripts.ReloadLibrary();
            // The harness's root outlives a run: a script of an earlier run goes first.
            if (scripts.HasScript("harness"))
                scripts.RemoveScript("harness");
            Check(scripts.CreateScript("harness", "Hello."), "a teleprompter script is created");
            Check(!scripts.CreateScript("harness-null", null), "a null text creates nothing");
            scripts.ReplaceScriptText("harness", null);
            Check(scripts.GetScript("harness") == "Hello.", "a null text replaces nothing");

            CardManager cards = core.GetCardManager();
            using (CardRecord card = cards.CreateCard())
            {
                card.m_title = "Harness card";
                card.m_projectName = "HarnessEntry";
                Check(cards.SaveCardToDB("HarnessEntry", "harness", card), "a card is stored");
                using (CardRecord read = cards.GetCard("HarnessEntry", "harness"))
                {
                    Check(read.m_title == "Harness card", "and read back under its key");
                    // The library's entry names no project file on disk: the restore opens nothing.
                    cards.RestoreState(read);
                }
                Check(core.GetProject() == null, "restoring a card of a missing file opens no project");
                Check(cards.DeleteCard("HarnessEntry", "harness"), "the card is deleted");
            }
            Throws<ArgumentNullException>(() => cards.RestoreState(null), "a null card is refused",
                e => e.Message.StartsWith("Attempt to dereference null CardRecord"));
        }
    }
}
