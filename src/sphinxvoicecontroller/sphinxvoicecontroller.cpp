#include "sphinxvoicecontroller/sphinxvoicecontroller.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/jsgf.h>

#include <algorithm>
#include <filesystem>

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
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-input_endian",
                           "little", "-samprate", std::to_string(SAMPLE_RATE).c_str(), "-vad_threshold", "3.4", nullptr);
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

bool SphinxVoiceController::Reactivate(bool wasRunning, bool stop, const char* searchFailure, const char* startFailure)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    const auto name = m_searchNames.find(m_currentState);
    const std::string search = name != m_searchNames.end() ? name->second : std::string();
    if (ps_set_search(ps, search.c_str()) < 0)
        return Fail(searchFailure, __LINE__);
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

    return Reactivate(wasRunning, stop, "@Sphinx.SetGrammarRule: Failed to set search!",
                      "@Sphinx.SetGrammarRule: Failed to start utterance!") &&
           added;
}

bool SphinxVoiceController::AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName, void* grammar,
                                           void* logMath, float languageWeight)
{
    jsgf_t* jsgf = static_cast<jsgf_t*>(grammar);
    const std::string full = grammarName + "." + ruleName;
    jsgf_rule_t* rule = jsgf_get_rule(jsgf, full.c_str());
    fsg_model_t* fsg = rule != nullptr ? jsgf_build_fsg(jsgf, rule, static_cast<logmath_t*>(logMath), languageWeight)
                                       : nullptr;
    if (fsg == nullptr || ps_set_fsg(Decoder(m_decoder), ruleName.c_str(), fsg) < 0)
    {
        if (fsg != nullptr)
            fsg_model_free(fsg);
        Warn("@Sphinx.AddNewJsgfRule: Failed to set fsg!", __LINE__);
        return false;
    }
    fsg_model_free(fsg);
    return true;
}

void SphinxVoiceController::EndUtterance(bool keepPhrase)
{
    ps_decoder_t* ps = Decoder(m_decoder);
    ps_end_utt(ps);
    int32 score = 0;
    const char* hypothesis = keepPhrase ? ps_get_hyp(ps, &score) : nullptr;
    if (hypothesis != nullptr && hypothesis[0] != '\0')
    {
        {
            std::lock_guard<std::mutex> lock(m_phraseMutex);
            m_phrases.emplace_back(hypothesis);
        }
        Print(LOG_INFO, "\nSphinx(ON): %s, score %u\n", hypothesis, unsigned(score));
    }
    if (ps_start_utt(ps) < 0)
    {
        Warn("Failed to start utterance.\n", __LINE__);
        m_stop = true;
    }
}

void SphinxVoiceController::WorkerLoop()
{
    ps_decoder_t* ps = Decoder(m_decoder);
    // Whether the voice detector heard speech since the utterance began.
    bool heardSpeech = false;
    bool fed = false;
    // The last second read, so that a word begun as push-to-talk went down (listening starts
    // a moment later) is decoded whole: it goes in front of the first read while listening.
    std::deque<int16_t> lastSecond;
    bool listeningBegun = false;
    // The decoder searches as the samples come, in reads of at most READ_SAMPLES; the voice
    // detector tells where an utterance ends, and only then is its phrase taken, once.
    const auto feed = [&](const int16_t* samples, size_t count)
    {
        for (size_t offset = 0; offset < count && !m_stop; offset += size_t(READ_SAMPLES))
        {
            ps_process_raw(ps, samples + offset, std::min(count - offset, size_t(READ_SAMPLES)), FALSE, FALSE);
            fed = true;
            if (ps_get_in_speech(ps) != 0)
                heardSpeech = true;
            else if (heardSpeech)
            {
                EndUtterance(true);
                heardSpeech = fed = false;
            }
        }
    };
    while (!m_stop)
    {
        {
            std::unique_lock<std::mutex> lock(m_workerMutex);
            m_workerCondition.wait(lock, [this] { return m_wakePending || m_stop; });
            m_wakePending = false;
        }
        // Reads of at most 4096 samples, as many as are waiting: a worker woken less often
        // than every 256 ms (slow frames) must not fall behind its microphone.
        for (bool more = true; more && !m_stop;)
        {
            const int available = m_audioInput->Available();
            if (available < 0)
            {
                Warn("Failed to read audio.\n", __LINE__);
                m_stop = true;
                break;
            }
            const int count = std::min(available, READ_SAMPLES);
            more = available > READ_SAMPLES;
            m_audioInput->Read(m_readBuffer.data(), count);
            const bool listening = m_isListening;
            if (!listening)
            {
                // What was heard before listening stopped is no command.
                if (fed)
                    EndUtterance(false);
                heardSpeech = fed = listeningBegun = false;
            }
            else if (count > 0 && !listeningBegun)
            {
                listeningBegun = true;
                const std::vector<int16_t> before(lastSecond.begin(), lastSecond.end());
                feed(before.data(), before.size());
            }
            lastSecond.insert(lastSecond.end(), m_readBuffer.begin(), m_readBuffer.begin() + count);
            if (lastSecond.size() > size_t(SAMPLE_RATE))
                lastSecond.erase(lastSecond.begin(), lastSecond.end() - SAMPLE_RATE);
            if (listening && listeningBegun)
                feed(m_readBuffer.data(), size_t(count));
        }
    }
}
