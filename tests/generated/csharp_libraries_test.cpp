// The content libraries and picture cards as the front end reaches them through a Core made
// without graphics: the project library's default arguments, entries that survive a reload,
// the script libraries' order and texts, supplemental files and their map, and the cards'
// store, JSON form, restoring and saved notice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <dlfcn.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/core.h"
#include <json/json.h>

#include "csharpclient.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "taskmanager/taskmanager.h"

using namespace CSharpClient;

namespace {

using Paths = std::vector<std::filesystem::path>;
using Strings = std::vector<std::string>;
using Cards = std::map<std::string, CardRecord>;

// What the front end's callback delegates received, and on which thread.
struct Heard
{
    // Static, because the engine gets plain function pointers with no room for a context argument.
    // SetUp clears the texts and the count so one test's callbacks don't show up in the next.
    static inline std::vector<std::string> texts;
    static inline int calls = 0;
    // Written by Void() alone; SetUp doesn't reset it, so it means something once calls is above
    // 0.
    static inline std::thread::id thread;
    static void Void()
    {
        ++calls;
        thread = std::this_thread::get_id();
    }
    // A null becomes the visible word "(null)", because building a std::string from a null pointer
    // is undefined and an empty text would look like a real one.
    static void Text(const char* text) { texts.push_back(text ? text : "(null)"); }
};

// The caller owns the returned callback. Clear it from the library or manager that holds it before
// deleting it, as the tests below do, so that no holder is left with a dangling pointer.
void* NewCallback()
{
    void* callback = Call<void*>("CSharp_new_CSharpCallback");
    // The four slots are for no argument, a text, an int and a float. The last two stay null, so a
    // notice shows up either as a count in calls or as an entry in texts.
    Call<void>("CSharp_CSharpCallback_director_connect", callback, &Heard::Void, &Heard::Text, (void (*)(int))nullptr,
               (void (*)(float))nullptr);
    return callback;
}

// The interface has no export that frees a JSON value it hands out; the test frees one as
// the front end's process would, with the JSON library the engine uses.
void FreeJson(void* value)
{
    // The cast back to the real type is needed: deleting through void* is undefined and would not
    // run the value's destructor.
    delete static_cast<Json::Value*>(value);
}

// Runs the main thread's share of finished tasks, as the front end's frame does.
void PumpMainThread()
{
    // The wait comes first so that work still running in the background has finished by the time
    // Update() runs the main thread's part. In the other order a late task would be left for a
    // later pump.
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
}

// Without a value for synced it calls the export that takes no flag, so the engine's own default
// decides which folders come back. With a value it passes the flag as an unsigned, 0 or 1.
Strings FolderList(void* library, std::optional<bool> synced = std::nullopt)
{
    void* list = synced ? Call<void*>("CSharp_VolumeLibrary_GetFolders__SWIG_0", library, unsigned(*synced))
                        : Call<void*>("CSharp_VolumeLibrary_GetFolders__SWIG_1", library);
    // Copied before the delete below, since the list lives on the heap and is gone after it.
    Strings folders = *static_cast<Strings*>(list);
    Call<void>("CSharp_delete_StringList", list);
    return folders;
}

bool Lists(const Strings& folders, const std::string& folder)
{
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

// The field name is spliced into the export's name: "notes" gives
// CSharp_VolumeLibrary_LibraryEntry_notes_get. A misspelt field therefore fails at run time, not
// at compile time. A null text reads as "(null)", which keeps it apart from an empty one.
std::string EntryText(void* entry, const char* field)
{
    return Text(Call<const char*>(("CSharp_VolumeLibrary_LibraryEntry_" + std::string(field) + "_get").c_str(), entry))
        .value_or("(null)");
}

// Every test gets a root of its own, so the library files of parallel tests never meet.
class CSharpLibraries : public ::testing::Test
{
protected:
    // The order matters: the recorders are emptied first, then the private root is created and put
    // in the environment, and the Core is made last so that it starts with that root in place.
    void SetUp() override
    {
        RegisterHooks();
        Recorded().Clear();
        Heard::texts.clear();
        Heard::calls = 0;
        const char* root = std::getenv("LUMIVOX_ROOT");
        m_previousRoot = root ? root : "";
        // The process id separates tests that run at the same time in different processes; for
        // example root /tmp and id 4242 give /tmp/csharp-libraries-4242. Tests that follow each
        // other in one process reuse the name, which works because TearDown removes the folder.
        m_root = std::filesystem::path(root ? root : "/tmp") /
                 ("csharp-libraries-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_root);
        setenv("LUMIVOX_ROOT", m_root.c_str(), 1);
        core = Call<void*>("CSharp_new_Core__SWIG_0");
    }
    void TearDown() override
    {
        // Work still queued is run while the Core exists, since a finished task may refer to the
        // Core's libraries. The root folder goes last, after the Core that uses it.
        PumpMainThread();
        Call<void>("CSharp_delete_Core", core);
        setenv("LUMIVOX_ROOT", m_previousRoot.c_str(), 1);
        // With an error code remove_all reports a failure instead of throwing, so a folder that
        // can't be removed doesn't fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Made in SetUp and deleted in TearDown. The libraries and the card manager that tests get
    // from it are not deleted by the tests.
    void* core = nullptr;

private:
    // Kept so that TearDown removes exactly the folder SetUp made, whatever a test does to the
    // environment.
    std::filesystem::path m_root;
    std::string m_previousRoot;
};

// The number at the end of an export picks the overload. Among the forms used here, a higher
// number passes fewer arguments: PutEntry__SWIG_0 takes a folder and a flag after the entry,
// PutEntry__SWIG_2 takes the entry alone. What a short form leaves out is judged by its effect.
TEST_F(CSharpLibraries, TheProjectLibrarysLeftOutArgumentsAreTheEnginesDefaults)
{
    void* library = Call<void*>("CSharp_Core_GetVolumeLibrary", core);
    ASSERT_NE(library, nullptr);
    Call<void>("CSharp_VolumeLibrary_ReloadLibrary", library);

    // AddFolder(folder): not synced.
    Call<void>("CSharp_VolumeLibrary_AddFolder__SWIG_2", library, "Cs\\Alpha");
    // Checked from both sides: the default list has the folder and the synced list does not, so a
    // default that filed it as synced would fail both lines.
    EXPECT_TRUE(Lists(FolderList(library), "Cs\\Alpha"));
    EXPECT_FALSE(Lists(FolderList(library, true), "Cs\\Alpha"));
    // UpdateFolder(old, new): the plain folders.
    Call<void>("CSharp_VolumeLibrary_UpdateFolder__SWIG_1", library, "Cs\\Alpha", "Cs\\Beta");
    EXPECT_FALSE(Lists(FolderList(library, false), "Cs\\Alpha"));
    EXPECT_TRUE(Lists(FolderList(library, false), "Cs\\Beta"));

    // A new entry from two texts is filed at the top level; one from three under the folder.
    void* top = Call<void*>("CSharp_VolumeLibrary_CreateEntryFromPath__SWIG_2", library, "/data/top.lvg", "CsTop");
    // The path comes before the name in the call, and both are texts, so swapping them would
    // compile; these checks would catch it. An empty displayPath stands for the top level.
    EXPECT_EQ(EntryText(top, "name"), "CsTop");
    EXPECT_EQ(EntryText(top, "path"), "/data/top.lvg");
    EXPECT_EQ(EntryText(top, "displayPath"), "");
    // The test still owns the entry after putting it: it is changed and put again further down,
    // and deleted at the end.
    Call<void>("CSharp_VolumeLibrary_PutEntry__SWIG_2", library, top);

    // DeleteFolder(folder) takes the folder's projects with it; DeleteFolder(folder, false)
    // keeps them.
    const std::vector<std::pair<std::string, bool>> deletions = {{"Cs\\Gone", true}, {"Cs\\Kept", false}};
    // The two cases differ in the form called as well as in the result: the first leaves the flag
    // out and so tests the default, the second passes 0 explicitly.
    for (const auto& [folder, takesProjects] : deletions) {
        SCOPED_TRACE(folder);
        // The bool turns into a digit, so the entry that goes with its folder is "Cs1" and the one
        // that is kept is "Cs0". "Cs0" is looked up again below in the second library.
        const std::string name = "Cs" + std::to_string(takesProjects);
        void* entry = Call<void*>("CSharp_VolumeLibrary_CreateEntryFromPath__SWIG_1", library,
                                  ("/data/" + name + ".lvg").c_str(), name.c_str(), folder.c_str());
        EXPECT_EQ(EntryText(entry, "displayPath"), folder);
        Call<void>("CSharp_VolumeLibrary_PutEntry__SWIG_2", library, entry);
        // The folder was not added by hand; putting an entry filed under it is enough for it to be
        // listed.
        EXPECT_TRUE(Lists(FolderList(library), folder));
        if (takesProjects)
            Call<void>("CSharp_VolumeLibrary_DeleteFolder__SWIG_3", library, folder.c_str());
        else
            Call<void>("CSharp_VolumeLibrary_DeleteFolder__SWIG_2", library, folder.c_str(), 0u);
        EXPECT_FALSE(Lists(FolderList(library), folder));
        // The folder is gone in both cases, so this line alone tells them apart: "Cs1" must be
        // missing and "Cs0" still present.
        EXPECT_EQ(Call<unsigned>("CSharp_VolumeLibrary_HasEntry", library, name.c_str()), takesProjects ? 0u : 1u);
        Call<void>("CSharp_delete_VolumeLibrary_LibraryEntry", entry);
    }

    // What PutEntry saved, a second library reads after its own reload.
    Call<void>("CSharp_VolumeLibrary_LibraryEntry_type_set", top, 1);
    Call<void>("CSharp_VolumeLibrary_LibraryEntry_notes_set", top, "from the front end");
    // Put a second time under the same name. The second library must find these notes and this
    // type, not the values of the first put.
    Call<void>("CSharp_VolumeLibrary_PutEntry__SWIG_2", library, top);
    void* second = Call<void*>("CSharp_new_VolumeLibrary");
    Call<void>("CSharp_VolumeLibrary_ReloadLibrary", second);
    void* read = Call<void*>("CSharp_VolumeLibrary_GetEntry", second, "CsTop");
    EXPECT_EQ(EntryText(read, "notes"), "from the front end");
    EXPECT_EQ(Call<int>("CSharp_VolumeLibrary_LibraryEntry_type_get", read), 1);
    // The project kept by DeleteFolder(folder, false) and the renamed folder must have been stored
    // too, not just changed in the first library's memory.
    EXPECT_EQ(Call<unsigned>("CSharp_VolumeLibrary_HasEntry", second, "Cs0"), 1u);
    EXPECT_TRUE(Lists(FolderList(second), "Cs\\Beta"));
    EXPECT_TRUE(Recorded().raised.empty());
    // GetEntry handed out an entry of the test's own, so it is deleted here, separately from the
    // library it came from.
    Call<void>("CSharp_delete_VolumeLibrary_LibraryEntry", read);
    Call<void>("CSharp_delete_VolumeLibrary", second);

    // A null entry is refused before the null folder text is looked at; a null text of the
    // entry's making raises once.
    Call<void>("CSharp_VolumeLibrary_PutEntry__SWIG_0", library, (void*)nullptr, (const char*)nullptr, 1u);
    // Both the entry and the folder text were null, yet the message names the entry: the checks
    // run in argument order and stop at the first failure.
    EXPECT_EQ(Recorded().Only().message, "VolumeLibrary::LibraryEntry const & type is null");
    Recorded().Clear();
    EXPECT_EQ(Call<void*>("CSharp_VolumeLibrary_CreateEntryFromPath__SWIG_0", library, (const char*)nullptr,
                          (const char*)nullptr, "x", 0u),
              nullptr);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Call<void>("CSharp_delete_VolumeLibrary_LibraryEntry", top);
}

TEST_F(CSharpLibraries, TheKindsTextAndTheRemoteOpeningNotice)
{
    // Kind 2 lies just past the two that have a text and must give an empty text, not a null one.
    const std::vector<std::pair<int, std::string>> kinds = {{0, "dense"}, {1, "sparse"}, {2, ""}};
    for (const auto& [kind, text] : kinds)
        EXPECT_EQ(Text(Call<const char*>("CSharp_VolumeLibrary_LibraryEntry_GetTypeString", kind)), text) << kind;
    // The function belongs to the nested entry type, so its export carries LibraryEntry in its
    // name, and there must be no second export under the library's name alone.
    EXPECT_FALSE(Exports("CSharp_VolumeLibrary_GetTypeString"));

    void* library = Call<void*>("CSharp_Core_GetVolumeLibrary", core);
    void* callback = NewCallback();
    Call<void>("CSharp_VolumeLibrary_SetRemoteProjectOpenedCallback", library, callback);
    Call<void>("CSharp_VolumeLibrary_TriggerRemoteProjectOpenedCallback", library, "Brain Stem");
    // A null callback unregisters the old one. Triggering after that must neither crash nor raise,
    // and "unheard" must not reach the list compared below.
    Call<void>("CSharp_VolumeLibrary_SetRemoteProjectOpenedCallback", library, (void*)nullptr);
    Call<void>("CSharp_VolumeLibrary_TriggerRemoteProjectOpenedCallback", library, "unheard");
    EXPECT_EQ(Heard::texts, Strings{"Brain Stem"});
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_CSharpCallback", callback);
}

TEST_F(CSharpLibraries, ScriptLibrariesKeepTheirOrderTextsAndChangedFlags)
{
    void* python = Call<void*>("CSharp_Core_GetPythonScriptLibrary", core);
    void* prompter = Call<void*>("CSharp_Core_GetTeleprompterScriptLibrary", core);
    // Works for both script libraries because their lists have the same type, a heap vector of
    // paths. The texts are copied out before the list is freed with the export for path lists.
    auto names = [](const char* getter, void* library) {
        void* list = Call<void*>(getter, library);
        Strings texts;
        for (const auto& path : *static_cast<Paths*>(list))
            texts.push_back(path.string());
        Call<void>("CSharp_delete_PathList", list);
        return texts;
    };

    Call<void>("CSharp_PythonScriptLibrary_ReloadLibrary", python);
    EXPECT_TRUE(Call<unsigned>("CSharp_PythonScriptLibrary_AddScript", python, "first", "/s/first.py"));
    EXPECT_TRUE(Call<unsigned>("CSharp_PythonScriptLibrary_AddScript", python, "second", "/s/second.py"));
    // Adding a script raises the changed flag by itself. The setter then lowers it, which shows
    // that the flag can be acknowledged from outside.
    EXPECT_EQ(Call<unsigned>("CSharp_PythonScriptLibrary_GetIsDirty", python), 1u);
    Call<void>("CSharp_PythonScriptLibrary_SetIsDirty", python, 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_PythonScriptLibrary_GetIsDirty", python), 0u);
    // Increasing the position moves a script one place towards the end: first, second becomes
    // second, first. DecreasePosition below undoes it.
    Call<void>("CSharp_PythonScriptLibrary_IncreasePosition", python, "first");
    EXPECT_EQ(names("CSharp_PythonScriptLibrary_GetScriptNames", python), (Strings{"second", "first"}));
    Call<void>("CSharp_PythonScriptLibrary_DecreasePosition", python, "first");
    Call<void>("CSharp_PythonScriptLibrary_RemoveScript", python, "second");
    // No save is asked for before the reload, so the removal must already be stored; otherwise
    // "second" would come back.
    Call<void>("CSharp_PythonScriptLibrary_ReloadLibrary", python);
    EXPECT_EQ(names("CSharp_PythonScriptLibrary_GetScriptNames", python), (Strings{"first"}));
    EXPECT_EQ(Call<unsigned>("CSharp_PythonScriptLibrary_HasScript", python, "second"), 0u);

    Call<void>("CSharp_TeleprompterScriptLibrary_ReloadLibrary", prompter);
    EXPECT_TRUE(Call<unsigned>("CSharp_TeleprompterScriptLibrary_CreateScript", prompter, "opening", "Welcome."));
    EXPECT_TRUE(Call<unsigned>("CSharp_TeleprompterScriptLibrary_CreateScript", prompter, "closing", "Thanks."));
    // The order goes from opening, closing to closing, opening. Renaming closing to farewell keeps
    // its place, so farewell, opening is expected after the reload.
    Call<void>("CSharp_TeleprompterScriptLibrary_IncreasePosition", prompter, "opening");
    Call<void>("CSharp_TeleprompterScriptLibrary_RenameScript", prompter, "closing", "farewell");
    Call<void>("CSharp_TeleprompterScriptLibrary_ReplaceScriptText", prompter, "farewell", "Goodbye.");
    Call<void>("CSharp_TeleprompterScriptLibrary_SetIsDirty", prompter, 0u);
    Call<void>("CSharp_TeleprompterScriptLibrary_ReloadLibrary", prompter);
    EXPECT_EQ(names("CSharp_TeleprompterScriptLibrary_GetScriptNames", prompter), (Strings{"farewell", "opening"}));
    // The text is looked up under the new name, so it must have followed the rename and then taken
    // the replacement.
    EXPECT_EQ(Text(Call<const char*>("CSharp_TeleprompterScriptLibrary_GetScript", prompter, "farewell")), "Goodbye.");
    EXPECT_EQ(Call<unsigned>("CSharp_TeleprompterScriptLibrary_HasScript", prompter, "closing"), 0u);
    EXPECT_TRUE(Recorded().raised.empty());

    // A missing text writes nothing: no new script, and the stored text stays.
    EXPECT_EQ(Call<unsigned>("CSharp_TeleprompterScriptLibrary_CreateScript", prompter, "empty", (const char*)nullptr), 0u);
    Call<void>("CSharp_TeleprompterScriptLibrary_ReplaceScriptText", prompter, "opening", (const char*)nullptr);
    // Reloading makes the checks below look at what is stored, so a half-made "empty" script or a
    // blanked "opening" would show.
    Call<void>("CSharp_TeleprompterScriptLibrary_ReloadLibrary", prompter);
    EXPECT_EQ(Call<unsigned>("CSharp_TeleprompterScriptLibrary_HasScript", prompter, "empty"), 0u);
    EXPECT_EQ(Text(Call<const char*>("CSharp_TeleprompterScriptLibrary_GetScript", prompter, "opening")), "Welcome.");
    EXPECT_TRUE(Recorded().raised.empty());
    // A missing name is the usual null text.
    EXPECT_EQ(Call<unsigned>("CSharp_TeleprompterScriptLibrary_CreateScript", prompter, (const char*)nullptr, "x"), 0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
}

TEST_F(CSharpLibraries, SupplementalFilesAreClassifiedByExtensionAndMappedByFormat)
{
    // The pairs cover upper and lower case, a path without an extension, which has a format of its
    // own (3), and an extension that is not recognised (0).
    const std::vector<std::pair<std::string, int>> formats = {
        {"a/b.png", 1}, {"a/b.PNG", 1}, {"deck.LVC", 2}, {"deck.lvc", 2}, {"a/b", 3}, {"a/b.jpg", 0}};
    for (const auto& [text, format] : formats) {
        std::filesystem::path path = text;
        EXPECT_EQ(Call<int>("CSharp_SupplementalLibrary_GetFileFormat", (void*)&path), format) << text;
    }
    // A null path also returns 0, the same value as for "a/b.jpg"; the recorded exception is what
    // separates the two.
    EXPECT_EQ(Call<int>("CSharp_SupplementalLibrary_GetFileFormat", (void*)nullptr), 0);
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
    Recorded().Clear();

    void* map = Call<void*>("CSharp_new_SupplementalFileMap__SWIG_0");
    Paths pictures = {"a.png", "b.png"};
    Paths decks = {"talk.lvc"};
    Call<void>("CSharp_SupplementalFileMap_Add", map, 1, (void*)&pictures);
    // A present key keeps its list; a missing key is reported and left missing.
    Call<void>("CSharp_SupplementalFileMap_Add", map, 1, (void*)&decks);
    // For key errors the text is expected in the record's parameter, not in its message as for
    // null arguments.
    EXPECT_EQ(Recorded().Only().parameter, "key already exists");
    Recorded().Clear();
    // Looking up a missing key must not insert it as the map's own operator[] would; the size of 1
    // below confirms that.
    EXPECT_EQ(Call<void*>("CSharp_SupplementalFileMap_getitem", map, 2), nullptr);
    EXPECT_EQ(Recorded().Only().parameter, "key not found");
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalFileMap_size", map), 1u);
    // setitem inserts a missing key; getitem hands out the stored list itself.
    Call<void>("CSharp_SupplementalFileMap_setitem", map, 2, (void*)&decks);
    auto* stored = static_cast<Paths*>(Call<void*>("CSharp_SupplementalFileMap_getitem", map, 1));
    // Still the two pictures: the refused second Add for key 1 did not put the decks in their
    // place.
    EXPECT_EQ(*stored, pictures);
    stored->push_back("c.png");
    // Two pictures plus the one pushed through the pointer make 3, so both calls of getitem
    // reached the same list and not a copy.
    EXPECT_EQ(static_cast<Paths*>(Call<void*>("CSharp_SupplementalFileMap_getitem", map, 1))->size(), 3u);
    Call<void>("CSharp_SupplementalFileMap_setitem", map, 0, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message,
              "std::map< enum SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > "
              ">::mapped_type const & type is null");
    Recorded().Clear();

    // The keys come in ascending order.
    Call<void>("CSharp_SupplementalFileMap_setitem", map, 0, (void*)&decks);
    // The keys went in as 1, 2, 0, so a walk in order of insertion would fail the comparison
    // below.
    std::vector<int> keys;
    void* iterator = Call<void*>("CSharp_SupplementalFileMap_create_iterator_begin", map);
    // Each step returns the current key and moves the iterator on. The size bounds the loop
    // because nothing else here signals the end.
    for (unsigned i = 0; i < Call<unsigned>("CSharp_SupplementalFileMap_size", map); ++i)
        keys.push_back(Call<int>("CSharp_SupplementalFileMap_get_next_key", map, iterator));
    // The iterator is a separate heap object and is destroyed before the map changes, since
    // removing a key could leave it pointing at a dead element.
    Call<void>("CSharp_SupplementalFileMap_destroy_iterator", map, iterator);
    EXPECT_EQ(keys, (std::vector<int>{0, 1, 2}));
    // Remove tells whether there was something to remove: 1 the first time, 0 the second. A
    // missing key is no error here, unlike in getitem.
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalFileMap_Remove", map, 0), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalFileMap_Remove", map, 0), 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalFileMap_ContainsKey", map, 2), 1u);
    Call<void>("CSharp_SupplementalFileMap_Clear", map);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalFileMap_empty", map), 1u);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_SupplementalFileMap", map);
}

TEST_F(CSharpLibraries, TheSupplementalLibraryFilesWhatTheFrontEndAdds)
{
    void* library = Call<void*>("CSharp_Core_GetSupplementalLibrary", core);
    ASSERT_NE(library, nullptr);
    Call<void>("CSharp_SupplementalLibrary_ReloadLibrary", library);
    // The variable is known to be set, because SetUp put the private root there; the file is
    // removed together with that root.
    const std::filesystem::path source = std::filesystem::path(std::getenv("LUMIVOX_ROOT")) / "talk.lvc";
    std::FILE* file = std::fopen(source.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("slides", file);
    std::fclose(file);

    // Lowered first, so that the 1 read after AddFile can come from nothing but the added file.
    Call<void>("CSharp_SupplementalLibrary_SetIsActiveDirectoryDirty", library, 0u);
    Call<void>("CSharp_SupplementalLibrary_AddFile", library, (void*)&source);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalLibrary_GetIsActiveDirectoryDirty", library), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalLibrary_HasFile", library, "talk.lvc"), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalLibrary_HasFile", library, "other.lvc"), 0u);
    const std::optional<std::string> stored = Text(Call<const char*>("CSharp_SupplementalLibrary_GetPath", library, "talk.lvc"));
    ASSERT_TRUE(stored.has_value());
    // Just the file name is compared, because the library chooses the folder it keeps the file in.
    EXPECT_EQ(std::filesystem::path(*stored).filename(), "talk.lvc");
    // The format map is a copy of the library's, keyed by the file's format.
    void* files = Call<void*>("CSharp_SupplementalLibrary_GetFiles", library);
    auto* map = static_cast<std::map<int, Paths>*>(files);
    // Format 2 is the one for .lvc files. The assert stops the test here if the key is missing,
    // before at() would throw.
    ASSERT_EQ(map->count(2), 1u);
    EXPECT_EQ(map->at(2).size(), 1u);
    // Emptying the map and then finding the file still in the library shows that the two don't
    // share storage.
    map->clear();
    Call<void>("CSharp_delete_SupplementalFileMap", files);
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalLibrary_HasFile", library, "talk.lvc"), 1u);
    EXPECT_TRUE(Recorded().raised.empty());

    // Two path arguments raise once when either is null, and nothing is renamed.
    Call<void>("CSharp_SupplementalLibrary_RenameFile", library, (void*)&source, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_SupplementalLibrary_HasFile", library, (const char*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Recorded().Clear();

    // The entry record's path setter copies; a null entry is left alone.
    void* entry = Call<void*>("CSharp_new_SupplementalLibrary_SupplementalFileEntry");
    // Fetched before the path is set, so seeing the new value through it later shows that the
    // getter hands out the entry's own storage.
    auto* path = static_cast<std::filesystem::path*>(Call<void*>("CSharp_SupplementalLibrary_SupplementalFileEntry_path_get", entry));
    std::filesystem::path next = "supplemental/next.png";
    Call<void>("CSharp_SupplementalLibrary_SupplementalFileEntry_path_set", entry, (void*)&next);
    // Changed after the setter has returned: had the entry kept a reference to this variable, the
    // next check would read "changed.png".
    next = "changed.png";
    EXPECT_EQ(*path, "supplemental/next.png");
    Call<void>("CSharp_SupplementalLibrary_SupplementalFileEntry_path_set", (void*)nullptr, (void*)&next);
    Call<void>("CSharp_SupplementalLibrary_SupplementalFileEntry_index_set", entry, 4);
    EXPECT_EQ(Call<int>("CSharp_SupplementalLibrary_SupplementalFileEntry_index_get", entry), 4);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_SupplementalLibrary_SupplementalFileEntry", entry);

    // The data-sharing client refuses null arguments before it reaches the service.
    void* supplier = Call<void*>("CSharp_new_ViewDataSupplier");
    // The .invalid domain is reserved and does not resolve, so no real host would be contacted
    // even if the null check let the call through.
    EXPECT_EQ(Call<unsigned>("CSharp_ViewDataSupplier_DownloadProject", supplier, "https://example.invalid/p",
                             (void*)nullptr),
              0u);
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
    Recorded().Clear();
    // Five valid texts and a null in the last place, so the check has to cover the whole argument
    // list before any work starts.
    EXPECT_EQ(Call<unsigned>("CSharp_ViewDataSupplier_CreateEntry", supplier, "l", "t", "a", "d", "c", (const char*)nullptr),
              0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Call<void>("CSharp_delete_ViewDataSupplier", supplier);
}

TEST_F(CSharpLibraries, CardsAreStoredUnderTheirTwoPartKey)
{
    void* manager = Call<void*>("CSharp_Core_GetCardManager", core);
    ASSERT_NE(manager, nullptr);
    void* card = Call<void*>("CSharp_new_CardRecord");
    // The pairs are chosen to collide if the parts were mixed up: "B2" starts with "B", the pair
    // B, A is A, B the wrong way round, and "A::B" with an empty key resembles two parts joined
    // into one.
    const std::vector<std::pair<std::string, std::string>> keys = {{"A", "B"}, {"A", "C"}, {"A", "B2"}, {"B", "A"}, {"A::B", ""}};
    for (const auto& [project, key] : keys) {
        // One record is reused for all five saves and retitled each time, so each stored card must
        // hold its own values. The title, such as "A|C", tells which pair a card was saved under.
        Call<void>("CSharp_CardRecord_m_title_set", card, (project + "|" + key).c_str());
        EXPECT_EQ(Call<unsigned>("CSharp_CardManager_SaveCardToDB", manager, project.c_str(), key.c_str(), card), 1u);
    }
    void* got = Call<void*>("CSharp_CardManager_GetCard", manager, "A", "B");
    EXPECT_EQ(Text(Call<const char*>("CSharp_CardRecord_m_title_get", got)), "A|B");
    Call<void>("CSharp_delete_CardRecord", got);

    EXPECT_EQ(Call<unsigned>("CSharp_CardManager_DeleteCard", manager, "A", "B"), 1u);
    for (const auto& [project, key] : keys) {
        // A card that isn't there comes back as a record with an empty title, not as null, so it
        // is read and deleted like the others.
        void* left = Call<void*>("CSharp_CardManager_GetCard", manager, project.c_str(), key.c_str());
        const bool deleted = project == "A" && key == "B";
        EXPECT_EQ(Text(Call<const char*>("CSharp_CardRecord_m_title_get", left)), deleted ? "" : project + "|" + key);
        Call<void>("CSharp_delete_CardRecord", left);
    }
    void* cards = Call<void*>("CSharp_CardManager_GetProjectCards", manager, "A");
    auto* projectCards = static_cast<Cards*>(cards);
    // The project's cards are keyed by the second part alone, "C" and not a joined key. The assert
    // guards the at() below.
    ASSERT_EQ(projectCards->count("C"), 1u);
    EXPECT_EQ(projectCards->at("C").m_title, "A|C");
    EXPECT_EQ(projectCards->count("B"), 0u);
    Call<void>("CSharp_delete_ProjectCards", cards);
    EXPECT_TRUE(Recorded().raised.empty());

    EXPECT_EQ(Call<unsigned>("CSharp_CardManager_SaveCardToDB", manager, "A", "D", (void*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, "CardRecord const & type is null");
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_CardManager_DeleteCard", manager, "A", (const char*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Call<void>("CSharp_delete_CardRecord", card);
}

TEST_F(CSharpLibraries, ACardsFieldsAndItsJsonForm)
{
    void* card = Call<void*>("CSharp_new_CardRecord");
    // A vec3 field hands out its own storage; a quaternion field a copy.
    auto* position = static_cast<glm::vec3*>(Call<void*>("CSharp_CardRecord_m_scene_position_get", card));
    glm::vec3 moved(1.0f, 2.0f, 3.0f);
    Call<void>("CSharp_CardRecord_m_scene_position_set", card, (void*)&moved);
    EXPECT_EQ(*position, moved);
    auto* rotation = static_cast<glm::quat*>(Call<void*>("CSharp_CardRecord_m_scene_rotation_get", card));
    // The constructor takes w first, so this is w 0 and x 1, a half turn about the x axis. It
    // differs clearly from the identity that a new record starts with.
    const glm::quat turned(0.0f, 1.0f, 0.0f, 0.0f);
    Call<void>("CSharp_CardRecord_m_scene_rotation_set", card, (void*)&turned);
    // Still the identity after the setter, so this is a separate copy. Writing to it below must
    // leave the record's rotation as it was.
    EXPECT_EQ(*rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    rotation->x = 0.5f;
    EXPECT_EQ(static_cast<CardRecord*>(card)->m_scene_rotation, turned);
    // The getter allocates the copy for the caller, so the test has to delete it; the position
    // pointer above must not be deleted.
    delete rotation;
    // A null quaternion is refused even without a record; a null record ignores a value.
    Call<void>("CSharp_CardRecord_m_user_rotation_set", (void*)nullptr, (void*)nullptr);
    // Both arguments were null and the quaternion is the one reported, so the value is checked
    // before the record.
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::quat");
    Recorded().Clear();
    Call<void>("CSharp_CardRecord_m_user_rotation_set", (void*)nullptr, (void*)&turned);
    EXPECT_TRUE(Recorded().raised.empty());

    Call<void>("CSharp_CardRecord_m_title_set", card, "Hippocampus");
    Call<void>("CSharp_CardRecord_m_currentFrame_set", card, 7);
    Call<void>("CSharp_CardRecord_m_hasPose_set", card, 1u);
    void* json = Call<void*>("CSharp_CardRecord_ToJson", card);
    void* copy = Call<void*>("CSharp_new_CardRecord");
    // Read into a new record, so the values compared below can have come from nowhere but the
    // JSON.
    Call<void>("CSharp_CardRecord_FromJson", copy, json);
    EXPECT_EQ(Text(Call<const char*>("CSharp_CardRecord_m_title_get", copy)), "Hippocampus");
    EXPECT_EQ(Call<int>("CSharp_CardRecord_m_currentFrame_get", copy), 7);
    EXPECT_EQ(*static_cast<glm::vec3*>(Call<void*>("CSharp_CardRecord_m_scene_position_get", copy)), moved);
    EXPECT_EQ(static_cast<CardRecord*>(copy)->m_scene_rotation, turned);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_CardRecord_FromJson", copy, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null Json::Value");
    FreeJson(json);
    Call<void>("CSharp_delete_CardRecord", copy);
    Call<void>("CSharp_delete_CardRecord", card);
}

TEST_F(CSharpLibraries, EveryRestoreFormQueuesItsWorkForTheMainThread)
{
    void* manager = Call<void*>("CSharp_Core_GetCardManager", core);
    void* card = Call<void*>("CSharp_new_CardRecord");
    Call<void>("CSharp_CardRecord_m_projectName_set", card, "NotInTheLibrary");
    // A card of a project the library does not hold ends the restore: the shared card mark
    // set before it is cleared once the main thread has run the restore.
    const std::vector<std::pair<const char*, int>> forms = {
        {"CSharp_CardManager_RestoreState__SWIG_0", 2}, {"CSharp_CardManager_RestoreState__SWIG_1", 1},
        {"CSharp_CardManager_RestoreState__SWIG_2", 0}};
    // The getter returns a heap copy of the pair made of the mark and a card, so the flag is saved
    // before the pair is deleted.
    auto marked = [&] {
        auto* pair = static_cast<std::pair<bool, CardRecord>*>(Call<void*>("CSharp_CardManager_GetIsRestoringSharedCard", manager));
        const bool flag = pair->first;
        delete pair;
        return flag;
    };
    // The number beside each name is how many flags that form takes after the card. Each form
    // needs a call of its own, since the arguments given must match the export's list.
    for (const auto& [form, flags] : forms) {
        SCOPED_TRACE(form);
        // Set again in each round, because the restore of the round before has cleared it.
        Call<void>("CSharp_CardManager_SetIsRestoringSharedCard", manager, 1u);
        if (flags == 2)
            Call<void>(form, manager, card, 0u, 0u);
        else if (flags == 1)
            Call<void>(form, manager, card, 0u);
        else
            Call<void>(form, manager, card);
        // Still marked right after the call, which shows that the restore was queued and not run
        // on the spot.
        EXPECT_TRUE(marked());
        PumpMainThread();
        EXPECT_FALSE(marked());
    }
    Call<void>("CSharp_CardManager_RestoreState__SWIG_3", manager, card, "AlsoMissing");
    PumpMainThread();
    // None of the four restores may have opened a project, since neither project name is in the
    // library.
    EXPECT_EQ(Call<void*>("CSharp_Core_GetProject", core), nullptr);
    EXPECT_TRUE(Recorded().raised.empty());

    Call<void>("CSharp_CardManager_RestoreState__SWIG_2", manager, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null CardRecord");
    Recorded().Clear();
    Call<void>("CSharp_CardManager_RestoreState__SWIG_3", manager, card, (const char*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "null string");
    // Nothing is checked after it; the call just has to return.
    Call<void>("CSharp_CardManager_CreateTest", manager);
    Call<void>("CSharp_delete_CardRecord", card);
}

TEST_F(CSharpLibraries, ASavedCardIsAnnouncedOnTheMainThread)
{
    void* manager = Call<void*>("CSharp_Core_GetCardManager", core);
    void* callback = NewCallback();
    Call<void>("CSharp_CardManager_SetCardSavedCallback", manager, callback);
    void* card = Call<void*>("CSharp_new_CardRecord");
    Call<void>("CSharp_CardRecord_m_projectName_set", card, "Saved");
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(8, 6, 1));
    Call<void>("CSharp_CardManager_SaveCard", manager, card, (void*)&picture);
    // The manager's handle is the C++ object itself, so the test can call a method on it directly.
    // PumpMainThread() would not do here: it updates at once and would hide whether the notice
    // came too early.
    static_cast<CardManager*>(manager)->WaitForPendingSaves();
    TaskManager::GetInstance().WaitUntilIdle();
    // Finished, but not announced until the main thread's update.
    EXPECT_EQ(Heard::calls, 0);
    TaskManager::GetInstance().Update();
    EXPECT_EQ(Heard::calls, 1);
    // The save may finish on another thread, but the front end must hear of it on the one that
    // calls Update(), which here is the test's own.
    EXPECT_EQ(Heard::thread, std::this_thread::get_id());
    void* cards = Call<void*>("CSharp_CardManager_GetProjectCards", manager, "Saved");
    EXPECT_EQ(static_cast<Cards*>(cards)->size(), 1u);
    Call<void>("CSharp_delete_ProjectCards", cards);

    Call<void>("CSharp_CardManager_SaveCard", manager, card, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null Raster");
    Call<void>("CSharp_CardManager_SetCardSavedCallback", manager, (void*)nullptr);
    Call<void>("CSharp_delete_CardRecord", card);
    Call<void>("CSharp_delete_CSharpCallback", callback);
}

TEST_F(CSharpLibraries, TheNarrationLibraryTakesTheFrontEndsNameObjectAndTellsWhatItSaved)
{
    void* library = Call<void*>("CSharp_Core_GetNarrationLibrary", core);
    ASSERT_NE(library, nullptr);
    Call<void>("CSharp_NarrationLibrary_ReloadLibrary", library);
    void* callback = NewCallback();
    // One callback serves both notices, and its slots keep them apart: a saved narration arrives
    // as a text and a deletion as a plain count.
    Call<void>("CSharp_NarrationLibrary_SetNarrationStrSavedCallback", library, callback);
    Call<void>("CSharp_NarrationLibrary_SetNarrationVRDeleteCallback", library, callback);

    SB::FileHandle recording = NewMemoryFileHandle();
    recording.Write("rec", 3);
    SB::FileHandle preview = NewMemoryFileHandle();
    std::string name = "Tour";
    Strings projects = {"Brain"};
    Strings none;
    Call<void>("CSharp_NarrationLibrary_CreateNarrationFile", library, 3, (void*)&name, (void*)&recording, 4,
               (void*)&projects, (void*)&none, (void*)&preview);
    ASSERT_EQ(Heard::texts.size(), 1u);
    // The name was given without an extension and the notice carries the written file's path, so
    // "Tour" becomes "Tour.lvn". HasFile wants the extension, while GetFileNames leaves it off.
    EXPECT_EQ(std::filesystem::path(Heard::texts[0]).filename(), "Tour.lvn");
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationLibrary_HasFile", library, "Tour.lvn"), 1u);
    void* names = Call<void*>("CSharp_NarrationLibrary_GetFileNames", library);
    EXPECT_EQ(*static_cast<Strings*>(names), (Strings{"Tour"}));
    Call<void>("CSharp_delete_StringList", names);
    Call<void>("CSharp_NarrationLibrary_NarrationDeletedFromVR", library);
    // Exactly one: the deletion notice was counted, and the save before it did not use the slot
    // without arguments.
    EXPECT_EQ(Heard::calls, 1);
    EXPECT_TRUE(Recorded().raised.empty());

    // Null arguments are refused in the declared order and nothing is written.
    struct Refusal
    {
        // Used as the trace label, so a failure names the row it belongs to.
        const char* what;
        void* name;
        void* recording;
        void* projects;
        const char* message;
    };
    std::string other = "Other";
    // Each row makes one more argument valid than the row before. The second has both recording
    // and projects null but must report the recording, which fixes the order of the checks.
    const std::vector<Refusal> refusals = {
        {"name", nullptr, nullptr, nullptr, "std::string & type is null"},
        {"recording", &other, nullptr, nullptr, "Attempt to dereference null SB::FileHandle"},
        {"projects", &other, &recording, nullptr, "Attempt to dereference null std::vector< std::string >"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        Call<void>("CSharp_NarrationLibrary_CreateNarrationFile", library, 3, refusal.name, refusal.recording, 4,
                   refusal.projects, (void*)&none, (void*)&preview);
        EXPECT_EQ(Recorded().Only().message, refusal.message);
        Recorded().Clear();
    }
    // Neither a file nor a notice came from the three refused calls: "Other.lvn" is absent and the
    // list still holds just the text for "Tour".
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationLibrary_HasFile", library, "Other.lvn"), 0u);
    EXPECT_EQ(Heard::texts.size(), 1u);
    std::filesystem::path somewhere = "narration/Tour.lvn";
    Call<void>("CSharp_NarrationLibrary_RenameFile", library, (void*)nullptr, (void*)&somewhere);
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
    Recorded().Clear();
    Call<void>("CSharp_NarrationLibrary_UpdateNarrationFile", library, (void*)nullptr, (const char*)nullptr);
    // The text was null as well, but the file comes first in the argument list and is the one
    // reported.
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null NarrationFile");

    // Both slots are emptied before the callback is deleted, since TearDown still runs queued work
    // and could otherwise reach a freed object.
    Call<void>("CSharp_NarrationLibrary_SetNarrationStrSavedCallback", library, (void*)nullptr);
    Call<void>("CSharp_NarrationLibrary_SetNarrationVRDeleteCallback", library, (void*)nullptr);
    Call<void>("CSharp_delete_CSharpCallback", callback);
}

} // namespace
