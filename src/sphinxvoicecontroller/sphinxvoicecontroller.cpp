#include "sphinxvoicecontroller/sphinxvoicecontroller.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/jsgf.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <random>

#include "audio/capture/audiocapture.h"
#include "configsettings/configmanager.h"
#include "sbframework/framestats.h"
#include "sbframework/sblog.h"
#include "sphinxvoicecontroller/rulegroup.h"

namespace
{

ps_decoder_t* Decoder(void* decoder)
{
    return static_cast<ps_decoder_t*>(decoder);
}

void Warn(const char* message, int line)
{
    Print(LOG_WARNING, "%s", message);
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, line);
}

// The phones of the en-us acoustic model. Each becomes a one-phone word of the out-of-grammar
// search: a loop of them follows any speech at all, with the same acoustic models the grammar's
// words use, so its score is what the sound itself is worth.
constexpr const char* PHONES[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY",
                                  "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY",
                                  "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

std::string ModelFolder()
{
    const std::string configured = ConfigManager::GetStringVariable("speechModelFolder");
    if (!configured.empty())
        return configured;
    std::error_code error;
    if (std::filesystem::is_directory("../data/Sphinx_Language/en-us", error))
        return "../data/Sphinx_Language/en-us";
    return "/usr/share/pocketsphinx/model/en-us";
}

} // namespace

SphinxVoiceController::SphinxVoiceController(std::unique_ptr<Audio::IAudioCapture> input)
    : m_searchNames{{0, "DefaultCommands"}, {1, "MainMenuFilter"}, {2, "DenseVoxelViewer"}},
      m_lastWake(int64_t(GetTimeMilliseconds())), m_modelFolder(ModelFolder())
{
    // The microphone first: without one the recogniser never hears anything, and its model
    // (the larger part of starting) is not loaded.
    m_audioInput = input != nullptr ? std::move(input) : std::make_unique<Audio::OpenALCapture>();
    if (!m_audioInput->Open("", SAMPLE_RATE, SAMPLE_RATE))
        return;
    // The library's own chatter stays out of the engine's console.
    err_set_logfp(nullptr);
    const std::string hmm = m_modelFolder + "/en-us";
    const std::string dict = m_modelFolder + "/cmudict-en-us.dict";
    // Every senone is scored in every frame ("-compallsen"): the decoder scales a frame's
    // scores by the best senone it computed, and a search computes only the senones of its
    // own words. Without it a grammar's score and the out-of-grammar search's are each
    // measured against their own best, and a word outside the grammar fitted onto the nearest
    // phrase looks as good as the phrase itself.
    // The voice detector's threshold over its noise estimate: at 3.4 a word that begins softly
    // ("annotation" in espeak-ng's en-us voice over a faint noise floor) was never taken for
    // speech at all; 3.0 still ignores the noise floor itself.
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-input_endian",
                           "little", "-samprate", std::to_string(SAMPLE_RATE).c_str(), "-vad_threshold", "3.0",
                           "-cmn", "batch", "-compallsen", "yes", nullptr);
    if (m_config != nullptr)
        m_decoder = ps_init(static_cast<cmd_ln_t*>(m_config));
    if (m_decoder == nullptr)
    {
        Warn("Failed to init sphinx.", __LINE__);
        if (m_config != nullptr)
            cmd_ln_free_r(static_cast<cmd_ln_t*>(m_config));
        m_config = nullptr;
        m_audioInput->Close();
        return;
    }
    AddOutOfGrammarSearch();
    // Grammars arrive later, through SetGrammarRule: having none yet is the normal state of a
    // fresh engine, not a failure to report on every start.
    Print(LOG_INFO, "Speech recogniser ready; its grammars arrive with the first recognition state.\n");

    m_audioInput->Start();
    m_readBuffer.assign(READ_SAMPLES, 0);
    m_isInitialised = true;
}

SphinxVoiceController::~SphinxVoiceController()
{
    StopWorker();
    if (m_audioInput != nullptr)
        m_audioInput->Close();
    // The phone model held for a triphone search that no utterance needed.
    if (m_phoneModel != nullptr)
        ngram_model_free(static_cast<ngram_model_t*>(m_phoneModel));
    // The decoder is freed whether or not the input ever opened; an utterance still open
    // keeps search lists that only its end releases.
    if (m_decoder != nullptr)
    {
        ps_end_utt(Decoder(m_decoder));
        ps_free(Decoder(m_decoder));
    }
    if (m_config != nullptr)
        cmd_ln_free_r(static_cast<cmd_ln_t*>(m_config));
}

void SphinxVoiceController::PollCommand(std::string& phrase)
{
    phrase.clear();
    {
        std::lock_guard<std::mutex> lock(m_phraseMutex);
        if (!m_isListening)
            m_phrases.clear();
        else if (!m_phrases.empty())
        {
            phrase = std::move(m_phrases.front());
            m_phrases.pop_front();
        }
    }
    if (m_stop)
        return;
    const int64_t now = int64_t(GetTimeMilliseconds());
    if (now - m_lastWake > m_wakeIntervalMs)
    {
        m_lastWake = now;
        {
            std::lock_guard<std::mutex> lock(m_workerMutex);
            m_wakePending = true;
        }
        m_workerCondition.notify_all();
    }
}

void SphinxVoiceController::Start()
{
    m_workerWanted = m_isInitialised;
    if (m_worker != nullptr || !m_isInitialised)
        return;
    m_stop = false;
    m_worker = std::make_unique<std::thread>(&SphinxVoiceController::WorkerLoop, this);
}

void SphinxVoiceController::StopWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_stop = true;
    }
    if (m_worker == nullptr)
        return;
    Print(LOG_INFO, "SphinxVoiceController. Waiting for worker to finish");
    m_workerCondition.notify_all();
    m_worker->join();
    m_worker.reset();
    Print(LOG_INFO, "SphinxVoiceController. Done, worker is deleted");
}

void SphinxVoiceController::Stop()
{
    m_workerWanted = false;
    StopWorker();
}

bool SphinxVoiceController::PauseWorker()
{
    const bool running = m_worker != nullptr;
    StopWorker();
    return running;
}

void SphinxVoiceController::ResumeWorker(bool wasRunning, bool stop)
{
    m_stop = stop;
    if ((wasRunning || m_workerWanted) && m_worker == nullptr && m_isInitialised)
    {
        m_stop = false;
        m_worker = std::make_unique<std::thread>(&SphinxVoiceController::WorkerLoop, this);
    }
}

bool SphinxVoiceController::Fail(const char* message, int line)
{
    StopWorker();
    Warn(message, line);
    return false;
}

bool SphinxVoiceController::SwitchState(int state)
{
    if (!m_isInitialised)
    {
        Warn("@Sphinx.SwitchState: Sphinx had not been initialized!", __LINE__);
        return false;
    }
    const bool stop = m_stop;
    const bool wasRunning = PauseWorker();
    ps_decoder_t* ps = Decoder(m_decoder);
    // Ending an utterance that never started is no failure.
    ps_end_utt(ps);
    // The state is kept even when its grammar has not come yet: the grammar, once set,
    // becomes the active search.
    m_currentState = state;
    return Reactivate(wasRunning, stop, "@Sphinx.SwitchState: Failed to set search!",
                      "@Sphinx.SwitchState: Failed to start utterance!");
}

std::string SphinxVoiceController::CurrentSearch() const
{
    // A state without a name selects the empty name, which no search has.
    const auto name = m_searchNames.find(m_currentState);
    return name != m_searchNames.end() ? name->second : std::string();
}

bool SphinxVoiceController::Reactivate(bool wasRunning, bool stop, const char* searchFailure, const char* startFailure)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    // The utterance under way when the state or grammar changed gives nothing; the next one
    // starts with a fresh voice detector, as after any utterance.
    DropUtterance();
    if (ps_set_search(ps, CurrentSearch().c_str()) < 0)
        return Fail(searchFailure, __LINE__);
    ps_start_stream(ps);
    if (ps_start_utt(ps) < 0)
        return Fail(startFailure, __LINE__);
    ResumeWorker(wasRunning, stop);
    return true;
}

bool SphinxVoiceController::SetGrammarRule(int /*state*/, const std::shared_ptr<VoiceCmd::GrammarRule>& rule)
{
    if (rule == nullptr || rule->m_group == nullptr || rule->m_group->IsEmpty())
    {
        Warn("@Sphinx.SetGrammarRule: Tried to set a empty grammar rule!", __LINE__);
        return false;
    }
    if (!m_isInitialised)
    {
        Warn("@Sphinx.SwitchState: Sphinx had not been initialized!", __LINE__);
        return false;
    }
    const bool stop = m_stop;
    const bool wasRunning = PauseWorker();
    ps_decoder_t* ps = Decoder(m_decoder);
    ps_end_utt(ps);

    const std::string text = rule->BuildJsgfGrammar(m_grammarName);
    Print(LOG_INFO, "Sphinx grammar %s: %s", rule->m_name.c_str(), rule->BuildJsgfRule(false).c_str());
    // Words holding the notation's own characters never parse (and the parser keeps what it
    // read of them): such a grammar is refused before it is parsed.
    const std::string body = rule->m_group->ToJsgf();
    const bool wordsPlain = body.find_first_of(";=<>*+/{}\"\\") == std::string::npos &&
                            std::count(body.begin(), body.end(), '(') == std::count(body.begin(), body.end(), ')') &&
                            std::count(body.begin(), body.end(), '[') == std::count(body.begin(), body.end(), ']');
    jsgf_t* grammar = wordsPlain ? jsgf_parse_string(text.c_str(), nullptr) : nullptr;
    bool added = false;
    if (grammar != nullptr)
    {
        added = AddNewJsgfRule(m_grammarName, rule->m_name, grammar, ps_get_logmath(ps),
                               float(cmd_ln_float32_r(static_cast<cmd_ln_t*>(m_config), "-lw")));
        jsgf_grammar_free(grammar);
    }
    else
        Warn("@Sphinx.SetGrammarRule: Failed to parse the grammar!", __LINE__);
    // The grammar's phrases, that a phrase heard is weighed against (a grammar refused leaves
    // the search, and its phrases, as they were).
    std::vector<std::string> phrases;
    if (added && rule->m_group->ToPhrases(MAX_WEIGHED_PHRASES, phrases))
        m_phrasesOfSearch[rule->m_name] = std::move(phrases);
    else if (added)
    {
        m_phrasesOfSearch.erase(rule->m_name);
        Print(LOG_WARNING, "Speech recogniser: grammar %s has more than %d phrases; a phrase heard is not weighed "
                           "against the others.\n", rule->m_name.c_str(), int(MAX_WEIGHED_PHRASES));
    }

    return Reactivate(wasRunning, stop, "@Sphinx.SetGrammarRule: Failed to set search!",
                      "@Sphinx.SetGrammarRule: Failed to start utterance!") &&
           added;
}

bool SphinxVoiceController::AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName, void* grammar,
                                           void* logMath, float languageWeight, const char* searchName)
{
    jsgf_t* jsgf = static_cast<jsgf_t*>(grammar);
    const std::string full = grammarName + "." + ruleName;
    jsgf_rule_t* rule = jsgf_get_rule(jsgf, full.c_str());
    fsg_model_t* fsg = rule != nullptr ? jsgf_build_fsg(jsgf, rule, static_cast<logmath_t*>(logMath), languageWeight)
                                       : nullptr;
    if (fsg == nullptr || ps_set_fsg(Decoder(m_decoder), searchName != nullptr ? searchName : ruleName.c_str(), fsg) < 0)
    {
        if (fsg != nullptr)
            fsg_model_free(fsg);
        Warn("@Sphinx.AddNewJsgfRule: Failed to set fsg!", __LINE__);
        return false;
    }
    fsg_model_free(fsg);
    return true;
}

bool SphinxVoiceController::AddPhoneLoopSearch(const char* searchName)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    std::string words;
    for (const char* phone : PHONES)
    {
        std::string word = std::string("garbage_") + phone;
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ps_add_word(ps, word.c_str(), phone, FALSE) < 0)
            continue;
        words += (words.empty() ? "" : "|") + word;
    }
    const std::string text = "#JSGF V1.0;\ngrammar Garbage;\n<phone> = (" + words + ");\npublic <loop> = <phone>+;\n";
    jsgf_t* grammar = words.empty() ? nullptr : jsgf_parse_string(text.c_str(), nullptr);
    const bool added = grammar != nullptr &&
                       AddNewJsgfRule("Garbage", "loop", grammar, ps_get_logmath(ps),
                                      float(cmd_ln_float32_r(static_cast<cmd_ln_t*>(m_config), "-lw")), searchName);
    if (grammar != nullptr)
        jsgf_grammar_free(grammar);
    return added;
}

void SphinxVoiceController::AddOutOfGrammarSearch()
{
    ps_decoder_t* ps = Decoder(m_decoder);
    cmd_ln_t* config = static_cast<cmd_ln_t*>(m_config);
    // The model's phone language model weighs phone sequences as English words have them: a
    // phrase said a little unlike the dictionary is then not outscored by an odd string of
    // phones, while another word or a sentence is. Searches over it: one of context-independent
    // phones (a tenth of a second for a word), which already sets sentences and most other
    // words far below it, and, for what is left, one of every triphone, which tells near words
    // apart ("grey" from "green"). Beside them the free loop of one-phone words: no language
    // model, but the phones in their context, and as quick as the first; it alone, or the two
    // quick scores together, set most command words so far above every other word that the
    // triphone search need not run (it costs about ten times as long as the utterance, and building it three
    // times as long as loading the acoustic model), so that search is built the first time an
    // utterance needs it.
    const std::string phoneModel = m_modelFolder + "/" + PHONE_MODEL_FILE;
    std::error_code error;
    ngram_model_t* model = std::filesystem::is_regular_file(phoneModel, error)
                               ? ngram_model_read(config, phoneModel.c_str(), NGRAM_AUTO, ps_get_logmath(ps))
                               : nullptr;
    if (model != nullptr)
    {
        cmd_ln_set_boolean_r(config, "-allphone_ci", true);
        const bool quick = ps_set_allphone(ps, QUICK_OUT_OF_GRAMMAR_SEARCH, model) >= 0;
        cmd_ln_set_boolean_r(config, "-allphone_ci", false);
        if (quick && AddPhoneLoopSearch(PHONE_LOOP_SEARCH))
        {
            m_phoneModel = model;
            m_outOfGrammar = OutOfGrammar::PHONE_MODEL;
            return;
        }
        ngram_model_free(model);
    }
    // Without the phone model: the free loop of one-phone words alone.
    if (AddPhoneLoopSearch(OUT_OF_GRAMMAR_SEARCH))
        m_outOfGrammar = OutOfGrammar::PHONE_LOOP;
    else
        Warn("Speech recogniser: no out-of-grammar search; every utterance is taken as its nearest phrase.",
             __LINE__);
}

bool SphinxVoiceController::MakeTriphoneSearch()
{
    if (m_phoneModel == nullptr)
        return m_triphoneSearchMade;
    ps_decoder_t* ps = Decoder(m_decoder);
    cmd_ln_t* config = static_cast<cmd_ln_t*>(m_config);
    // Its phone transitions are pruned harder than the grammars' (the library's default beam
    // took several times as long as the utterance, far behind the microphone; 1e-25 scored the
    // measured command words and near words as the default did, in about a twelfth of the
    // time). The settings are taken as the search is made, and put back.
    const double phoneBeam = cmd_ln_float64_r(config, "-pbeam");
    cmd_ln_set_boolean_r(config, "-allphone_ci", false);
    cmd_ln_set_float64_r(config, "-pbeam", 1e-25);
    m_triphoneSearchMade = ps_set_allphone(ps, OUT_OF_GRAMMAR_SEARCH, static_cast<ngram_model_t*>(m_phoneModel)) >= 0;
    cmd_ln_set_float64_r(config, "-pbeam", phoneBeam);
    // The search holds the model; it is made once, or never.
    ngram_model_free(static_cast<ngram_model_t*>(m_phoneModel));
    m_phoneModel = nullptr;
    if (!m_triphoneSearchMade)
        Warn("Speech recogniser: the triphone search could not be made; utterances it would weigh are refused.",
             __LINE__);
    return m_triphoneSearchMade;
}

bool SphinxVoiceController::Decode(const char* search, const std::vector<int16_t>& samples, std::string& phrase,
                                   int32_t& score, bool& whole)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    phrase.clear();
    score = 0;
    m_segments.clear();
    if (ps_set_search(ps, search) < 0)
        return false;
    // The front end's noise estimate starts afresh, so that both decodes of an utterance, and
    // every utterance, are weighed alike however much sound came before. So does the mean the
    // features are normalised by: the feature module turns its normalisation over the whole
    // utterance into a running one whenever it is fed in blocks (the live search does so),
    // and keeps that, so that its means would carry what was heard and decoded before (how
    // much depending on where the blocks fell) into every later score. Each whole decoding
    // normalises by its own samples' mean.
    ps_get_feat(ps)->cmn = CMN_BATCH;
    ps_start_stream(ps);
    if (ps_start_utt(ps) < 0)
        return false;
    ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    int32 best = 0;
    const char* hypothesis = ps_get_hyp(ps, &best);
    if (hypothesis != nullptr)
        phrase = hypothesis;
    score = best;
    // A search that found no way to the end of its grammar answers with the best path that
    // ended earlier: its score then leaves the rest of the sound out.
    int32 end = -1;
    for (ps_seg_t* segment = ps_seg_iter(ps); segment != nullptr; segment = ps_seg_next(segment))
    {
        int32 first = 0;
        int32 last = 0;
        ps_seg_frames(segment, &first, &last);
        end = std::max(end, last);
        int32 acoustic = 0;
        int32 language = 0;
        int32 backoff = 0;
        ps_seg_prob(segment, &acoustic, &language, &backoff);
        const char* word = ps_seg_word(segment);
        // Silences, fillers and the grammar's empty transitions are no speech.
        const bool speech = word != nullptr && word[0] != '<' && word[0] != '[' && word[0] != '(';
        m_segments.push_back({speech, first, last, acoustic + language});
    }
    whole = end >= ps_get_n_frames(ps) - 2;
    return true;
}

namespace
{

// The first and last frame that the path holds as speech, if any.
std::optional<std::pair<int32_t, int32_t>> SpeechFrames(const auto& segments)
{
    std::optional<std::pair<int32_t, int32_t>> frames;
    for (const auto& segment : segments)
        if (segment.speech)
            frames = frames ? std::pair{std::min(frames->first, segment.first), std::max(frames->second, segment.last)}
                            : std::pair{segment.first, segment.last};
    return frames;
}

// The path's score over the frames from first to last: a segment reaching past them counts
// by the share of its frames within.
double ScoreWithin(const auto& segments, int32_t first, int32_t last)
{
    double score = 0;
    for (const auto& segment : segments)
    {
        const int32_t within = std::min(last, segment.last) - std::max(first, segment.first) + 1;
        if (within > 0 && segment.last >= segment.first)
            score += double(segment.score) * within / (segment.last - segment.first + 1);
    }
    return score;
}

} // namespace

bool SphinxVoiceController::StandsClearOfOtherPhrases(const std::string& search, const std::string& phrase,
                                                      int32_t score, const std::vector<Segment>& segments,
                                                      const std::vector<int16_t>& utterance)
{
    const auto phrases = m_phrasesOfSearch.find(search);
    if (phrases == m_phrasesOfSearch.end())
        return true;
    std::string others;
    for (const std::string& other : phrases->second)
        if (!other.empty() && other != phrase)
            others += (others.empty() ? "" : " | ") + other;
    if (others.empty())
        return true;
    // The grammar less the phrase heard, as a search of its own, made for this utterance.
    ps_decoder_t* ps = Decoder(m_decoder);
    const std::string text = "#JSGF V1.0;\ngrammar Others;\npublic <others> = (" + others + ");\n";
    jsgf_t* grammar = jsgf_parse_string(text.c_str(), nullptr);
    const bool added =
        grammar != nullptr && AddNewJsgfRule("Others", "others", grammar, ps_get_logmath(ps),
                                             float(cmd_ln_float32_r(static_cast<cmd_ln_t*>(m_config), "-lw")),
                                             OTHER_PHRASES_SEARCH);
    if (grammar != nullptr)
        jsgf_grammar_free(grammar);
    std::string nearest;
    int32_t nearestScore = 0;
    bool whole = false;
    if (!added || !Decode(OTHER_PHRASES_SEARCH, utterance, nearest, nearestScore, whole))
    {
        Print(LOG_INFO, "\nSphinx(ON): nothing recognised (%s could not be weighed against the other phrases)\n",
              phrase.c_str());
        return false;
    }
    // No other phrase has a path through the whole utterance: none comes near.
    if (nearest.empty() || !whole)
        return true;
    // The two paths weighed over the whole utterance, and over the frames either holds as
    // speech: the phrase stands clear when it does by either.
    const auto words = SpeechFrames(segments);
    const auto nearestWords = SpeechFrames(m_segments);
    double margin = double(score) - nearestScore;
    if (words && nearestWords)
    {
        const int32_t first = std::min(words->first, nearestWords->first);
        const int32_t last = std::max(words->second, nearestWords->second);
        margin = std::max(margin, ScoreWithin(segments, first, last) - ScoreWithin(m_segments, first, last));
    }
    if (margin >= OTHER_PHRASE_MARGIN)
        return true;
    Print(LOG_INFO, "\nSphinx(ON): nothing recognised (%s, score %d, too near %s, score %d, %d apart at most)\n",
          phrase.c_str(), int(score), nearest.c_str(), int(nearestScore), int(margin));
    return false;
}

std::string SphinxVoiceController::RecognisePhrase(const std::vector<int16_t>& utterance, Weighing& weighing)
{
    const std::string search = CurrentSearch();
    std::string phrase;
    int32_t grammarScore = 0;
    bool whole = false;
    if (!Decode(search.c_str(), utterance, phrase, grammarScore, whole))
        return {};
    weighing.hypothesis = phrase;
    weighing.score = grammarScore;
    if (phrase.empty())
        return {};
    const std::vector<Segment> segments = m_segments;
    // Speech that no phrase fits scores well below what its sound is worth as phones: the
    // grammar would bend it onto the nearest phrase, and a command the user never gave would
    // run. A phrase of the grammar said a little unlike the model's voice may fall short of
    // each search by its margin. The quick searches go first, and the weighing ends with the
    // first search that the utterance fits better, or once the phrase lies clearly above the
    // quick ones.
    const auto refuse = [&](int32_t outOfGrammarScore)
    {
        Print(LOG_INFO, "\nSphinx(ON): nothing recognised (nearest phrase %s, score %d below the out-of-grammar %d)\n",
              phrase.c_str(), int(grammarScore), int(outOfGrammarScore));
        return std::string();
    };
    // The score of the named search, or nothing when it did not decode.
    m_searchesOfLastWeighing = 0;
    const auto weigh = [&](const char* name) -> std::optional<int32_t>
    {
        ++m_searchesOfLastWeighing;
        std::string phones;
        int32_t score = 0;
        bool phonesWhole = false;
        if (!Decode(name, utterance, phones, score, phonesWhole))
            return std::nullopt;
        return score;
    };
    const auto below = [&](std::optional<int32_t> score, int32_t margin)
    { return score.has_value() && int64_t(grammarScore) < int64_t(*score) - margin; };
    // Whether the phrase's words, over the frames the grammar's path holds as speech, score
    // no lower than the triphone search's path (in m_segments, just decoded) over the same
    // frames, and the whole utterance falls short of that search by no more than
    // WORD_FRAME_MARGIN for each of those frames.
    const auto wordFitsAsWellAsTheTriphones = [&](int32_t triphones)
    {
        const auto words = SpeechFrames(segments);
        if (!words)
            return false;
        const int32_t frames = words->second - words->first + 1;
        return ScoreWithin(segments, words->first, words->second) >=
                   ScoreWithin(m_segments, words->first, words->second) &&
               double(grammarScore) - triphones >= -WORD_FRAME_MARGIN * frames;
    };
    if (!whole)
        return refuse(0);
    if (m_outOfGrammar == OutOfGrammar::PHONE_LOOP)
    {
        const std::optional<int32_t> loop = weigh(OUT_OF_GRAMMAR_SEARCH);
        if (below(loop, PHONE_LOOP_MARGIN))
            return refuse(*loop);
    }
    else if (m_outOfGrammar == OutOfGrammar::PHONE_MODEL)
    {
        // The phone loop first: a phrase far enough above it needs no other search.
        const std::optional<int32_t> loop = weigh(PHONE_LOOP_SEARCH);
        if (!loop.has_value() || int64_t(grammarScore) - *loop < CLEARLY_ABOVE_PHONE_LOOP)
        {
            const std::optional<int32_t> quick = weigh(QUICK_OUT_OF_GRAMMAR_SEARCH);
            if (below(quick, QUICK_OUT_OF_GRAMMAR_MARGIN))
                return refuse(*quick);
            const bool clear = quick.has_value() && loop.has_value() &&
                               2 * int64_t(grammarScore) - *quick - *loop >= CLEARLY_IN_GRAMMAR;
            if (!clear)
            {
                if (!MakeTriphoneSearch())
                    return refuse(0);
                const std::optional<int32_t> triphones = weigh(OUT_OF_GRAMMAR_SEARCH);
                if (below(triphones, OUT_OF_GRAMMAR_MARGIN) && !wordFitsAsWellAsTheTriphones(*triphones))
                    return refuse(*triphones);
            }
        }
    }
    // Last, for a phrase that fits the sound: whether it is the phrase said, or only the
    // nearest of two that fit nearly alike.
    if (!StandsClearOfOtherPhrases(search, phrase, grammarScore, segments, utterance))
        return {};
    Print(LOG_INFO, "\nSphinx(ON): %s, score %u\n", phrase.c_str(), unsigned(grammarScore));
    return phrase;
}

void SphinxVoiceController::EndUtterance(int64_t end)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    ps_end_utt(ps);
    // The phrase may be queued now (listening, since no later than a second after the speech
    // was detected), or once listening begins, if that comes within the second (a short word
    // said as push-to-talk goes down ends before listening begins). Otherwise nothing is
    // weighed.
    const bool now = m_listeningSince.has_value() && *m_listeningSince <= m_speechBlock + SAMPLE_RATE;
    const bool later = !m_listeningSince.has_value() && end <= m_speechBlock + SAMPLE_RATE;
    if (!m_utteranceLost && !m_utterance.empty() && (now || later))
    {
        // The utterance is decoded again as one whole: once by the current state's grammar,
        // then by the out-of-grammar searches, so that the scores weigh the same sound.
        Weighing weighing;
        weighing.first = m_utteranceFirst;
        weighing.end = end;
        weighing.phrase = RecognisePhrase(m_utterance, weighing);
        std::lock_guard<std::mutex> lock(m_phraseMutex);
        m_weighings.push_back(weighing);
        if (m_weighings.size() > MAX_WEIGHINGS)
            m_weighings.pop_front();
        if (!weighing.phrase.empty() && now)
            m_phrases.push_back(weighing.phrase);
        else if (!weighing.phrase.empty())
        {
            m_heldPhrase = weighing.phrase;
            m_heldSpeechBlock = m_speechBlock;
        }
    }
    m_utterance.clear();
    m_utteranceFirst = end;
    m_inSpeech = m_utteranceLost = false;
    if (!RestartLiveUtterance())
    {
        Warn("Failed to start utterance.\n", __LINE__);
        m_stop = true;
    }
}

void SphinxVoiceController::DropUtterance()
{
    m_utterance.clear();
    m_utteranceFirst = m_decoded;
    m_inSpeech = m_utteranceLost = false;
}

bool SphinxVoiceController::RestartLiveUtterance()
{
    ps_decoder_t* ps = Decoder(m_decoder);
    if (ps_set_search(ps, CurrentSearch().c_str()) < 0)
        return false;
    // The voice detector's noise estimate starts afresh, as it did at the input's first
    // sample: what it detects in the next utterance follows from the samples since this one.
    ps_start_stream(ps);
    return ps_start_utt(ps) >= 0;
}

void SphinxVoiceController::SeeListening(bool listening)
{
    if (listening && !m_listeningSince.has_value())
    {
        m_listeningSince = m_read;
        // The phrase of a word that ended in the second before listening began.
        std::lock_guard<std::mutex> lock(m_phraseMutex);
        if (!m_heldPhrase.empty() && m_heldSpeechBlock + SAMPLE_RATE >= m_read)
            m_phrases.push_back(m_heldPhrase);
        m_heldPhrase.clear();
    }
    else if (!listening && m_listeningSince.has_value())
    {
        // What was being said as listening stopped is no command.
        m_listeningSince.reset();
        if (m_inSpeech)
        {
            m_utteranceLost = true;
            m_utterance.clear();
        }
    }
}

void SphinxVoiceController::DecodeBlock(const int16_t* block, size_t count, int64_t first)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    m_floored.assign(block, block + count);
    AddNoiseFloor(m_floored.data(), count);
    ps_process_raw(ps, m_floored.data(), count, FALSE, FALSE);
    if (!m_utteranceLost)
        m_utterance.insert(m_utterance.end(), m_floored.begin(), m_floored.end());
    if (ps_get_in_speech(ps) != 0)
    {
        if (!m_inSpeech)
            m_speechBlock = first;
        m_inSpeech = true;
        // Speech going on unheard for longer than listening could still take it in.
        if (!m_listeningSince.has_value() && first > m_speechBlock + SAMPLE_RATE && !m_utteranceLost)
        {
            m_utteranceLost = true;
            m_utterance.clear();
        }
    }
    else if (m_inSpeech)
        EndUtterance(first + int64_t(count));
    else if (m_utterance.size() > size_t(SAMPLE_RATE))
    {
        m_utterance.erase(m_utterance.begin(), m_utterance.end() - SAMPLE_RATE);
        m_utteranceFirst = first + int64_t(count) - SAMPLE_RATE;
    }
}

void SphinxVoiceController::Feed(const int16_t* samples, size_t count, bool last)
{
    // The decoder takes the samples in blocks of READ_SAMPLES counted from the input's first,
    // however many each read brought: where the voice detector is asked, and so where an
    // utterance begins and ends and which samples it holds, follow from the sound alone. The
    // last samples of an input that ends make a shorter block.
    m_pending.insert(m_pending.end(), samples, samples + count);
    m_read += int64_t(count);
    size_t offset = 0;
    while (!m_stop && (m_pending.size() - offset >= size_t(READ_SAMPLES) || (last && offset < m_pending.size())))
    {
        const size_t part = std::min(m_pending.size() - offset, size_t(READ_SAMPLES));
        DecodeBlock(m_pending.data() + offset, part, m_decoded);
        offset += part;
        m_decoded += int64_t(part);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(offset));
}

void SphinxVoiceController::WorkerLoop()
{
    while (!m_stop)
    {
        {
            std::unique_lock<std::mutex> lock(m_workerMutex);
            m_workerCondition.wait(lock, [this] { return m_wakePending || m_stop; });
            m_wakePending = false;
        }
        // Reads of at most 4096 samples until none are waiting: a worker woken less often
        // than every 256 ms (slow frames) must not fall behind its microphone, nor one whose
        // input hands its samples over in small pieces. The listening flag is taken at each
        // read, for the place of the read's first sample.
        for (bool first = true; !m_stop; first = false)
        {
            const int available = m_audioInput->Available();
            if (available < 0)
            {
                Warn("Failed to read audio.\n", __LINE__);
                m_stop = true;
                break;
            }
            if (available == 0 && !first)
                break;
            const int count = std::min(available, READ_SAMPLES);
            m_audioInput->Read(m_readBuffer.data(), count);
            SeeListening(m_isListening);
            Feed(m_readBuffer.data(), size_t(count), false);
            if (count == 0)
                break;
        }
        // Said by the reading thread itself, after what it read was decoded: the input is
        // queried nowhere else.
        if (m_audioInput->IsUsedUp())
        {
            if (!m_pending.empty())
                Feed(m_readBuffer.data(), 0, true);
            {
                std::lock_guard<std::mutex> lock(m_workerMutex);
                m_inputUsedUp = true;
            }
            m_inputUsedUpCondition.notify_all();
        }
    }
}

void SphinxVoiceController::AddNoiseFloor(int16_t* samples, size_t count)
{
    // Uniform in [-NOISE_FLOOR, NOISE_FLOOR], drawn for every sample of the input in turn
    // (each block is decoded once, in order, so the draw of a sample follows from its place),
    // and laid only over the stretches of QUIET_SAMPLES, counted from the block's start, that
    // are (nearly) digital silence: a microphone's sound, or a recording with its room's
    // noise, is decoded as it is.
    std::uniform_int_distribution<int> noise(-NOISE_FLOOR, NOISE_FLOOR);
    for (size_t first = 0; first < count; first += QUIET_SAMPLES)
    {
        const size_t end = std::min(count, first + QUIET_SAMPLES);
        int64_t power = 0;
        for (size_t i = first; i < end; ++i)
            power += int64_t(samples[i]) * samples[i];
        const bool quiet = power <= int64_t(QUIET_LEVEL) * QUIET_LEVEL * int64_t(end - first);
        for (size_t i = first; i < end; ++i)
        {
            const int draw = noise(m_noiseFloor);
            if (quiet)
                samples[i] = int16_t(std::clamp(int(samples[i]) + draw, -32768, 32767));
        }
    }
}

std::vector<SphinxVoiceController::Weighing> SphinxVoiceController::GetWeighings() const
{
    std::lock_guard<std::mutex> lock(m_phraseMutex);
    return {m_weighings.begin(), m_weighings.end()};
}

bool SphinxVoiceController::WaitUntilInputUsedUp(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_workerMutex);
    return m_inputUsedUpCondition.wait_for(lock, timeout, [this] { return m_inputUsedUp; });
}
