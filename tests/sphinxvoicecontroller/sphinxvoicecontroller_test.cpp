#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "../audio/audiotesting.h"
#include "audio/capture/audiocapture.h"
#include "audio/capture/wavfile.h"
#include "configsettings/configmanager.h"
#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/sphinxvoicecontroller.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "testsupport.h"

namespace
{

using VoiceCmd::GrammarRule;
using VoiceCmd::RuleGroup;
namespace fs = std::filesystem;

std::shared_ptr<RuleGroup> Alternatives(std::initializer_list<const char*> words, bool capturing = true)
{
    auto group = std::make_shared<RuleGroup>(RuleGroup::KIND_ALTERNATIVES, capturing);
    for (const char* word : words)
        group->AddWord(word);
    return group;
}

// What the projects register: the volume's colours and the base project's annotation and room.
struct ProjectGrammars
{
    ProjectGrammars()
    {
        colours->AddRule(Alternatives({"red", "green", "blue"}));
        base->AddRule(Alternatives({"annotation", "room"}));
    }
    void Register(VoiceCmd::RuleRegistry& registry, int ruleId)
    {
        registry.AddRule(ruleId, colours);
        registry.AddRule(ruleId, base);
    }
    std::shared_ptr<RuleGroup> colours = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
    std::shared_ptr<RuleGroup> base = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
};

// espeak-ng speaks the text (nothing: silence) into a 16 kHz WAV with a second's pause
// before and after, resampled by sox and laid over the faint noise of a room. The noise, and
// the dither sox adds when it resamples and mixes, are the same in every run (sox -R): a word
// near the recogniser's rejection threshold must not be accepted in one run and refused in the
// next.
fs::path Speak(const LvTest::TempDir& dir, const std::string& name, const std::string& text,
               const std::string& voice = "en-us")
{
    const fs::path spoken = dir / (name + "-22k.wav");
    const fs::path alone = dir / (name + "-16k.wav");
    const fs::path noise = dir / (name + "-noise.wav");
    const fs::path wav = dir / (name + ".wav");
    if (text.empty())
    {
        AudioTest::RunOutput("sox -R -n -r 16000 -c 1 -b 16 '" + noise.string() + "' synth 3 whitenoise vol 0.002");
        return noise;
    }
    AudioTest::RunOutput("espeak-ng -v " + voice + " -w '" + spoken.string() + "' '" + text + "'");
    AudioTest::RunOutput("sox -R '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + alone.string() + "' pad 1.0 1.0");
    // Three seconds of noise, or as long as a sentence takes.
    const double seconds = std::max(3.0, std::stod(AudioTest::RunOutput("soxi -D '" + alone.string() + "'")));
    AudioTest::RunOutput("sox -R -n -r 16000 -c 1 -b 16 '" + noise.string() + "' synth " + std::to_string(seconds) +
                         " whitenoise vol 0.002");
    AudioTest::RunOutput("sox -R -m '" + alone.string() + "' '" + noise.string() + "' '" + wav.string() + "'");
    return wav;
}

// How a user makes a clip of a word: espeak-ng's voice (empty: its default), with its own
// options, resampled to 16 kHz mono by sox or ffmpeg, padded with that many seconds of digital
// silence either side and nothing else.
struct Recording
{
    std::string espeakOptions;
    bool ffmpeg = false;
    double pad = 1.0;
};

fs::path Recorded(const LvTest::TempDir& dir, const std::string& name, const std::string& text,
                  const std::string& voice, const Recording& recording)
{
    const fs::path spoken = dir / (name + "-22k.wav");
    const fs::path wav = dir / (name + ".wav");
    AudioTest::RunOutput("espeak-ng " + (voice.empty() ? std::string() : "-v " + voice + " ") +
                         recording.espeakOptions + " -w '" + spoken.string() + "' '" + text + "'");
    const std::string pad = std::to_string(recording.pad);
    if (recording.ffmpeg)
        AudioTest::RunOutput("ffmpeg -v error -y -i '" + spoken.string() + "' -ar 16000 -ac 1 -sample_fmt s16 -af "
                             "adelay=" + std::to_string(int(recording.pad * 1000)) + ",apad=pad_dur=" + pad + " '" +
                             wav.string() + "'");
    else
        AudioTest::RunOutput("sox -R '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "' pad " + pad +
                             " " + pad);
    return wav;
}

std::unique_ptr<Audio::WavFileCapture> FileInput(const fs::path& wav, bool paced = true)
{
    // Paced as a microphone (or all at once where the test is not about timing), with a
    // second of quiet after the file.
    auto input = std::make_unique<Audio::WavFileCapture>(16000, paced);
    input->AddDevice("file", wav);
    return input;
}

// Polls each controller as the frames do (every 25 ms, or every `frame`) until its input is
// used up (the worker says so once it has decoded the last sample; every phrase is queued by
// then) or `frames` polls have passed: the phrases each one gave. Before each poll of a
// controller, `beforePoll` (when given) has its index.
std::vector<std::vector<std::string>> ListenAll(const std::vector<SphinxVoiceController*>& controllers,
                                                int frames = 2000,
                                                std::chrono::milliseconds frame = std::chrono::milliseconds(25),
                                                const std::function<void(size_t)>& beforePoll = nullptr)
{
    std::vector<std::vector<std::string>> phrases(controllers.size());
    std::vector<bool> done(controllers.size(), false);
    std::string phrase;
    for (int i = 0; i < frames && std::find(done.begin(), done.end(), false) != done.end(); ++i)
    {
        // The frame's pause, cut short when the first controller still listening is done.
        const auto waiting = std::find(done.begin(), done.end(), false) - done.begin();
        controllers[waiting]->WaitUntilInputUsedUp(frame);
        for (size_t c = 0; c < controllers.size(); ++c)
        {
            if (done[c])
                continue;
            if (beforePoll)
                beforePoll(c);
            const bool usedUp = controllers[c]->WaitUntilInputUsedUp(std::chrono::milliseconds(0));
            // A poll after the end takes everything queued.
            do
            {
                controllers[c]->PollCommand(phrase);
                if (!phrase.empty())
                    phrases[c].push_back(phrase);
            } while (usedUp && !phrase.empty());
            done[c] = usedUp;
        }
    }
    return phrases;
}

std::vector<std::string> Listen(SphinxVoiceController& controller, int frames = 2000)
{
    return ListenAll({&controller}, frames).front();
}

TEST(RuleJsgfTest, GroupsAndWordsWriteJsgf)
{
    constexpr int ALT = RuleGroup::KIND_ALTERNATIVES;
    constexpr int SEQ = RuleGroup::KIND_SEQUENCE;
    auto optionalIn = std::make_shared<VoiceCmd::RuleWord>("in", true);
    optionalIn->SetOptional(true);
    auto zoom = std::make_shared<RuleGroup>(SEQ, false);
    zoom->AddWord("zoom").AddRule(optionalIn);
    auto empties = std::make_shared<RuleGroup>(SEQ, false);
    empties->AddWord("").AddWord("");
    auto optionalGroup = Alternatives({"a", "b"});
    optionalGroup->SetOptional(true);
    auto nested = std::make_shared<RuleGroup>(SEQ, false);
    nested->AddRule(Alternatives({"annotation", "room"}));
    struct Case
    {
        const char* name;
        std::shared_ptr<VoiceCmd::IRule> rule;
        const char* jsgf;
    };
    const Case cases[] = {
        {"no children", std::make_shared<RuleGroup>(ALT, true), ""},
        {"only empty children", empties, "error message | empty rule"},
        {"alternatives, not capturing", Alternatives({"red"}, false), "(red)"},
        {"alternatives, capturing", Alternatives({"red"}), "(red)"},
        {"optional capturing word", optionalIn, "[in]"},
        {"sequence with an optional word", zoom, "zoom [in]"},
        {"optional group", optionalGroup, "[(a|b)]"},
        {"nested", nested, "(annotation|room)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rule->ToJsgf(), c.jsgf) << c.name;

    GrammarRule rule{"DenseVoxelViewer", std::make_shared<RuleGroup>(ALT, false)};
    rule.m_group->AddRule(nested);
    EXPECT_EQ(rule.BuildJsgfRule(false), "<DenseVoxelViewer> = ((annotation|room))");
    EXPECT_EQ(rule.BuildJsgfGrammar("Orilon_Grammar"),
              "#JSGF V1.0; \n/** Lumivox autogenerated grammar file string **/ \n\ngrammar Orilon_Grammar;\n\n"
              "public <DenseVoxelViewer> = ((annotation|room));\n");
}

TEST(SphinxVoiceControllerTest, SpokenPhrasesOfTheLoadedGrammarsAreRecognisedOnce)
{
    LvTest::TempDir dir;
    struct Case
    {
        const char* name;
        const char* text;
        int state;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"colour", "red", 2, {"red"}},
        {"room", "room", 2, {"room"}},
        {"state-1", "green", 1, {"green"}},
        {"silence", "", 2, {}},
        {"blue", "blue", 2, {"blue"}},
        // Words outside the grammar: nothing, not the nearest phrase.
        {"banana", "banana", 2, {}},
        {"computer", "computer", 1, {}},
        {"yellow", "yellow", 2, {}},
    };
    // All cases listen at once, each to its own input, each with its own decoder.
    std::vector<std::unique_ptr<SphinxVoiceController>> controllers;
    for (const Case& c : cases)
    {
        controllers.push_back(
            std::make_unique<SphinxVoiceController>(FileInput(Speak(dir, c.name, c.text), false)));
        SphinxVoiceController& controller = *controllers.back();
        ASSERT_TRUE(controller.IsInitialised()) << c.name;
        VoiceCmd::RuleRegistry registry;
        ProjectGrammars grammars;
        for (int id : {0, 1, 2})
        {
            grammars.Register(registry, id);
            EXPECT_TRUE(controller.SetGrammarRule(id, registry.BuildRule(id))) << c.name << " rule " << id;
        }
        ASSERT_TRUE(controller.SwitchState(c.state)) << c.name;
    }
    std::vector<SphinxVoiceController*> listening;
    for (const auto& controller : controllers)
    {
        controller->Start();
        controller->StartListening();
        listening.push_back(controller.get());
    }
    const std::vector<std::vector<std::string>> heard = ListenAll(listening);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(heard[i], cases[i].expected) << cases[i].name;
        EXPECT_TRUE(controllers[i]->WaitUntilInputUsedUp(std::chrono::milliseconds(0))) << cases[i].name;
        controllers[i]->Stop();
        EXPECT_FALSE(controllers[i]->IsWorkerRunning());
    }
}

// The out-of-grammar table: utterances spoken by espeak-ng in two of its voices to the grammar
// of a one-channel volume (its four channel colours and the project's words), each heard as
// itself or as nothing at all.
const char* const TableVoices[] = {"en-us", "en-us+f2"};

struct Utterance
{
    std::string text;
    std::string voice;
    // The phrase it must run, or empty for none.
    std::string expected;
    // Made as a user makes a clip (see Recorded) rather than over the noise of a room.
    std::optional<Recording> recording = std::nullopt;
};

// The table's grammar as the volume's state: its four channel colours and the project's words.
bool ListenToTableGrammar(SphinxVoiceController& controller)
{
    VoiceCmd::RuleRegistry registry;
    auto colourRule = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
    colourRule->AddRule(Alternatives({"white", "green", "blue", "violet"}));
    auto baseRule = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
    baseRule->AddRule(Alternatives({"annotation", "room"}));
    registry.AddRule(2, colourRule);
    registry.AddRule(2, baseRule);
    // The volume's state first; its grammar then becomes the active search.
    controller.SwitchState(2);
    return controller.SetGrammarRule(2, registry.BuildRule(2));
}

// Listens to every utterance, each with its own recogniser fed as fast as it decodes, a few
// at once; expects each to run its phrase or nothing, and prints the table.
void ExpectHeardAsThemselves(const std::string& table, const std::vector<Utterance>& utterances)
{
    LvTest::TempDir dir;
    std::map<std::string, std::pair<int, int>> rightPerVoice;
    // Each recogniser loads the model twice and scores every senone of an ended utterance.
    constexpr size_t BATCH = 8;
    for (size_t first = 0; first < utterances.size(); first += BATCH)
    {
        const size_t end = std::min(utterances.size(), first + BATCH);
        // Spoken and loaded side by side: loading the model is most of a case's time.
        std::vector<std::future<std::unique_ptr<SphinxVoiceController>>> loading;
        for (size_t i = first; i < end; ++i)
            loading.push_back(std::async(std::launch::async, [&, i] {
                const Utterance& u = utterances[i];
                return std::make_unique<SphinxVoiceController>(
                    FileInput(u.recording.has_value()
                                  ? Recorded(dir, "clip" + std::to_string(i), u.text, u.voice, *u.recording)
                                  : Speak(dir, "clip" + std::to_string(i), u.text, u.voice),
                              false));
            }));
        std::vector<std::unique_ptr<SphinxVoiceController>> controllers;
        std::vector<SphinxVoiceController*> listening;
        for (size_t i = first; i < end; ++i)
        {
            const Utterance& u = utterances[i];
            controllers.push_back(loading[i - first].get());
            SphinxVoiceController& controller = *controllers.back();
            ASSERT_TRUE(controller.IsInitialised()) << u.text;
            ASSERT_TRUE(ListenToTableGrammar(controller)) << u.text;
            controller.Start();
            controller.StartListening();
            listening.push_back(&controller);
        }
        const std::vector<std::vector<std::string>> heard = ListenAll(listening, 4000);
        for (size_t i = first; i < end; ++i)
        {
            const Utterance& u = utterances[i];
            const std::vector<std::string>& got = heard[i - first];
            const std::vector<std::string> expected =
                u.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{u.expected};
            EXPECT_TRUE(controllers[i - first]->WaitUntilInputUsedUp(std::chrono::milliseconds(0))) << u.text;
            EXPECT_EQ(got, expected) << "\"" << u.text << "\" (" << (u.voice.empty() ? "default" : u.voice)
                                     << (u.recording ? " " + u.recording->espeakOptions + " padded " +
                                                           std::to_string(u.recording->pad) + " s"
                                                     : std::string())
                                     << ")";
            auto& [right, all] = rightPerVoice[u.voice];
            right += got == expected;
            ++all;
            std::printf("  %-9s %-62s heard: %s\n", u.voice.c_str(), u.text.c_str(),
                        got.empty() ? "nothing" : got.front().c_str());
            controllers[i - first]->Stop();
        }
    }
    for (const auto& [voice, counts] : rightPerVoice)
        std::printf("%s, %s: %d of %d heard as they should be\n", table.c_str(), voice.c_str(), counts.first,
                    counts.second);
}

TEST(SpokenCommandWordsTest, EachCommandWordOfTheLoadedGrammarIsHeardAsItself)
{
    std::vector<Utterance> utterances;
    for (const char* voice : TableVoices)
        for (const char* word : {"white", "green", "blue", "violet", "annotation", "room"})
            utterances.push_back({word, voice, word});
    ExpectHeardAsThemselves("command words", utterances);
}

TEST(WordsOfOtherGrammarsTest, RunNoCommand)
{
    // The colours of volumes with other channels and the counting tool's words.
    std::vector<Utterance> utterances;
    for (const char* voice : TableVoices)
        for (const char* word : {"red", "orange", "yellow", "light blue", "grey", "black", "cyan", "eraser",
                                 "counting red"})
            utterances.push_back({word, voice, ""});
    ExpectHeardAsThemselves("words of other grammars", utterances);
}

TEST(PlainlyRecordedWordsTest, AreHeardAsThemselvesAndNeverAsAnotherCommand)
{
    // Clips as a user makes them, with nothing around the voice but the digital silence of
    // the padding (and sox's dither, the same in every run): the recogniser lays its own noise floor over that
    // silence. Without it, the default voice's "violet" ran "white" and its "green" was
    // refused; the rest samples the variants of voice, resampler, padding, speed and pitch
    // that the recogniser was measured over.
    const Recording sox{};
    const Recording ffmpeg{"", true};
    std::vector<Utterance> utterances = {
        {"violet", "en", "violet", sox},
        {"green", "en", "green", sox},
        {"white", "en", "white", sox},
        {"blue", "en", "blue", sox},
        {"violet", "en-gb+f4", "violet", sox},
        {"violet", "en", "violet", ffmpeg},
        {"white", "en", "white", Recording{"", false, 2.0}},
        {"blue", "en", "blue", Recording{"-s 200"}},
        {"violet", "en", "violet", Recording{"-p 30"}},
        // Without padding: weighed over the whole clip, the silence after the word set "room"
        // too near "blue"; over the word it lies clearly above.
        {"room", "en", "room", Recording{"", false, 0.0}},
        {"room", "en-gb+f4", "room", Recording{"", false, 0.0}},
        // With two seconds of padding the other way round: over the word alone "blue" lay too
        // near "room", over the whole clip clearly above.
        {"blue", "en-us", "blue", Recording{"", false, 2.0}},
        // Speaking rates from 120 to 200 words a minute, with and without padding. The
        // default voice's slow "room" without padding falls short of the triphones over the
        // whole clip, but over the word it fits better than they do: the shortfall lies in
        // the silence after it.
        {"room", "", "room", Recording{"-s 140", false, 0.0}},
        {"room", "", "room", Recording{"-s 120", false, 0.0}},
        {"blue", "", "blue", Recording{"-s 120"}},
        {"violet", "", "violet", Recording{"-s 160"}},
        {"green", "", "green", Recording{"-s 180", false, 0.0}},
        {"white", "", "white", Recording{"-s 200", false, 0.0}},
        // Outside the grammar: nothing. The slow "red" and "groom" fit "green" and "room"
        // over the word as well as the triphones do, but lie too near another phrase.
        {"red", "en", "", sox},
        {"groom", "en-029", "", Recording{"-p 30"}},
        {"red", "", "", Recording{"-s 160", false, 0.0}},
        {"red", "en-029", "", Recording{"-s 140", false, 0.0}},
        {"groom", "en-us", "", Recording{"-s 140", false, 0.0}},
    };
    ExpectHeardAsThemselves("plainly recorded words", utterances);
}

TEST(WordsBetweenTwoPhrasesTest, RunNoCommand)
{
    // "groom" fits "room" better than any other phrase, but "blue" only a little less: which
    // of two phrases it is cannot be told, and neither was said.
    ExpectHeardAsThemselves("words between two phrases", {{"groom", "en-us", ""}, {"groom", "en-gb-x-rp", ""}});
}

// Every core of the machine spinning until the object goes.
class BusyCores
{
public:
    BusyCores()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                {
                }
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

TEST(SpokenColoursTest, AreHeardAlikeWhateverTheLoadAndNeverAsAnotherCommand)
{
    // The colours of a one-channel volume and "red", outside its grammar, in voices that say
    // some of them unlike the model ("violet" near "white", "green" and "red" near each other),
    // each from a file paced as a microphone: once polled by quick frames on a quiet machine,
    // once by slow frames with every core busy, so that the recogniser finds the samples
    // waiting in other amounts at each wake-up. An utterance gives the same either way, and
    // is heard as itself or as nothing, never as another command; the default voice is heard.
    LvTest::TempDir dir;
    const char* const voices[] = {"en-us", "en-gb-x-gbcwmd", "en-029"};
    const char* const words[] = {"white", "green", "blue", "violet", "red"};
    std::vector<Utterance> utterances;
    for (const char* voice : voices)
        for (const char* word : words)
            utterances.push_back({word, voice, std::string(word) == "red" ? "" : word});
    std::vector<fs::path> files(utterances.size());
    for (size_t i = 0; i < utterances.size(); ++i)
        files[i] = Speak(dir, "colour" + std::to_string(i), utterances[i].text, utterances[i].voice);
    const auto listen = [&](std::chrono::milliseconds frame)
    {
        std::vector<std::unique_ptr<SphinxVoiceController>> controllers;
        std::vector<SphinxVoiceController*> listening;
        for (const fs::path& file : files)
        {
            controllers.push_back(std::make_unique<SphinxVoiceController>(FileInput(file)));
            EXPECT_TRUE(controllers.back()->IsInitialised());
            EXPECT_TRUE(ListenToTableGrammar(*controllers.back()));
        }
        // The inputs start with their controllers: listening begins before the first read.
        for (const auto& controller : controllers)
        {
            controller->Start();
            controller->StartListening();
            listening.push_back(controller.get());
        }
        std::vector<std::vector<std::string>> heard = ListenAll(listening, 4000, frame);
        for (const auto& controller : controllers)
        {
            EXPECT_TRUE(controller->WaitUntilInputUsedUp(std::chrono::milliseconds(0)));
            controller->Stop();
        }
        return heard;
    };
    const std::vector<std::vector<std::string>> quiet = listen(std::chrono::milliseconds(10));
    std::vector<std::vector<std::string>> busy;
    {
        BusyCores cores;
        busy = listen(std::chrono::milliseconds(300));
    }
    std::map<std::string, std::pair<int, int>> heardPerVoice;
    for (size_t i = 0; i < utterances.size(); ++i)
    {
        const Utterance& u = utterances[i];
        const std::string said = "\"" + u.text + "\" (" + u.voice + ")";
        EXPECT_EQ(busy[i], quiet[i]) << said;
        for (const std::vector<std::string>& heard : {quiet[i], busy[i]})
        {
            EXPECT_LE(heard.size(), 1u) << said;
            for (const std::string& phrase : heard)
                EXPECT_EQ(phrase, u.expected) << said << " ran another command";
        }
        if (u.voice == std::string(voices[0]) && !u.expected.empty())
        {
            EXPECT_EQ(quiet[i], std::vector<std::string>{u.expected}) << said;
        }
        auto& [quietHeard, busyHeard] = heardPerVoice[u.voice];
        quietHeard += !u.expected.empty() && quiet[i] == std::vector<std::string>{u.expected};
        busyHeard += !u.expected.empty() && busy[i] == std::vector<std::string>{u.expected};
        std::printf("  %-15s %-7s quiet: %-7s busy: %s\n", u.voice.c_str(), u.text.c_str(),
                    quiet[i].empty() ? "nothing" : quiet[i].front().c_str(),
                    busy[i].empty() ? "nothing" : busy[i].front().c_str());
    }
    for (const auto& [voice, counts] : heardPerVoice)
        std::printf("colours, %s: %d of 4 heard quiet, %d busy\n", voice.c_str(), counts.first, counts.second);
}

// A clip as a microphone that the test hands over: the samples that have arrived (Arrive,
// from the test's thread) are read in pieces of at most `piece` (each Available says no more),
// and a second of quiet follows the clip. Listening may begin as the reader reaches a place in
// the clip, in the middle of a read, as push-to-talk going down would have it.
class HandedInput : public Audio::IAudioCapture
{
public:
    HandedInput(const fs::path& wav, int piece) : m_piece(piece)
    {
        Audio::WavData data;
        std::string error;
        EXPECT_TRUE(Audio::ReadWavFile(wav, data, error)) << error;
        EXPECT_EQ(data.sampleRate, SphinxVoiceController::SAMPLE_RATE);
        m_samples = std::move(data.samples);
        m_samples.resize(m_samples.size() + SphinxVoiceController::SAMPLE_RATE, 0);
    }
    void Arrive(size_t count) { m_arrived = std::min(m_samples.size(), m_arrived + count); }
    void ListenAt(size_t place, std::function<void()> listen)
    {
        m_listenAt = place;
        m_listen = std::move(listen);
    }
    size_t Size() const { return m_samples.size(); }

    std::vector<std::string> GetDeviceNames() const override { return {"clip"}; }
    std::string GetDefaultDeviceName() const override { return "clip"; }
    bool Open(const std::string&, int sampleRate, int) override { return sampleRate == SphinxVoiceController::SAMPLE_RATE; }
    bool IsOpen() const override { return true; }
    std::string GetOpenDeviceName() const override { return "clip"; }
    void Start() override {}
    int Available() override { return int(std::min(m_arrived.load() - m_position, size_t(m_piece))); }
    void Read(int16_t* samples, int count) override
    {
        std::copy_n(m_samples.begin() + std::ptrdiff_t(m_position), count, samples);
        m_position += size_t(count);
        if (m_listen && m_position >= m_listenAt)
            std::exchange(m_listen, nullptr)();
    }
    void Close() override {}
    bool IsUsedUp() const override { return m_position >= m_samples.size(); }

private:
    std::vector<int16_t> m_samples;
    int m_piece;
    std::atomic<size_t> m_arrived{0};
    size_t m_position = 0;
    size_t m_listenAt = 0;
    std::function<void()> m_listen;
};

TEST(SpokenClipsTest, AreWeighedAlikeHoweverTheSamplesAreReadAndWhenListeningBegan)
{
    // One clip read by the recogniser in pieces of 1, 160, 1000 or 4096 samples, arriving all
    // at once, a few at each frame, or seconds at a time found by a stalled reader, and with
    // listening from the start or begun in the middle of a read just after the word began: every
    // utterance is cut at the same places and weighed alike (the grammar's phrase and its
    // score), and the same phrase is heard, whatever the reading.
    LvTest::TempDir dir;
    const std::vector<Utterance> clips = {
        {"violet", "en-us", "violet"},
        {"green", "en", "green", Recording{}},
        {"room", "", "room", Recording{"-s 140", false, 0.0}},
        {"red", "en", "", Recording{}},
    };
    struct Reading
    {
        const char* name;
        int piece;
        // Samples that arrive at each frame (0: the whole clip waits from the start).
        size_t arrival;
        // Listening begins this far after the word began (none: from the start).
        std::optional<double> listenAfter;
    };
    const Reading readings[] = {
        {"pieces of 1", 1, 0, std::nullopt},
        {"pieces of 160", 160, 0, std::nullopt},
        {"pieces of 1000, a few at each frame", 1000, 1500, std::nullopt},
        {"pieces of 4096", 4096, 0, std::nullopt},
        {"stalled: seconds waiting", 4096, 40000, std::nullopt},
        {"push-to-talk, pieces of 1000", 1000, 2500, 0.3},
        {"push-to-talk, pieces of 4096", 4096, 3000, 0.35},
    };
    struct Run
    {
        std::vector<std::string> heard;
        std::vector<SphinxVoiceController::Weighing> weighings;
    };
    std::vector<fs::path> files;
    std::vector<size_t> wordStarts;
    for (size_t i = 0; i < clips.size(); ++i)
    {
        const Utterance& u = clips[i];
        files.push_back(u.recording ? Recorded(dir, "clip" + std::to_string(i), u.text, u.voice, *u.recording)
                                    : Speak(dir, "clip" + std::to_string(i), u.text, u.voice));
        // Where the word begins: the first sample far above the quiet or the room's noise.
        Audio::WavData data;
        std::string error;
        ASSERT_TRUE(Audio::ReadWavFile(files.back(), data, error)) << error;
        const auto loud = std::find_if(data.samples.begin(), data.samples.end(), [](int16_t v) { return std::abs(v) > 500; });
        wordStarts.push_back(size_t(loud - data.samples.begin()));
    }
    std::vector<std::vector<Run>> runs(clips.size(), std::vector<Run>(std::size(readings)));
    // A few recognisers at once, each loading its model beside the others.
    std::vector<std::pair<size_t, size_t>> cases;
    for (size_t c = 0; c < clips.size(); ++c)
        for (size_t r = 0; r < std::size(readings); ++r)
            cases.emplace_back(c, r);
    constexpr size_t BATCH = 8;
    for (size_t first = 0; first < cases.size(); first += BATCH)
    {
        const size_t end = std::min(cases.size(), first + BATCH);
        std::vector<std::future<std::unique_ptr<SphinxVoiceController>>> loading;
        std::vector<HandedInput*> inputs;
        for (size_t i = first; i < end; ++i)
        {
            auto input = std::make_unique<HandedInput>(files[cases[i].first], readings[cases[i].second].piece);
            inputs.push_back(input.get());
            loading.push_back(std::async(std::launch::async, [input = std::move(input)]() mutable {
                return std::make_unique<SphinxVoiceController>(std::move(input));
            }));
        }
        std::vector<std::unique_ptr<SphinxVoiceController>> controllers;
        for (size_t i = first; i < end; ++i)
        {
            const Reading& reading = readings[cases[i].second];
            controllers.push_back(loading[i - first].get());
            SphinxVoiceController& controller = *controllers.back();
            ASSERT_TRUE(controller.IsInitialised());
            ASSERT_TRUE(ListenToTableGrammar(controller));
            HandedInput& input = *inputs[i - first];
            input.Arrive(reading.arrival == 0 ? input.Size() : reading.arrival);
            if (reading.listenAfter)
                input.ListenAt(wordStarts[cases[i].first] + size_t(*reading.listenAfter * 16000),
                               [&controller] { controller.StartListening(); });
            else
                controller.StartListening();
            controller.Start();
        }
        std::vector<SphinxVoiceController*> listening;
        for (const auto& controller : controllers)
            listening.push_back(controller.get());
        const std::vector<std::vector<std::string>> heard =
            ListenAll(listening, 4000, std::chrono::milliseconds(25),
                      [&](size_t k) { inputs[k]->Arrive(readings[cases[first + k].second].arrival); });
        for (size_t k = 0; k < controllers.size(); ++k)
        {
            Run& run = runs[cases[first + k].first][cases[first + k].second];
            EXPECT_TRUE(controllers[k]->WaitUntilInputUsedUp(std::chrono::milliseconds(0)))
                << readings[cases[first + k].second].name;
            run.heard = heard[k];
            run.weighings = controllers[k]->GetWeighings();
            controllers[k]->Stop();
        }
    }
    for (size_t c = 0; c < clips.size(); ++c)
    {
        const Utterance& u = clips[c];
        const std::string said = "\"" + u.text + "\" (" + (u.voice.empty() ? "default" : u.voice) + ")";
        const Run& reference = runs[c][0];
        ASSERT_FALSE(reference.weighings.empty()) << said << ": no utterance was weighed";
        for (size_t r = 0; r < std::size(readings); ++r)
        {
            const Run& run = runs[c][r];
            EXPECT_EQ(run.heard, u.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{u.expected})
                << said << ", " << readings[r].name;
            ASSERT_EQ(run.weighings.size(), reference.weighings.size()) << said << ", " << readings[r].name;
            for (size_t w = 0; w < run.weighings.size(); ++w)
            {
                const auto& got = run.weighings[w];
                const auto& want = reference.weighings[w];
                EXPECT_EQ(got, want) << said << ", " << readings[r].name << ": samples " << got.first << " to "
                                     << got.end << " heard as \"" << got.hypothesis << "\" (" << got.score
                                     << ") taken as \"" << got.phrase << "\", against " << want.first << " to "
                                     << want.end << " \"" << want.hypothesis << "\" (" << want.score << ") \""
                                     << want.phrase << "\"";
            }
        }
    }
}

// Sentences of ordinary words, none of them a command word, drawn by a fixed sequence so that
// every run speaks the same ones.
std::vector<std::string> OrdinarySentences(size_t count, size_t words, unsigned seed)
{
    static const char* const vocabulary[] = {
        "the",   "weather", "was",    "quite",  "pleasant", "this",    "morning", "and",      "we",       "walked",
        "along", "river",   "please", "send",   "me",       "report",  "before",  "meeting", "tomorrow", "afternoon",
        "my",    "brother", "bought", "a",      "new",      "car",     "last",    "week",     "drove",    "it",
        "to",    "coast",   "she",    "reads",  "book",     "every",   "evening", "after",    "dinner",   "there",
        "is",    "small",   "shop",   "at",     "corner",   "of",      "street",  "children", "played",   "garden"};
    std::mt19937 draw(seed);
    std::vector<std::string> sentences;
    for (size_t s = 0; s < count; ++s)
    {
        std::string sentence;
        for (size_t w = 0; w < words; ++w)
            sentence += (w == 0 ? "" : " ") + std::string(vocabulary[draw() % std::size(vocabulary)]);
        sentences.push_back(sentence);
    }
    return sentences;
}

TEST(OrdinarySentencesTest, RunNoCommand)
{
    std::vector<Utterance> utterances;
    for (const std::string& sentence : OrdinarySentences(4, 10, 120))
        utterances.push_back({sentence, TableVoices[0], ""});
    for (const std::string& sentence : OrdinarySentences(4, 6, 121))
        utterances.push_back({sentence, TableVoices[1], ""});
    ExpectHeardAsThemselves("sentences", utterances);
}

TEST(SphinxVoiceControllerTest, TheTriphoneSearchIsBuiltOnlyWhenTheQuickSearchesLeaveAnUtteranceOpen)
{
    // Building the search over every triphone takes longer than loading the model, and
    // decoding with it many times as long as the utterance: a command word that the quick
    // searches set clearly inside the grammar is heard without it, after the phone loop alone
    // when that suffices; a near word that they leave open is weighed by it and refused.
    LvTest::TempDir dir;
    struct Case
    {
        const char* text;
        const char* voice;
        std::vector<std::string> expected;
        bool triphones;
        // The phone loop, the context-independent phones, the triphones.
        int searches;
    };
    const Case cases[] = {
        {"white", "en-us", {"white"}, false, 1},
        {"annotation", "en-us+f2", {"annotation"}, false, 2},
        {"", "en-us", {}, false, 0},
        {"grey", "en-us+f2", {}, true, 3},
        {"green", "en-us", {"green"}, true, 3},
    };
    std::vector<std::unique_ptr<SphinxVoiceController>> controllers;
    std::vector<SphinxVoiceController*> listening;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        controllers.push_back(std::make_unique<SphinxVoiceController>(
            FileInput(Speak(dir, "lazy" + std::to_string(i), c.text, c.voice), false)));
        SphinxVoiceController& controller = *controllers.back();
        ASSERT_TRUE(controller.IsInitialised()) << c.text;
        ASSERT_TRUE(ListenToTableGrammar(controller)) << c.text;
        EXPECT_FALSE(controller.HasTriphoneSearch()) << c.text << ": built before any utterance";
        controller.Start();
        controller.StartListening();
        listening.push_back(&controller);
    }
    const std::vector<std::vector<std::string>> heard = ListenAll(listening, 4000);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_TRUE(controllers[i]->WaitUntilInputUsedUp(std::chrono::milliseconds(0))) << cases[i].text;
        EXPECT_EQ(heard[i], cases[i].expected) << cases[i].text << " (" << cases[i].voice << ")";
        EXPECT_EQ(controllers[i]->HasTriphoneSearch(), cases[i].triphones)
            << cases[i].text << " (" << cases[i].voice << ")";
        EXPECT_EQ(controllers[i]->GetSearchesOfLastWeighing(), cases[i].searches)
            << cases[i].text << " (" << cases[i].voice << ")";
        controllers[i]->Stop();
    }
}

TEST(SphinxVoiceControllerTest, WithoutThePhoneModelTheFreeLoopAloneWeighsAnUtterance)
{
    // A model folder of the usual acoustic model and dictionary only (a recogniser whose
    // input does not open names its folder without loading it).
    LvTest::TempDir dir;
    const fs::path usual = SphinxVoiceController(std::make_unique<Audio::WavFileCapture>()).GetModelFolder();
    const fs::path model = dir / "model";
    fs::create_directories(model);
    fs::create_directory_symlink(fs::absolute(usual / "en-us"), model / "en-us");
    fs::create_symlink(fs::absolute(usual / "cmudict-en-us.dict"), model / "cmudict-en-us.dict");
    const std::string previous = ConfigManager::GetStringVariable("speechModelFolder");
    ConfigManager::SetStringVariable("speechModelFolder", model.string());
    struct Case
    {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{"white", {"white"}}, {"orange", {}}};
    std::vector<std::unique_ptr<SphinxVoiceController>> controllers;
    std::vector<SphinxVoiceController*> listening;
    for (const Case& c : cases)
    {
        controllers.push_back(
            std::make_unique<SphinxVoiceController>(FileInput(Speak(dir, c.text, c.text), false)));
        SphinxVoiceController& controller = *controllers.back();
        EXPECT_EQ(controller.GetModelFolder(), model.string());
        ASSERT_TRUE(controller.IsInitialised()) << c.text;
        ASSERT_TRUE(ListenToTableGrammar(controller)) << c.text;
        controller.Start();
        controller.StartListening();
        listening.push_back(&controller);
    }
    ConfigManager::SetStringVariable("speechModelFolder", previous);
    const std::vector<std::vector<std::string>> heard = ListenAll(listening, 4000);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(heard[i], cases[i].expected) << cases[i].text;
        EXPECT_EQ(controllers[i]->GetSearchesOfLastWeighing(), 1) << cases[i].text;
        EXPECT_FALSE(controllers[i]->HasTriphoneSearch()) << cases[i].text;
        controllers[i]->Stop();
    }
}

TEST(SphinxVoiceControllerTest, PhrasesHeardWhileNotListeningAreDropped)
{
    LvTest::TempDir dir;
    SphinxVoiceController controller(FileInput(Speak(dir, "red", "red")));
    VoiceCmd::RuleRegistry registry;
    ProjectGrammars grammars;
    grammars.Register(registry, 2);
    // Switched to before its grammar comes: the grammar then makes the state's search active.
    EXPECT_FALSE(controller.SwitchState(2));
    ASSERT_TRUE(controller.SetGrammarRule(2, registry.BuildRule(2)));
    controller.Start();
    controller.StartListening();
    std::string phrase;
    // Polled as the frames do until the phrase comes or the input is used up (every phrase
    // is queued by then), however long the weighing of the utterance takes on a busy machine.
    for (bool usedUp = false; phrase.empty() && !usedUp;)
    {
        usedUp = controller.WaitUntilInputUsedUp(std::chrono::milliseconds(25));
        controller.PollCommand(phrase);
    }
    // Recognised, then listening stops before the poll: the phrase is gone.
    EXPECT_EQ(phrase, "red");
    controller.StopListening();
    controller.PollCommand(phrase);
    EXPECT_EQ(phrase, "");
}

// A file input that delivers its samples only up to a point the test moves, however fast the
// reading thread runs: what was read before listening began is then a fact of the test, not of
// how busy the machine is.
class HeldInput : public Audio::IAudioCapture
{
public:
    explicit HeldInput(const fs::path& wav) : m_file(16000) { m_file.AddDevice("file", wav); }
    std::vector<std::string> GetDeviceNames() const override { return m_file.GetDeviceNames(); }
    std::string GetDefaultDeviceName() const override { return m_file.GetDefaultDeviceName(); }
    bool Open(const std::string& name, int sampleRate, int bufferSamples) override
    {
        return m_file.Open(name, sampleRate, bufferSamples);
    }
    bool IsOpen() const override { return m_file.IsOpen(); }
    std::string GetOpenDeviceName() const override { return m_file.GetOpenDeviceName(); }
    void Start() override { m_file.Start(); }
    int Available() override
    {
        const int64_t held = m_release.load() - m_read.load();
        return int(std::min<int64_t>(m_file.Available(), std::max<int64_t>(0, held)));
    }
    void Read(int16_t* samples, int count) override
    {
        m_file.Read(samples, count);
        m_read += count;
    }
    void Close() override { m_file.Close(); }
    bool IsUsedUp() const override { return m_file.IsUsedUp(); }

    // Lets the reader take samples up to `samples` from the file's first.
    void ReleaseUpTo(int64_t samples) { m_release = samples; }
    int64_t SamplesRead() const { return m_read.load(); }

private:
    Audio::WavFileCapture m_file;
    std::atomic<int64_t> m_release{0};
    std::atomic<int64_t> m_read{0};
};

TEST(SphinxVoiceControllerTest, AWordBegunBeforeListeningIsHeardWhole)
{
    // "red" spoken from 1.5 s into the input; listening begins only once it has been said and
    // read, as when push-to-talk goes down with the word (listening starts after its end).
    LvTest::TempDir dir;
    const fs::path spoken = dir / "word-22k.wav";
    const fs::path voice = dir / "word-16k.wav";
    const fs::path wav = dir / "word.wav";
    AudioTest::RunOutput("espeak-ng -v en-us -w '" + spoken.string() + "' red");
    AudioTest::RunOutput("sox -R '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + voice.string() + "' pad 1.5 1.5");
    AudioTest::RunOutput("sox -R -n -r 16000 -c 1 -b 16 '" + (dir / "noise.wav").string() +
                         "' synth 4 whitenoise vol 0.002");
    AudioTest::RunOutput("sox -R -m '" + voice.string() + "' '" + (dir / "noise.wav").string() + "' '" + wav.string() + "'");
    const double wordEnd = 1.5 + std::stod(AudioTest::RunOutput("soxi -D '" + spoken.string() + "'"));

    auto owned = std::make_unique<HeldInput>(wav);
    HeldInput& input = *owned;
    SphinxVoiceController controller(std::move(owned));
    VoiceCmd::RuleRegistry registry;
    ProjectGrammars grammars;
    grammars.Register(registry, 2);
    controller.SwitchState(2);
    ASSERT_TRUE(controller.SetGrammarRule(2, registry.BuildRule(2)));
    // Everything up to 0.15 s after the word is read while nobody listens: the second kept
    // before listening reaches back to 1.15 s and so holds the whole word.
    const int64_t beforeListening = int64_t((wordEnd + 0.15) * 16000);
    input.ReleaseUpTo(beforeListening);
    controller.Start();
    std::string phrase;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (input.SamplesRead() < beforeListening && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        controller.PollCommand(phrase);
    }
    ASSERT_EQ(input.SamplesRead(), beforeListening) << "the reader took no samples for a minute";
    EXPECT_EQ(phrase, "");
    controller.StartListening();
    input.ReleaseUpTo(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Listen(controller), std::vector<std::string>{"red"});
    controller.Stop();
}

TEST(SphinxVoiceControllerTest, FailuresAreWarningsAndFalse)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* name;
        bool initialised;
        std::function<bool(SphinxVoiceController&)> call;
        const char* warning;
    };
    auto emptyRule = std::make_shared<GrammarRule>(GrammarRule{"DenseVoxelViewer", std::make_shared<RuleGroup>(0, false)});
    emptyRule->m_group->AddWord("");
    auto unparsable = std::make_shared<GrammarRule>(GrammarRule{"DenseVoxelViewer", Alternatives({"GFP (488"})});
    const Case cases[] = {
        {"switch before initialisation", false, [](SphinxVoiceController& c) { return c.SwitchState(2); },
         "@Sphinx.SwitchState: Sphinx had not been initialized!"},
        {"grammar before initialisation", false,
         [](SphinxVoiceController& c) { return c.SetGrammarRule(2, std::make_shared<GrammarRule>(GrammarRule{"x", Alternatives({"red"})})); },
         "@Sphinx.SwitchState: Sphinx had not been initialized!"},
        {"empty words", true, [&](SphinxVoiceController& c) { return c.SetGrammarRule(2, emptyRule); },
         "@Sphinx.SetGrammarRule: Tried to set a empty grammar rule!"},
        {"state without a name", true, [](SphinxVoiceController& c) { return c.SwitchState(7); },
         "@Sphinx.SwitchState: Failed to set search!"},
        {"grammar that does not parse", true, [&](SphinxVoiceController& c) { return c.SetGrammarRule(2, unparsable); },
         "@Sphinx.SetGrammarRule: Failed to parse the grammar!"},
    };
    const fs::path wav = Speak(dir, "silence", "");
    for (const Case& c : cases)
    {
        auto input = std::make_unique<Audio::WavFileCapture>();
        if (c.initialised)
            input->AddDevice("file", wav);
        SphinxVoiceController controller(std::move(input));
        ASSERT_EQ(controller.IsInitialised(), c.initialised) << c.name;
        controller.Start();
        EXPECT_EQ(controller.IsWorkerRunning(), c.initialised) << c.name;
        log.Clear();
        EXPECT_FALSE(c.call(controller)) << c.name;
        EXPECT_NE(log.Text().find(c.warning), std::string::npos) << c.name << ": " << log.Text();
        EXPECT_NE(log.Text().find("File:sphinxvoicecontroller.cpp"), std::string::npos) << c.name;
    }
}

TEST(SphinxVoiceControllerTest, StateAndGrammarSwitchesWhileTheWorkerRuns)
{
    LvTest::TempDir dir;
    SphinxVoiceController controller(FileInput(Speak(dir, "blue", "blue")));
    VoiceCmd::RuleRegistry registry;
    ProjectGrammars grammars;
    for (int id : {0, 1, 2})
    {
        grammars.Register(registry, id);
        ASSERT_TRUE(controller.SetGrammarRule(id, registry.BuildRule(id)));
    }
    ASSERT_TRUE(controller.SwitchState(0));
    controller.Start();
    controller.StartListening();
    std::string phrase;
    for (int i = 0; i < 60; ++i)
    {
        controller.PollCommand(phrase);
        EXPECT_TRUE(controller.SwitchState(i % 3));
        if (i % 10 == 0)
        {
            EXPECT_TRUE(controller.SetGrammarRule(i % 3, registry.BuildRule(i % 3)));
        }
        if (i % 7 == 0)
            controller.IsListening() ? controller.StopListening() : controller.StartListening();
        std::this_thread::sleep_for(std::chrono::milliseconds(21));
        EXPECT_TRUE(controller.IsWorkerRunning());
    }
    // Stop right after a wake-up: the worker ends and is joined.
    controller.PollCommand(phrase);
    controller.Stop();
    EXPECT_FALSE(controller.IsWorkerRunning());
}

TEST(VoiceCommandManagerTest, PushToTalkListensOnlyAfterHalfASecond)
{
    LvTest::TempDir dir;
    VoiceCmd::VoiceCommandManager manager;
    manager.SetController(std::make_unique<SphinxVoiceController>(FileInput(Speak(dir, "silence", ""))));
    VoiceCmd::IVoiceController& controller = *manager.GetController();
    struct Step
    {
        bool held;
        float dt;
        bool listening;
    };
    // 500 ms exactly starts nothing; the next frame past it does; the release stops it.
    const Step steps[] = {{true, 0.25f, false}, {true, 0.25f, false}, {true, 0.001f, true},
                          {true, 1.0f, true},   {false, 0.01f, false}, {true, 0.4f, false}, {false, 0.2f, false}};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        if (steps[i].held != manager.IsPushToTalkHeld())
            manager.SetPushToTalkHeld(steps[i].held);
        manager.Update(steps[i].dt, nullptr);
        EXPECT_EQ(controller.IsListening(), steps[i].listening) << "step " << i;
    }
}

struct Recorder : SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { events.push_back(event); }
    std::vector<VoiceCmd::VoiceCommandEvent> events;
};

TEST(VoiceCommandManagerTest, ASpokenColourBecomesItsCommandEvent)
{
    LvTest::TempDir dir;
    SB::EventManager events;
    Recorder recorder;
    events.AddReceiver<VoiceCmd::VoiceCommandEvent>(&recorder, 0xFF);
    VoiceCmd::VoiceCommandManager manager;
    ProjectGrammars grammars;
    grammars.Register(manager.GetRuleRegistry(), 2);
    // Applied before the recogniser exists: kept, and handed over with it.
    EXPECT_FALSE(manager.ApplyGrammarRule(2));
    manager.PushState(2);
    auto owned = std::make_unique<SphinxVoiceController>(FileInput(Speak(dir, "red", "red")));
    SphinxVoiceController& controller = *owned;
    manager.SetController(std::move(owned));
    EXPECT_EQ(manager.GetState(), 2);
    manager.SetPushToTalkHeld(true);
    // Frames until the command comes or the input is used up (every phrase is queued by then).
    for (bool usedUp = false; recorder.events.empty() && !usedUp;)
    {
        usedUp = controller.WaitUntilInputUsedUp(std::chrono::milliseconds(25));
        manager.Update(0.025f, &events);
    }
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(manager.GetLastCommand(), "red");
    EXPECT_EQ(recorder.events[0].ruleId, 2);
    EXPECT_EQ(recorder.events[0].words, (std::vector<std::string>{"red", "red"}));
    // Popping to the base state and below.
    manager.ResetStates();
    EXPECT_EQ(manager.GetState(), 0);
    manager.PopState();
    EXPECT_EQ(manager.GetState(), 0);
    events.RemoveReceiver<VoiceCmd::VoiceCommandEvent>(&recorder);
}

} // namespace
