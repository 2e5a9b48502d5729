// Narrations, presentations, publishing, the studio camera and key frames, the virtual display,
// the start screen's selector and the screen saver as the front end reaches them: sizes worked
// out in the export, a narration recorded, saved, listed and played with its callbacks, a
// presentation built from it and played, the publishing client and the upload relay against
// the loopback server, and the scene objects' copies, null checks and event delivery.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "capture/capturemanager.h"
#include "capture/dronecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "datacove/datacoverelay.h"
#include "core/core.h"
#include "csharpclient.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "localhttpserver.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfile.h"
#include "online/urlconnectionpool.h"
#include "presentations/presentationfile.h"
#include "projectfileio/projectio.h"
#include "publishing/presentationsdatasupplier.h"
#include "sbframework/basicevents.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "virtualdisplay/menuviewintersection.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/vrselector.h"

using namespace CSharpClient;

namespace {

using Strings = std::vector<std::string>;
using BoolPair = std::pair<bool, bool>;
using Reply = LvTest::LocalHttpServer::Reply;

// What the callbacks heard, in order: each callback object's delegate writes its own word.
struct Heard
{
    // The delegates are plain function pointers with no room for an object, so what they hear has
    // to be static. It outlives each test, which is why the fixtures that use it clear it in
    // SetUp.
    static inline Strings events;
    static void Play() { events.push_back("play"); }
    static void Stop() { events.push_back("stop"); }
    static void Volume() { events.push_back("volume"); }
};

// Wraps a plain function in a callback object and returns its handle. The caller owns the handle
// and gives it back with CSharp_delete_CSharpCallback, in these tests after the callback has been
// taken off the player or manager.
void* NewCallback(void (*onVoid)())
{
    void* callback = Call<void*>("CSharp_new_CSharpCallback");
    // The export takes four delegates, one for each argument type a callback can carry. Only the
    // one without arguments is connected. The nulls are cast because Call works from argument
    // types and must pass function pointers here.
    Call<void>("CSharp_CSharpCallback_director_connect", callback, onVoid, (void (*)(const char*))nullptr,
               (void (*)(int))nullptr, (void (*)(float))nullptr);
    return callback;
}

// Takes over a string list that an export returned: the contents are copied out and the handle is
// deleted, so it must not be used again afterwards.
Strings TakeStrings(void* list)
{
    // The copy has to come before the delete, which destroys the strings with the list.
    Strings copy = *static_cast<Strings*>(list);
    Call<void>("CSharp_delete_StringList", list);
    return copy;
}

std::string TakeText(const char* returned)
{
    // A null return reads as "(null)" and so stays distinct from an empty text, which some calls
    // below return on purpose.
    return Text(returned).value_or("(null)");
}

// A narration player on its own, built with a null argument and without a Core or an OpenGL
// context. It suits the calls that need no engine behind them.
class CSharpNarrationPlayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        // The recorder and the heard words are shared between tests, so both start empty. The
        // tests rely on this when they check at the end that nothing was raised.
        Recorded().Clear();
        Heard::events.clear();
        player = Call<void*>("CSharp_new_NarrationPlayer", (void*)nullptr);
    }
    void TearDown() override { Call<void>("CSharp_delete_NarrationPlayer", player); }

    void* player = nullptr;
};

TEST_F(CSharpNarrationPlayer, SerialisedSizesAreWorkedOutInTheExport)
{
    // The expected sizes follow one rule: 4 bytes for the list, then 4 bytes plus the length for
    // each string. For "ab" and "" that is 4 + 6 + 4 = 14, for "abc" 4 + 7 = 11, and for 1000
    // characters and "y" 4 + 1004 + 5 = 1013. An empty list is still 4.
    const std::vector<std::pair<Strings, unsigned>> lists = {
        {{}, 4u}, {{"ab", ""}, 14u}, {{"abc"}, 11u}, {{std::string(1000, 'x'), "y"}, 1013u}};
    for (const auto& [strings, size] : lists) {
        // A local vector whose address serves as the handle. It is not on the heap, so it must not
        // be given to the list's delete export.
        Strings list = strings;
        EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_GetSerializedSize__SWIG_0", player, (void*)&list), size);
        // The player is not consulted: the front end's handle is only carried.
        EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_GetSerializedSize__SWIG_0", (void*)nullptr, (void*)&list),
                  size);
    }
    // A single text is 4 bytes plus its length in bytes, not characters. The last one shows two
    // characters on screen but holds three bytes in UTF-8, hence 4 + 3 = 7.
    const std::vector<std::pair<const char*, unsigned>> texts = {{"", 4u}, {"abc", 7u}, {"a\xc3\xa9", 7u}};
    for (const auto& [text, size] : texts)
        EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_GetSerializedSize__SWIG_1", player, text), size) << text;
    // Checked before the null calls below, so that it covers the valid calls, including those with
    // a null player.
    EXPECT_TRUE(Recorded().raised.empty());

    // A refused call returns 0, which no valid text can give, since even the empty one takes 4
    // bytes.
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_GetSerializedSize__SWIG_1", player, (const char*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
    // The recorder is cleared after each expected exception. Otherwise the next Only() would meet
    // two records, and a later check for an empty recorder would fail.
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_GetSerializedSize__SWIG_0", player, (void*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, "std::vector< std::string > const & type is null");
}

TEST_F(CSharpNarrationPlayer, FlagsPairsStoreAndVolumeCallback)
{
    // The pairs cross as new copies; a null pair is refused and changes nothing.
    std::pair<bool, bool> dirty{true, false};
    // The address of a local pair is the handle. The two flags differ, so a swap on the way in or
    // out would be noticed.
    Call<void>("CSharp_NarrationPlayer_SetAreMenusDirty", player, (void*)&dirty);
    Call<void>("CSharp_NarrationPlayer_SetAreMenusDirty", player, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "std::pair< bool,bool > const & type is null");
    Recorded().Clear();
    // The getter returns a new pair that belongs to the caller and has to be deleted. It is read
    // after the refused call, so a match also shows that the null left the stored flags alone.
    void* read = Call<void*>("CSharp_NarrationPlayer_GetAreMenusDirty", player);
    EXPECT_EQ(*static_cast<BoolPair*>(read), dirty);
    EXPECT_NE(read, (void*)&dirty);
    Call<void>("CSharp_delete_BoolPair", read);

    // The slider's flags arrive as two values and leave as a pair.
    Call<void>("CSharp_NarrationPlayer_SetShouldUpdateVolumeSlider", player, 0u, 1u);
    // The variable is used again once its first pair has been deleted. The flags went in as 0 and
    // 1 and must come back as false and true, in that order.
    read = Call<void*>("CSharp_NarrationPlayer_GetShouldUpdateVolumeSlider", player);
    EXPECT_EQ(*static_cast<BoolPair*>(read), std::make_pair(false, true));
    Call<void>("CSharp_delete_BoolPair", read);

    // The store: none at first; the player keeps a copy of the one it is given.
    EXPECT_EQ(Call<void*>("CSharp_NarrationPlayer_GetCurrentDBAccessor", player), nullptr);
    // The accessor is taken by value, so a null handle has nothing to copy from and gives the
    // dereference wording, unlike the reference wording of the pair above.
    Call<void>("CSharp_NarrationPlayer_InjectDB", player, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null ProjectIO::DBAccessor");
    Recorded().Clear();
    EXPECT_EQ(Call<void*>("CSharp_NarrationPlayer_GetCurrentDBAccessor", player), nullptr);
    // This handle belongs to the test. It is deleted below while the player goes on using its own
    // copy.
    void* accessor = Call<void*>("CSharp_new_DBAccessor");
    Call<void>("CSharp_NarrationPlayer_InjectDB", player, accessor);
    // Unlike the pair getters, this one lends out the player's own accessor. The handle must not
    // be deleted here.
    void* own = Call<void*>("CSharp_NarrationPlayer_GetCurrentDBAccessor", player);
    EXPECT_NE(own, nullptr);
    EXPECT_NE(own, accessor);
    Call<void>("CSharp_delete_DBAccessor", accessor);
    // Getting the same address twice shows that the getter does not make a new object for each
    // call, and that deleting the handle passed in has not taken the player's accessor away.
    EXPECT_EQ(Call<void*>("CSharp_NarrationPlayer_GetCurrentDBAccessor", player), own);

    // The volume callback: heard while set, silent once removed.
    void* volume = NewCallback(&Heard::Volume);
    // The first of three calls, made before any callback is set. Together with the one after
    // removal it must leave no word, so the three calls add up to a single "volume".
    Call<void>("CSharp_NarrationPlayer_PerformVolumeCallback", player);
    Call<void>("CSharp_NarrationPlayer_SetVolumeCallback", player, volume);
    Call<void>("CSharp_NarrationPlayer_PerformVolumeCallback", player);
    // A null handle is a valid argument here and means no callback, in contrast to the null pairs
    // and accessors, which are refused.
    Call<void>("CSharp_NarrationPlayer_SetVolumeCallback", player, (void*)nullptr);
    Call<void>("CSharp_NarrationPlayer_PerformVolumeCallback", player);
    EXPECT_EQ(Heard::events, Strings{"volume"});
    // Deleted only after the player has let go of it, so the player holds no callback that is
    // already gone.
    Call<void>("CSharp_delete_CSharpCallback", volume);

    // Both file handles of a re-dub are checked before the player is reached.
    Call<void>("CSharp_NarrationPlayer_RedubAudioBuffer", player, (void*)nullptr, (void*)nullptr, 0.0, 0);
    // Two null handles still make one exception: the export returns at the first one, and Only()
    // would not fit a second.
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null SB::FileHandle");
    Recorded().Clear();

    const std::string stamp = TakeText(Call<const char*>("CSharp_NarrationPlayer_GetTimeStampFilename", player));
    // regex_match has to cover the whole text. The pattern is six groups of digits with an
    // underscore between day and time and no colons or slashes, so the stamp can be used as a file
    // name.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << stamp;
    // State 0 is the resting state. The tests with an engine below meet 1 while recording, 2 while
    // playing and 3 while paused.
    EXPECT_EQ(Call<int>("CSharp_NarrationPlayer_GetState", player), 0);
    EXPECT_TRUE(Recorded().raised.empty());
}

// A whole engine on the test's own context, under a private root.
class CSharpPresentations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        Recorded().Clear();
        Heard::events.clear();
        // The context is made before the Core and released after it, so the engine has a current
        // context for its whole life.
        m_context = std::make_unique<GLContext>();
        // A skip in SetUp returns at once and leaves out the test body, but TearDown still runs.
        // The core is then still null, which TearDown allows for.
        if (!m_context->Valid())
            GTEST_SKIP() << "no OpenGL context";
        UseEngineResources();
        // The private root is in place before the Core is constructed, so what a test records or
        // stores stays apart from other tests and from real data.
        m_root = std::make_unique<ScopedRoot>("csharp-presentations");
        // Two different numbers, so that a later reading of the pair can tell the components
        // apart.
        void* dpi = Call<void*>("CSharp_new_ivec2", 96, 80);
        core = Call<void*>("CSharp_new_Core__SWIG_2", dpi);
        // The pair is deleted as soon as the Core exists. The Core therefore has to hold the
        // values and not the handle, which the virtual display test confirms by reading 96 and 80
        // back.
        Call<void>("CSharp_delete_ivec2", dpi);
        ASSERT_NE(core, nullptr);
        // The player and the manager are borrowed from the Core. They are not deleted by the tests
        // and are gone once the Core is.
        player = Call<void*>("CSharp_Core_GetNarrationPlayer", core);
        manager = Call<void*>("CSharp_Core_GetPresentationManager", core);
    }
    void TearDown() override
    {
        // The Core goes first, while its directory and its context still exist. It is null when
        // SetUp skipped or failed before creating it.
        if (core != nullptr)
            Call<void>("CSharp_delete_Core", core);
        // The order is spelled out here because, left to the destructor, members go in the reverse
        // of their declaration, and the Core, a bare handle, has to go before both.
        m_root.reset();
        m_context.reset();
    }

    // One application frame in the application's order; the multiplayer client has no
    // exports yet, so the test steps it through the engine.
    void Frame(float dt)
    {
        // The handle is a plain Core pointer, so it can be cast and used directly. All three steps
        // get the same dt, which keeps simulated time in the test's hands.
        static_cast<Core*>(core)->GetMultiplayerClient()->Update(dt);
        Call<void>("CSharp_NarrationPlayer_Update", player, dt);
        Call<void>("CSharp_PresentationManager_Update", manager, dt);
    }

    // Records a short narration under name through the exports and saves it.
    void RecordNarration(const char* name)
    {
        // Recording starts only after a countdown, during which the state is still 0. The
        // countdown moves with the frames, so it has to be stepped through.
        Call<void>("CSharp_NarrationPlayer_RecordWithCountdown", player, name);
        // At most 40 frames of 0.25 s, or 10 simulated seconds. The bound keeps a countdown that
        // does not end from hanging the test; the assertion after the loop reports it instead.
        for (int frame = 0; frame < 40 && Call<int>("CSharp_NarrationPlayer_GetState", player) == 0; ++frame)
            Frame(0.25f);
        // Fatal assertions compile only in functions that return void, so this helper cannot hand
        // back a result.
        ASSERT_EQ(Call<int>("CSharp_NarrationPlayer_GetState", player), 1);
        EXPECT_EQ(TakeText(Call<const char*>("CSharp_NarrationPlayer_GetCurrentRecordingName", player)), name);
        // 1354 samples of two bytes each are the 2708 bytes passed below. The two numbers have to
        // be changed together, as the export gets a bare pointer and trusts the length.
        std::vector<int16_t> samples(1354, 900);
        // Fifteen frames of 0.1 s make 1.5 s of narration, with audio stamped from 0.0 to 1.4.
        // Later checks expect a duration of at least one whole second, so fewer than ten frames
        // would break them.
        for (int frame = 0; frame < 15; ++frame) {
            Call<void>("CSharp_NarrationPlayer_UpdateAudioBuffer", player, samples.data(), 2708u, 0.1 * frame);
            Frame(0.1f);
        }
        // Stopping ends the recording and saving is a separate step after it. The state is read
        // only after the save, when the player must be at rest again.
        ASSERT_EQ(Call<unsigned>("CSharp_NarrationPlayer_StopRecording", player), 1u);
        Call<void>("CSharp_NarrationPlayer_SaveRecording", player);
        ASSERT_EQ(Call<int>("CSharp_NarrationPlayer_GetState", player), 0);
    }

    // Only the core is owned by the fixture, and TearDown deletes it. The other two point into it.
    void* core = nullptr;
    void* player = nullptr;
    void* manager = nullptr;

private:
    std::unique_ptr<GLContext> m_context;
    std::unique_ptr<ScopedRoot> m_root;
};

TEST_F(CSharpPresentations, ANarrationIsRecordedListedAndPlayedWithItsCallbacks)
{
    RecordNarration("cs-talk");
    // The comparison is with the whole list, so it also shows that the private root holds no
    // narration other than the one just recorded.
    EXPECT_EQ(TakeStrings(Call<void*>("CSharp_NarrationPlayer_GetRecordingNames", player)), Strings{"cs-talk"});
    void* library = Call<void*>("CSharp_Core_GetNarrationLibrary", core);
    // The library is asked for the file name with its extension, while the player's calls take the
    // bare narration name.
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationLibrary_HasFile", library, "cs-talk.lvn"), 1u);
    EXPECT_GE(Call<int>("CSharp_NarrationPlayer_GetRecordingDurationSeconds", player, "cs-talk"), 1);

    void* file = Call<void*>("CSharp_NarrationPlayer_ReadNarrationFile", player, "cs-talk");
    // The narration handle points into the file record and is not a copy. It is read before the
    // file is deleted and is not deleted itself.
    void* narration = Call<void*>("CSharp_NarrationFile_narration_get", file);
    EXPECT_GE(Call<int>("CSharp_NarrationFile_Narration_narrationDurationSeconds_get", narration), 1);
    Call<void>("CSharp_delete_NarrationFile", file);

    // Play and stop are told in order while their callbacks are set; a null one is silent.
    void* play = NewCallback(&Heard::Play);
    // The callback objects exist from here on but are not yet attached. The first play and stop
    // below must therefore stay unheard, which shows that attaching is what counts.
    void* stop = NewCallback(&Heard::Stop);
    ASSERT_EQ(Call<unsigned>("CSharp_NarrationPlayer_Play", player, "cs-talk"), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_StopPlaying", player), 1u);
    EXPECT_TRUE(Heard::events.empty());
    Call<void>("CSharp_NarrationPlayer_SetNarrationPlayCallback", player, play);
    Call<void>("CSharp_NarrationPlayer_SetNarrationStopCallback", player, stop);
    // Fatal, since the checks on state, name, pause and resume that follow mean nothing if playing
    // has not begun.
    ASSERT_EQ(Call<unsigned>("CSharp_NarrationPlayer_Play", player, "cs-talk"), 1u);
    EXPECT_EQ(Call<int>("CSharp_NarrationPlayer_GetState", player), 2);
    EXPECT_EQ(TakeText(Call<const char*>("CSharp_NarrationPlayer_GetPlayingNarrationName", player)), "cs-talk");
    Frame(0.1f);
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_PausePlaying", player), 1u);
    // Pausing is a state of its own and not a stop: the name stays loaded, and resuming works
    // without another call to Play.
    EXPECT_EQ(Call<int>("CSharp_NarrationPlayer_GetState", player), 3);
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_ResumePlaying", player), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_StopPlaying", player), 1u);
    // Two words for a run of play, pause, resume and stop: neither pausing nor resuming calls a
    // callback.
    EXPECT_EQ(Heard::events, (Strings{"play", "stop"}));
    // Both callbacks are taken off before their objects are deleted below, and the extra play and
    // stop in between show that the player no longer reaches them.
    Call<void>("CSharp_NarrationPlayer_SetNarrationPlayCallback", player, (void*)nullptr);
    Call<void>("CSharp_NarrationPlayer_SetNarrationStopCallback", player, (void*)nullptr);
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_Play", player, "cs-talk"), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_NarrationPlayer_StopPlaying", player), 1u);
    // Still the two words from before, so the last play and stop were silent.
    EXPECT_EQ(Heard::events.size(), 2u);
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_CSharpCallback", play);
    Call<void>("CSharp_delete_CSharpCallback", stop);
}

TEST_F(CSharpPresentations, APresentationIsBuiltFromTheNarrationStoredAndPlayed)
{
    RecordNarration("cs-slide");
    void* readFile = Call<void*>("CSharp_NarrationPlayer_ReadNarrationFile", player, "cs-slide");
    ASSERT_NE(readFile, nullptr);
    // A full copy, so the handle can be returned at once. The copy has to live to the end of the
    // test, as its recording is handed over by address and its duration is compared later.
    NarrationFile recorded = *static_cast<NarrationFile*>(readFile);
    Call<void>("CSharp_delete_NarrationFile", readFile);

    // One slide from the narration, made through the record's exports.
    void* slide = Call<void*>("CSharp_new_PresentationFile_Narration");
    Call<void>("CSharp_PresentationFile_Narration_narrationName_set", slide, "cs-slide");
    Call<void>("CSharp_PresentationFile_Narration_narrationDurationSeconds_set", slide,
               recorded.narration.narrationDurationSeconds);
    // The recording is passed by the address of the field inside the local copy, so the export
    // sees an ordinary reference and no handle needs deleting.
    Call<void>("CSharp_PresentationFile_Narration_narrationRecording_set", slide, (void*)&recorded.narration.recording);
    // No thumbnail yet: an empty raster.
    void* raster = Call<void*>("CSharp_PresentationFile_Narration_GetRaster", slide);
    // A missing thumbnail still gives a valid handle. The front end can use it without a null
    // check but has to delete it like any other.
    EXPECT_NE(raster, nullptr);
    Call<void>("CSharp_delete_Raster", raster);

    // Empty lists are valid arguments and differ from null ones. They let the refused call below
    // fail on the slides alone.
    std::vector<PresentationFile::NarrationProject> projects;
    std::vector<PresentationFile::SupplementaryFile> files;
    // The vector holds its own copy of the slide, so the handle stays the test's to delete at the
    // end.
    std::vector<PresentationFile::Narration> slides{*static_cast<PresentationFile::Narration*>(slide)};
    void* library = Call<void*>("CSharp_Core_GetPresentationLibrary", core);

    // A null slide list is refused after the texts and the other lists: no file.
    Call<void>("CSharp_PresentationLibrary_CreatePresentationFile", library, "cs-deck", "Ana", "d", 0, (void*)&projects,
               (void*)&files, (void*)nullptr);
    // The one record names the slide list, so the texts and the two empty lists were accepted
    // before it.
    EXPECT_EQ(Recorded().Only().message, "std::vector< PresentationFile::Narration > const & type is null");
    Recorded().Clear();
    // The refusal came before any writing, so the name is still free for the valid call that
    // follows.
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationLibrary_HasFile", library, "cs-deck.lvp"), 0u);

    Call<void>("CSharp_PresentationLibrary_CreatePresentationFile", library, "cs-deck", "Ana", "A talk", 0,
               (void*)&projects, (void*)&files, (void*)&slides);
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationLibrary_HasFile", library, "cs-deck.lvp"), 1u);
    void* read = Call<void*>("CSharp_PresentationLibrary_GetPresentationFile", library, "cs-deck");
    // The header points into the presentation record, like the list fetched further down. Both end
    // with the record, so they are read before it is deleted.
    void* header = Call<void*>("CSharp_PresentationFile_header_get", read);
    EXPECT_EQ(TakeText(Call<const char*>("CSharp_PresentationFile_PresentationFileHeader_author_get", header)), "Ana");
    EXPECT_EQ(static_cast<PresentationFile*>(read)->narrations.size(), 1u);
    // A list set to the record's own field stays as it is.
    void* own = Call<void*>("CSharp_PresentationFile_narrations_get", read);
    // Source and target are the same object here. A setter that emptied its field before copying
    // would leave 0 slides, which the size and name checks would catch.
    Call<void>("CSharp_PresentationFile_narrations_set", read, own);
    EXPECT_EQ(static_cast<PresentationFile*>(read)->narrations.size(), 1u);
    EXPECT_EQ(static_cast<PresentationFile*>(read)->narrations[0].narrationName, "cs-slide");
    Call<void>("CSharp_delete_PresentationFile", read);
    // The deck was made with an empty project list, so there is nothing for the check to report.
    EXPECT_TRUE(TakeStrings(Call<void*>("CSharp_PresentationManager_CheckProjects", manager, "cs-deck")).empty());
    // With a single slide the presentation lasts as long as the slide, so the duration copied from
    // the recorded narration is the expected value.
    EXPECT_EQ(Call<int>("CSharp_PresentationManager_GetPresentationDuration", manager, "cs-deck"),
              recorded.narration.narrationDurationSeconds);

    // Playing by name with and without the first slide gives the same start, told to the
    // play callback each time; stopping is told to the stop callback.
    void* play = NewCallback(&Heard::Play);
    void* stop = NewCallback(&Heard::Stop);
    Call<void>("CSharp_PresentationManager_SetPlayPresentationCallback", manager, play);
    Call<void>("CSharp_PresentationManager_SetStopPresentationCallback", manager, stop);
    // What a start looks like from outside. It is captured while the presentation runs, because
    // stopping may change the values, and judged after both starts are done.
    struct Start
    {
        int state;
        int index;
        unsigned slides;
    };
    std::vector<Start> starts;
    for (bool withIndex : {true, false}) {
        // The two exports are the overloads with and without a first slide. Leaving the index out
        // has to mean 0.
        const unsigned played = withIndex
            ? Call<unsigned>("CSharp_PresentationManager_PlayPresentation__SWIG_0", manager, "cs-deck", 0)
            : Call<unsigned>("CSharp_PresentationManager_PlayPresentation__SWIG_1", manager, "cs-deck");
        EXPECT_EQ(played, 1u);
        // Read between play and stop; after the stop the numbers would no longer describe the
        // start.
        starts.push_back({Call<int>("CSharp_PresentationManager_GetState", manager),
                          Call<int>("CSharp_PresentationManager_GetNarrationIndex", manager),
                          Call<unsigned>("CSharp_PresentationManager_GetCurrentNarrationsSize", manager)});
        Call<void>("CSharp_PresentationManager_StopPlaying", manager);
        // The front end stops the slide's narration beside the presentation.
        Call<unsigned>("CSharp_NarrationPlayer_StopPlaying", player);
    }
    for (const Start& start : starts) {
        // The manager counts its states separately from the narration player: playing is 1 here,
        // where the player reports 2.
        EXPECT_EQ(start.state, 1);
        EXPECT_EQ(start.index, 0);
        EXPECT_EQ(start.slides, 1u);
    }
    // One pair of words for each pass of the loop. Stopping the slide's narration through the
    // player adds none, since these callbacks belong to the manager.
    EXPECT_EQ(Heard::events, (Strings{"play", "stop", "play", "stop"}));
    Call<void>("CSharp_PresentationManager_SetPlayPresentationCallback", manager, (void*)nullptr);
    Call<void>("CSharp_PresentationManager_SetStopPresentationCallback", manager, (void*)nullptr);
    Call<void>("CSharp_delete_CSharpCallback", play);
    Call<void>("CSharp_delete_CSharpCallback", stop);

    // Null paths: a by-value path and a modifiable one.
    EXPECT_EQ(Call<int>("CSharp_PresentationLibrary_GetFileFormat", library, (void*)nullptr), 0);
    // The refused call returned 0, which is also the format of a .png file. The recorded text is
    // therefore the only sign that the path was refused.
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null boost::filesystem::path");
    Recorded().Clear();
    EXPECT_EQ(Call<void*>("CSharp_PresentationManager_ReadPresentationFile__SWIG_0", manager, (void*)nullptr, 0), nullptr);
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path & type is null");
    Recorded().Clear();
    // The table covers each number the test knows. The capital letters in .JPG show that the case
    // of the extension does not matter there, and a name without an extension falls to 4.
    const std::vector<std::pair<std::filesystem::path, int>> formats = {
        {"a/b.png", 0}, {"a/b.JPG", 1}, {"c.pdf", 2}, {"d.lvc", 3}, {"e", 4}};
    for (const auto& [path, format] : formats) {
        // The handle is the address of a std::filesystem::path, although the exception text speaks
        // of boost::filesystem::path. The text follows the declared spelling, not the type behind
        // it.
        std::filesystem::path copy = path;
        EXPECT_EQ(Call<int>("CSharp_PresentationLibrary_GetFileFormat", library, (void*)&copy), format) << path;
    }
    Call<void>("CSharp_delete_PresentationFile_Narration", slide);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpPresentations, StudioCameraAndKeyFrames)
{
    // The camera is borrowed from the Core, so no delete follows.
    void* camera = Call<void*>("CSharp_Core_GetDroneCamera", core);
    ASSERT_NE(camera, nullptr);
    glm::vec3 place(1.0f, 2.0f, 3.0f);
    Call<void>("CSharp_DroneCamera_SetDronePosition", camera, (void*)&place);
    // This handle, by contrast, is a new vector that the caller has to delete.
    void* position = Call<void*>("CSharp_DroneCamera_GetDronePosition", camera);
    EXPECT_EQ(*static_cast<glm::vec3*>(position), place);
    // A copy: writing to it leaves the camera where it is.
    Call<void>("CSharp_vec3_x_set", position, 9.0f);
    void* again = Call<void*>("CSharp_DroneCamera_GetDronePosition", camera);
    // The first copy is still alive at this point, so a different address cannot be mere reuse of
    // freed memory.
    EXPECT_NE(again, position);
    // The first copy had its x set to 9, yet the camera still answers 1, the value it was given.
    EXPECT_EQ(Call<float>("CSharp_vec3_x_get", again), 1.0f);
    Call<void>("CSharp_delete_vec3", position);
    Call<void>("CSharp_delete_vec3", again);

    // The three null calls show both wordings. A parameter declared as a const reference gives
    // "type is null", while the two taken by value give "Attempt to dereference null".
    Call<void>("CSharp_DroneCamera_SetDronePosition", camera, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "glm::vec3 const & type is null");
    Recorded().Clear();
    Call<void>("CSharp_DroneCamera_SetFocusPoint", camera, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::vec3");
    Recorded().Clear();
    Call<void>("CSharp_DroneCamera_SetAreMenusDirty", camera, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null std::pair< bool,bool >");
    Recorded().Clear();

    // The receiver's handle is a heap share, never null, and holds what the camera holds.
    auto* receiver = Call<std::shared_ptr<ICaptureReceiver>*>("CSharp_DroneCamera_GetCaptureReceiver", camera);
    ASSERT_NE(receiver, nullptr);
    // Compared with the receiver the engine itself holds. The cast to ICaptureReceiver brings both
    // sides to the same base pointer, because a derived pointer may have a different address from
    // its base.
    EXPECT_EQ(receiver->get(), static_cast<ICaptureReceiver*>(static_cast<Core*>(core)->GetDroneCamera()->GetCaptureReceiver().get()));
    // The front end lets its share go through the receiver's own delete.
    Call<void>("CSharp_delete_CaptureReciever", (void*)receiver);

    // Borrowed from the Core like the camera. The tracks fetched from it are different: each call
    // returns a share on the heap that the caller has to release.
    void* keys = Call<void*>("CSharp_Core_GetKeyFrameManager", core);
    ASSERT_NE(keys, nullptr);
    // The track's handle is a share of the manager's camera track: key frames added through it
    // are the manager's.
    auto* track = Call<std::shared_ptr<ITrack>*>("CSharp_KeyFrameManager_GetKeyFrameTrack", keys, 0);
    ASSERT_NE(track, nullptr);
    // Two separate checks: the handle must exist, and the share it points to must hold a track.
    // The lines that follow go through both.
    ASSERT_NE(track->get(), nullptr);
    (*track)->AddKeyFrame(1000, 0, glm::mat4(1.0f));
    (*track)->AddKeyFrame(3000, 0, glm::mat4(1.0f));
    // Any non-zero direction is forward.
    const struct
    {
        // The key frames lie at 1000 and 3000. From 0 a forward jump lands on 1000, from 1000 it
        // goes on to 3000 rather than staying, and direction 0 from 3000 goes back to 1000.
        int from;
        unsigned direction;
        int to;
    } jumps[] = {{0, 1u, 1000}, {0, 2u, 1000}, {1000, 7u, 3000}, {3000, 0u, 1000}};
    for (const auto& jump : jumps) {
        // The time is set anew for each row, so a row does not depend on where the previous jump
        // ended.
        Call<void>("CSharp_KeyFrameManager_SetTime", keys, jump.from, 0u);
        Call<void>("CSharp_KeyFrameManager_JumpTimeToKeyFrame", keys, 0, jump.direction);
        EXPECT_EQ(Call<int>("CSharp_KeyFrameManager_GetTime", keys), jump.to) << jump.from << " " << jump.direction;
    }
    // The handle is a heap-allocated shared_ptr, so deleting it with its real type drops this
    // share only. The manager keeps the track and its key frames.
    delete track;
    // Deleting every key frame clears the world-state track; the front end's share of it
    // still holds the track.
    auto* world = Call<std::shared_ptr<ITrack>*>("CSharp_KeyFrameManager_GetKeyFrameTrack", keys, 1);
    // Track 1 is fetched before the deletion so that the test holds a share across it. The check
    // after the call shows that this share is still usable.
    ASSERT_NE(world, nullptr);
    ASSERT_NE(world->get(), nullptr);
    Call<void>("CSharp_KeyFrameManager_DeleteAllKeyFrames", keys);
    ASSERT_NE(world->get(), nullptr);
    EXPECT_TRUE((*world)->GetKeyFrames().empty());
    // The last jump left the time at 1000, so a 0 here comes from the deletion and not from the
    // starting value.
    EXPECT_EQ(Call<int>("CSharp_KeyFrameManager_GetTime", keys), 0);
    delete world;

    Call<void>("CSharp_KeyFrameManager_InjectDB", keys, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null ProjectIO::DBAccessor");
    Recorded().Clear();

    // The intersection's position is reached through its address.
    void* hit = Call<void*>("CSharp_new_MenuViewIntersection");
    // This handle points into the intersection, unlike the camera position, which was a copy. A
    // write through it is seen in the object, and it ends with the object, so it gets no delete of
    // its own.
    void* normalized = Call<void*>("CSharp_MenuViewIntersection_normalizedPosition_get", hit);
    Call<void>("CSharp_vec2_x_set", normalized, 0.25f);
    EXPECT_EQ(static_cast<MenuViewIntersection*>(hit)->normalizedPosition.x, 0.25f);
    Call<void>("CSharp_delete_MenuViewIntersection", hit);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpPresentations, DisplaySelectorAndScreenSaver)
{
    // The mask is the class's own: no handle.
    const std::vector<std::pair<int, unsigned>> masks = {{0, 1u}, {1, 2u}, {2, 28u}, {3, 32u}};
    // The call takes the view and nothing else. The masks 1, 2, 28 and 32 share no bit, 28 being 4
    // + 8 + 16, so views can be combined without running into each other.
    for (const auto& [view, mask] : masks)
        EXPECT_EQ(Call<unsigned char>("CSharp_VirtualDisplay_GetMask", view), mask) << view;

    void* display = Call<void*>("CSharp_Core_GetVirtualDisplay", core);
    ASSERT_NE(display, nullptr);
    // A new pair for the caller to delete, while the display itself belongs to the Core.
    void* dpi = Call<void*>("CSharp_VirtualDisplay_GetDPI", display);
    EXPECT_EQ(*static_cast<glm::ivec2*>(dpi), glm::ivec2(96, 80)) << "the pair the Core gave Init";
    Call<void>("CSharp_delete_ivec2", dpi);

    // Without the view flag the controller form asks of every view.
    SB::VR::IControllerPtr controller;
    // The handle is the address of a controller pointer that is itself empty. Since the handle is
    // not null, the export accepts it, in contrast to the null handle passed further down.
    auto* all = Call<MenuViewIntersection*>("CSharp_VirtualDisplay_GetIntersection__SWIG_0", display, (void*)&controller, 1u);
    auto* plain = Call<MenuViewIntersection*>("CSharp_VirtualDisplay_GetIntersection__SWIG_1", display, (void*)&controller);
    // The fields are compared one by one, as the two results are separate objects on the heap.
    // Both belong to the test and are deleted with their real type.
    EXPECT_EQ(all->view, plain->view);
    EXPECT_EQ(all->id, plain->id);
    EXPECT_EQ(all->distance, plain->distance);
    delete all;
    delete plain;
    EXPECT_EQ(Call<void*>("CSharp_VirtualDisplay_GetIntersection__SWIG_1", display, (void*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null SB::VR::IControllerPtr");
    Recorded().Clear();
    // A matrix that the display may modify is declared as a plain reference, and the text shows
    // this by leaving out the const.
    Call<void>("CSharp_VirtualDisplay_SetRadialTransform", display, (void*)nullptr, 1u);
    EXPECT_EQ(Recorded().Only().message, "glm::mat4 & type is null");
    Recorded().Clear();
    Call<void>("CSharp_VirtualDisplay_CursorDown", display, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null MenuViewIntersection");
    Recorded().Clear();

    // The GUI action reaches the selector's handler through the whole selector's handle:
    // "vr_enable" opens the device choice.
    void* selector = Call<void*>("CSharp_Core_GetVRSelector", core);
    ASSERT_NE(selector, nullptr);
    // Fatal, because the steps below are checked as changes from the desktop state.
    ASSERT_EQ(Call<int>("CSharp_VRSelector_GetCurrentState", selector), int(VRSelector::STATE_DESKTOP));
    SB::BasicEvents::OnMouseMoveEvent move{};
    // An ordinary mouse move must leave the state alone. This separates the effect of the action
    // below from that of events in general.
    Call<void>("CSharp_VRSelector_EventReceiver_OnEvent__SWIG_1", selector, (void*)&move);
    EXPECT_EQ(Call<int>("CSharp_VRSelector_GetCurrentState", selector), int(VRSelector::STATE_DESKTOP));
    SB::BasicEvents::GUIAction action;
    action.action = "vr_enable";
    Call<void>("CSharp_VRSelector_EventReceiver_OnEvent__SWIG_2", selector, (void*)&action);
    EXPECT_EQ(Call<int>("CSharp_VRSelector_GetCurrentState", selector), int(VRSelector::STATE_CHOOSING));
    // The same action a second time closes the device choice again, so it works as a switch
    // between the two states and not as a plain "on".
    Call<void>("CSharp_VRSelector_EventReceiver_OnEvent__SWIG_2", selector, (void*)&action);
    EXPECT_EQ(Call<int>("CSharp_VRSelector_GetCurrentState", selector), int(VRSelector::STATE_DESKTOP));
    // The overloads differ only in their number, and the event type in the text shows that each
    // number reaches the intended one.
    const std::vector<std::pair<const char*, const char*>> events = {
        {"CSharp_VRSelector_EventReceiver_OnEvent__SWIG_0", "SB::BasicEvents::OnMouseButtonEvent const & type is null"},
        {"CSharp_VRSelector_EventReceiver_OnEvent__SWIG_1", "SB::BasicEvents::OnMouseMoveEvent const & type is null"},
        {"CSharp_VRSelector_EventReceiver_OnEvent__SWIG_2", "SB::BasicEvents::GUIAction const & type is null"}};
    for (const auto& [name, message] : events) {
        Call<void>(name, selector, (void*)nullptr);
        EXPECT_EQ(Recorded().Only().message, message) << name;
        Recorded().Clear();
    }
    // Null sizes are named first, and alone.
    Call<void>("CSharp_VRSelector_Update", selector, (void*)nullptr, (void*)nullptr, 0.1f);
    // Both handles are null, but only the first is reported. The call further down passes valid
    // sizes and so brings the check of the second one to light.
    EXPECT_EQ(Recorded().Only().message, "SB::ScreenBufferSizes & type is null");
    Recorded().Clear();
    SB::ScreenBufferSizes sizes{640, 480, 640, 480};
    Call<void>("CSharp_VRSelector_Update", selector, (void*)&sizes, (void*)nullptr, 0.1f);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::vec2");
    Recorded().Clear();

    void* saver = Call<void*>("CSharp_Core_GetScreenSaver", core);
    ASSERT_NE(saver, nullptr);
    EXPECT_EQ(Call<unsigned>("CSharp_ScreenSaver_GetIsScreenSaverOn", saver), 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_ScreenSaver_GetIsExhibitMode", saver), 0u);
    // The toolchain is handed over as a shared pointer by value, so the whole pointer type appears
    // in the text and not just the class.
    Call<void>("CSharp_ScreenSaver_SetToolchain", saver, (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null std::shared_ptr< Toolchain >");
    Recorded().Clear();
}

// The publishing client and the upload relay reach only the addresses in the settings.
class CSharpPublishing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        Recorded().Clear();
        // Exempts the loopback address from a proxy set in the environment, so that requests reach
        // the local server directly. The last argument overwrites a value that is already there.
        setenv("no_proxy", "127.0.0.1", 1);
        // Ten seconds is ample for answers from the same machine. Tests that wait for a stalled
        // answer lower this to 1 themselves, and each SetUp puts it back.
        ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 10);
        // The clients the exports make use the process-wide pool, which the application
        // starts once.
        URLConnectionPool* pool = URLConnectionPool::GetInstance();
        // The pool outlives the fixture, so it is started by whichever test comes first and left
        // running. The count of 0 is what tells that it has not been started yet.
        if (pool->GetConnectionCount() == 0) {
            URLConnectionSettings settings;
            settings.timeoutSeconds = 10;
            pool->Init(2, settings);
        }
        supplier = Call<void*>("CSharp_new_PresentationsDataSupplier");
    }
    void TearDown() override
    {
        // Answers that the server is still holding back are let go before the client is deleted
        // and the server itself is torn down.
        server.ReleaseStalls();
        Call<void>("CSharp_delete_PresentationsDataSupplier", supplier);
        // The settings are static and outlast the fixture. An address left behind would point the
        // next test at a server that no longer exists, and would upset the test that expects
        // nothing to be sent.
        for (const char* name : {"presentationPublishingAddress", "presentationPublishingToken", "dataCoveApiAddress",
                                 "dataCoveFrontEndAddress"})
            ConfigManager::m_variables.SetStringVariable(name, "");
    }

    // Each test has its own server, so its arrivals and prepared replies start fresh.
    LvTest::LocalHttpServer server;
    void* supplier = nullptr;
    ScopedRoot root{"csharp-publishing"};
};

TEST_F(CSharpPublishing, NothingIsSentByDefault)
{
    // The check is on the difference and not on 0, so it does not matter what the server has
    // counted before.
    const size_t arrivals = server.Arrivals().size();
    // The link points at the test's own server, so a request to it would show up in the arrivals.
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_CreateEntry", supplier, server.Url("/bytes/10").c_str(),
                             "t", "a", "d", "c", ""),
              0u);
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_DeleteEntry", supplier, 1), 0u);
    // A failed lookup still returns an entry, with id 0, and not a null handle. The caller reads
    // the id to tell success from failure and deletes the entry either way.
    void* entry = Call<void*>("CSharp_PresentationsDataSupplier_GetPresentation", supplier, 1);
    EXPECT_EQ(Call<int>("CSharp_PresentationEntry_id_get", entry), 0);
    Call<void>("CSharp_delete_PresentationEntry", entry);
    void* relay = Call<void*>("CSharp_new_DataCoveRelay");
    EXPECT_EQ(TakeText(Call<const char*>("CSharp_DataCoveRelay_HandleUpload", relay, "f", "n", "", 0u, 0u, "/none", "")),
              "");
    Call<void>("CSharp_delete_DataCoveRelay", relay);
    EXPECT_EQ(server.Arrivals().size(), arrivals);
    // Calls that send nothing because no service is set answer with 0 or an empty text. They are
    // ordinary results and raise no exception.
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpPublishing, EntriesDownloadsAndTheirFailures)
{
    // The base address has no trailing slash. The client adds the rest, which is why the replies
    // are prepared under /svc/pub/presentation/.
    ConfigManager::m_variables.SetStringVariable("presentationPublishingAddress", server.Url("/svc/pub"));
    // The link gets an answer for HEAD as well as for GET: asking about the file and fetching it
    // are separate requests to the server.
    server.SetServiceReply("HEAD", "/svc/data/deck.lvp", {200, "", "application/octet-stream"});
    server.SetServiceReply("GET", "/svc/data/deck.lvp", {200, std::string(3000000, 'p'), "application/octet-stream"});
    server.SetServiceReply("POST", "/svc/pub/presentation/", {201, "{}", "application/json"});
    const std::string link = server.Url("/svc/data/deck.lvp");
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_CreateEntry", supplier, link.c_str(), "Deck", "Ana",
                             "A talk", "ana@lumivox.test", ""),
              1u);

    // A null fourth text is refused before anything is sent.
    const size_t arrivals = server.Arrivals().size();
    // The other texts are valid, so the refusal is due to the description alone. The cast keeps
    // the argument a character pointer for Call.
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_CreateEntry", supplier, link.c_str(), "Deck", "Ana",
                             (const char*)nullptr, "c", ""),
              0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Recorded().Clear();
    // Comparing the arrivals shows that the texts are checked before any request, the one for the
    // link included.
    EXPECT_EQ(server.Arrivals().size(), arrivals);

    // The size comes as text in the JSON and must still arrive as a number. 2.5 has an exact
    // binary form, so it can be compared for equality further down.
    const std::string active = "{\"is_active\": true, \"id\": 42, \"title\": \"Deck\", \"author\": \"Ana\", "
                               "\"description\": \"A talk\", \"dataSize\": \"2.5\"}";
    server.SetServiceReply("GET", "/svc/pub/presentation/42", {200, active, "application/json"});
    void* entry = Call<void*>("CSharp_PresentationsDataSupplier_GetPresentation", supplier, 42);
    EXPECT_EQ(Call<int>("CSharp_PresentationEntry_id_get", entry), 42);
    EXPECT_EQ(TakeText(Call<const char*>("CSharp_PresentationEntry_title_get", entry)), "Deck");
    // The published flag of the entry comes from is_active in the answer.
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationEntry_published_get", entry), 1u);
    EXPECT_EQ(Call<float>("CSharp_PresentationEntry_dataSizeMB_get", entry), 2.5f);
    Call<void>("CSharp_delete_PresentationEntry", entry);

    // A server error is a failure.
    server.SetServiceReply("DELETE", "/svc/pub/presentation/42", {500, "down", "text/plain"});
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_DeleteEntry", supplier, 42), 0u);

    // The download lands at the path; the percentage is 0 before and after.
    EXPECT_EQ(Call<int>("CSharp_PresentationsDataSupplier_GetDownloadPercentage", supplier), 0);
    std::filesystem::path target = root.Path() / "deck.lvp";
    // The percentage read beside the download, as the front end's progress bar reads it.
    std::atomic<int> highest{0};
    // Tells the watcher when to stop. It is atomic because one thread writes it while the other
    // reads it.
    std::atomic<bool> downloading{true};
    // The watcher is the only thread that writes highest, so reading the maximum and storing it
    // back in two steps loses nothing. The percentage export is called here while the download
    // export is still running on the same supplier.
    std::thread watcher([&] {
        while (downloading)
            highest = std::max(highest.load(), Call<int>("CSharp_PresentationsDataSupplier_GetDownloadPercentage", supplier));
    });
    // Not a fatal check on purpose of control flow: leaving the test here with the thread still
    // joinable would end the whole program.
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_DownloadPresentation", supplier, link.c_str(),
                             (void*)&target),
              1u);
    // The flag has to be cleared before the join, since the watcher loops until then and the join
    // would otherwise not return.
    downloading = false;
    watcher.join();
    // At least one reading must have fallen inside the transfer. The 3,000,000 bytes give it some
    // length; a very small file could be over between two readings.
    EXPECT_GT(highest.load(), 0);
    EXPECT_LE(highest.load(), 100);
    // The full size on disk shows that the file is complete by the time the call returns.
    EXPECT_EQ(std::filesystem::file_size(target), 3000000u);
    EXPECT_EQ(Call<int>("CSharp_PresentationsDataSupplier_GetDownloadPercentage", supplier), 0);
    EXPECT_EQ(Call<unsigned>("CSharp_PresentationsDataSupplier_DownloadPresentation", supplier, link.c_str(),
                             (void*)nullptr),
              0u);
    // The target is declared as a const reference here, hence the wording with const, in contrast
    // to the modifiable path of the presentation manager.
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
    Recorded().Clear();

    // A stalled answer ends with the failure once the service's wait is over.
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 1);
    // The last field makes the server hold the answer back. The prepared body carries id 42, so
    // the id 0 below can only mean that the client gave up waiting.
    server.SetServiceReply("GET", "/svc/pub/presentation/3", {200, active, "application/json", true});
    entry = Call<void*>("CSharp_PresentationsDataSupplier_GetPresentation", supplier, 3);
    EXPECT_EQ(Call<int>("CSharp_PresentationEntry_id_get", entry), 0);
    Call<void>("CSharp_delete_PresentationEntry", entry);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpPublishing, TheRelayReturnsTheLinkAndChecksItsTexts)
{
    // The two addresses have different roles: the requests go to the first, and the link that is
    // returned begins with the second. Different paths on one server keep them apart.
    ConfigManager::m_variables.SetStringVariable("dataCoveApiAddress", server.Url("/svc/api"));
    ConfigManager::m_variables.SetStringVariable("dataCoveFrontEndAddress", server.Url("/svc/front"));
    const std::filesystem::path item = root.Path() / "notes.txt";
    {
        // The block ends with the file closed, so its bytes are on disk before the relay reads it.
        // fputs adds no line end, and the stored upload is compared with exactly this text.
        std::FILE* out = std::fopen(item.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("shared notes", out);
        std::fclose(out);
    }
    void* relay = Call<void*>("CSharp_new_DataCoveRelay");
    // No room manager is a valid setting, and the upload below works without one.
    Call<void>("CSharp_DataCoveRelay_SetRoomManager", relay, (void*)nullptr);

    // Each of the five texts is checked in turn; nothing is sent for a refused call.
    const size_t arrivals = server.Arrivals().size();
    // These are the five text arguments in call order; the two numbers sit between the third and
    // the fourth. The pointer to the path stays valid because item is not changed afterwards.
    const char* texts[5] = {"folder", "notes", "", item.c_str(), ""};
    for (int missing = 0; missing < 5; ++missing) {
        // Built anew in each round with a single null in it. With missing at 3, for example, the
        // file path is null and the other four texts are valid.
        const char* given[5];
        for (int i = 0; i < 5; ++i)
            given[i] = i == missing ? nullptr : texts[i];
        // A refused call returns a null pointer, which differs from the empty text the relay gives
        // when no service is set.
        EXPECT_EQ(Call<const char*>("CSharp_DataCoveRelay_HandleUpload", relay, given[0], given[1], given[2], 0u, 0u,
                                    given[3], given[4]),
                  nullptr);
        EXPECT_EQ(Recorded().Only().message, "null string") << missing;
        Recorded().Clear();
    }
    EXPECT_EQ(server.Arrivals().size(), arrivals);

    const std::string link = TakeText(Call<const char*>("CSharp_DataCoveRelay_HandleUpload", relay, "folder", "notes",
                                                        "", 0u, 0u, item.c_str(), "my notes"));
    // A search backwards from position 0 can only match at the very start, so this is a test for a
    // prefix. The rest of the link is left open.
    EXPECT_EQ(link.rfind(server.Url("/svc/front"), 0), 0u) << link;
    // The folder argument appears in the stored path, and the content shows that the file's bytes
    // arrived unchanged.
    EXPECT_EQ(server.StoredUpload("/svc/bucket/folder/notes.txt"), "shared notes");

    // A service that never answers: the wait ends with the failure text in the link.
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 1);
    // The star stands for the rest of the path, so the request is held back whatever name it asks
    // for. With the wait set to 1 second, the call ends soon after.
    server.SetServiceReply("GET", "/svc/api/getUrlUpload/*", {200, "{}", "application/json", true});
    const std::string failed = TakeText(Call<const char*>("CSharp_DataCoveRelay_HandleUpload", relay, "folder",
                                                          "notes", "", 0u, 0u, item.c_str(), ""));
    // Makes sure that the failure came from the held answer and not from an earlier error that
    // kept the request from being sent.
    EXPECT_GE(server.StalledCount(), 1);
    // A failed upload also returns a text that begins with the front-end address. The front end
    // cannot tell the two apart by the beginning, only by what follows it.
    EXPECT_NE(failed, link);
    EXPECT_EQ(failed.rfind(server.Url("/svc/front"), 0), 0u) << failed;
    EXPECT_TRUE(Recorded().raised.empty());
    Call<void>("CSharp_delete_DataCoveRelay", relay);
}

} // namespace
