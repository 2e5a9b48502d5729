// Speech recognition: the voice controller (SphinxVoiceController) hearing one spoken command
// ("red", spoken by espeak-ng with a second's pause either side over the faint noise of a room,
// as the speech tests make it) from a WAV file read unpaced, with the volume's grammar, from
// construction (the model loaded) to the phrase polled; beside Debian's pocketsphinx program
// (pocketsphinx_continuous) decoding the same file with the same model, dictionary, JSGF
// grammar and decoder settings (voice threshold 3.0, batch normalisation, every senone
// scored), whole process. Each iteration times both back to back; "ratio" is the controller's
// time over the program's. The controller also loads the phone language model, and decodes an
// utterance four times (live, then whole by the grammar, by the free loop of phones that keeps
// words outside the grammar out, and by the grammar less the phrase heard, which the phrase
// must score clearly above; the context-independent phones and the triphones over the phone
// language model weigh only what the loop leaves open, and this word is not such), the
// program once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "audio/capture/audiocapture.h"
#include "benchanchor.h"
#include "benchfolder.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/sphinxvoicecontroller.h"

namespace
{

using Clock = std::chrono::steady_clock;
using VoiceCmd::RuleGroup;
namespace fs = std::filesystem;

constexpr int VolumeState = 2;

const Bench::TempFolder& Folder()
{
    static const Bench::TempFolder folder("lumivox-speech-bench-", true);
    return folder;
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The speech tests' recording of one word.
fs::path Speak(const std::string& word)
{
    const fs::path dir = Folder().path;
    const std::string spoken = (dir / "spoken.wav").string(), voice = (dir / "voice.wav").string();
    const std::string noise = (dir / "noise.wav").string(), wav = (dir / (word + ".wav")).string();
    if (!Run("sox -R -n -r 16000 -c 1 -b 16 '" + noise + "' synth 3 whitenoise vol 0.002") ||
        !Run("espeak-ng -v en-us -w '" + spoken + "' '" + word + "'") ||
        !Run("sox '" + spoken + "' -r 16000 -c 1 -b 16 '" + voice + "' pad 1.0 1.0") ||
        !Run("sox -m '" + voice + "' '" + noise + "' '" + wav + "'"))
        return {};
    return wav;
}

// What a volume project registers: its colours and the base project's annotation and room.
std::shared_ptr<VoiceCmd::GrammarRule> VolumeGrammar(VoiceCmd::RuleRegistry& registry,
                                                     std::vector<std::shared_ptr<RuleGroup>>& groups)
{
    for (std::initializer_list<const char*> words : {std::initializer_list<const char*>{"red", "green", "blue"},
                                                     std::initializer_list<const char*>{"annotation", "room"}})
    {
        auto alternatives = std::make_shared<RuleGroup>(RuleGroup::KIND_ALTERNATIVES, true);
        for (const char* word : words)
            alternatives->AddWord(word);
        auto group = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
        group->AddRule(alternatives);
        groups.push_back(group);
        registry.AddRule(VolumeState, group);
    }
    return registry.BuildRule(VolumeState);
}

std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

void BM_SpokenCommandBesidePocketsphinx(benchmark::State& state)
{
    const fs::path wav = Speak("red");
    if (wav.empty())
    {
        state.SkipWithError("espeak-ng or sox failed");
        return;
    }
    VoiceCmd::RuleRegistry registry;
    std::vector<std::shared_ptr<RuleGroup>> groups;
    const std::shared_ptr<VoiceCmd::GrammarRule> grammar = VolumeGrammar(registry, groups);
    const fs::path jsgf = Folder().path / "volume.gram";
    std::ofstream(jsgf) << grammar->BuildJsgfGrammar("Orilon_Grammar");

    double controllerSeconds = 0;
    double anchorSeconds = 0;
    std::string model;
    for (auto _ : state)
    {
        auto start = Clock::now();
        std::string phrase;
        {
            auto input = std::make_unique<Audio::WavFileCapture>(SphinxVoiceController::SAMPLE_RATE, false);
            input->AddDevice("file", wav);
            SphinxVoiceController controller(std::move(input));
            model = controller.GetModelFolder();
            if (!controller.IsInitialised())
                state.SkipWithError("the controller did not open its model or input");
            // The volume's state first, so that its grammar becomes the active search when it
            // comes (the switch itself reports that no grammar is there yet).
            controller.SwitchState(VolumeState);
            if (!controller.SetGrammarRule(VolumeState, grammar))
                state.SkipWithError("the controller did not take its grammar");
            controller.Start();
            controller.StartListening();
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (phrase.empty() && Clock::now() < deadline)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                controller.PollCommand(phrase);
            }
            controller.Stop();
        }
        controllerSeconds += Bench::Seconds(Clock::now() - start);
        if (phrase != "red")
            state.SkipWithError(("the controller heard \"" + phrase + "\"").c_str());

        start = Clock::now();
        const std::string heard = Output("pocketsphinx_continuous -infile '" + wav.string() + "' -hmm '" + model +
                                         "/en-us' -dict '" + model + "/cmudict-en-us.dict' -jsgf '" + jsgf.string() +
                                         "' -samprate 16000 -vad_threshold 3.0 -cmn batch -compallsen yes -logfn /dev/null "
                                         "2>/dev/null");
        anchorSeconds += Bench::Seconds(Clock::now() - start);
        if (heard != "red")
            state.SkipWithError(("pocketsphinx heard \"" + heard + "\"").c_str());
    }
    Bench::ReportRatio(state, "controller", controllerSeconds, "pocketsphinx", anchorSeconds);
}
BENCHMARK(BM_SpokenCommandBesidePocketsphinx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
