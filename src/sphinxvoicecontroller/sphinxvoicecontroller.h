#pragma once
// SphinxVoiceController recognises spoken commands offline with PocketSphinx: one decoder with
// one finite-state grammar search per recognition state (0 "DefaultCommands", 1
// "MainMenuFilter", 2 "DenseVoxelViewer"), loaded from the voice-command manager's JSGF
// grammars, and a worker thread that reads 16 kHz mono samples from its input (in reads of at
// most 4096, until none are waiting at a wake-up) and decodes every one of them, listening or
// not, in blocks of 4096 counted from the input's first sample whatever the reads were. So
// where an utterance is cut, the noise laid over it and its phrase depend on the sound alone,
// not on the frame rate, the machine's load or when listening began: every position below is
// a sample's place in the input. Stretches of digital silence have a faint noise floor laid
// over them (NOISE_FLOOR), so that they do not pull a word's features off speech. When the
// voice detector reports the end of speech, the utterance is
// decoded again as one whole (its features normalised by its own mean, so that nothing heard
// before changes its scores) by the current state's grammar, by that grammar less the phrase
// it found, and by out-of-grammar searches (a free loop of the model's phones, then, unless
// the phrase lies clearly above it, the model's phone language model over context-independent
// phones, then, unless those two together set the phrase clearly above them, the phone
// language model over triphones; without the phone model the free loop alone), all scoring
// every senone in every frame so that their scores compare, and the grammar's phrase is
// queued, once, only when the grammar's path covers the whole utterance, the phrase scores a
// margin above every other phrase of the grammar (two phrases that fit nearly alike may be
// heard one for the other: "violet" must never run "white"), and it scores no more than each
// out-of-grammar search's margin below that search (or, against the triphones, a margin for
// each frame of its words when over those frames it fits as well as they do): a word or
// sentence outside the grammar gives nothing rather than its nearest phrase. The voice
// detector starts afresh at the input's first sample and after every utterance.
// Listening decides only which phrases are queued: that of an utterance ending while listening
// whose speech was first detected in a block that begins at most a second before listening
// began (so a word spoken as push-to-talk goes down is not cut), or, when listening begins
// within a second of an utterance's detected speech, the phrase of that utterance if it ended
// just before. Nothing is queued from an utterance in which no speech was detected, nor from
// one cut by the end of listening, nor while not listening. A state or grammar change drops
// the utterance under way (the blocks still fall where they did).
//
// A state switched to before its grammar has been set stays the current state, so that the
// grammar becomes the active search when it comes.
//
// Input: an Audio::IAudioCapture opened for 16000 Hz first in construction: OpenAL's
// default microphone, or the one given (a WAV file in tests and in the example host). An
// input that does not open leaves the model unloaded. The controller is initialised only once
// its decoder exists and its input is open; before that Start starts nothing and SwitchState
// and SetGrammarRule refuse.
//
// Model: the folder named by the "speechModelFolder" setting, else
// "../data/Sphinx_Language/en-us" when it exists, else the system's en-us model; it holds the
// acoustic model "en-us" and the dictionary "cmudict-en-us.dict".
//
// Threads: PollCommand, the listening flag, Start, Stop, SwitchState and SetGrammarRule come
// from the engine thread. The worker waits until PollCommand wakes it (at most once per 20
// ms) or Stop ends it; a wake-up or stop that comes before the worker waits is not lost. The
// decoder is used by the worker only while it runs: state and grammar changes join the worker
// first and restart it afterwards. A change that fails stops the worker; the next change that
// succeeds starts it again (unless Stop was called from outside). The phrase queue has its
// own lock. An input that ends (a WAV file) is used up once the worker has read and decoded
// its last sample; the worker then says so to WaitUntilInputUsedUp, which any thread may call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sphinxvoicecontroller/ivoicecontroller.h"

namespace Audio
{
class IAudioCapture;
}

class SphinxVoiceController : public VoiceCmd::IVoiceController
{
public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int READ_SAMPLES = 4096;

    // The decoder on the model, then the input (null: OpenAL's default microphone).
    explicit SphinxVoiceController(std::unique_ptr<Audio::IAudioCapture> input = nullptr);
    // Stops the worker, closes the input, frees the decoder and its configuration.
    ~SphinxVoiceController() override;
    SphinxVoiceController(const SphinxVoiceController&) = delete;
    SphinxVoiceController& operator=(const SphinxVoiceController&) = delete;

    void PollCommand(std::string& phrase) override;
    void StartListening() override { m_isListening = true; }
    void StopListening() override { m_isListening = false; }
    bool IsListening() const override { return m_isListening; }
    void Start() override;
    void Stop() override;
    bool SwitchState(int state) override;
    bool SetGrammarRule(int state, const std::shared_ptr<VoiceCmd::GrammarRule>& rule) override;

    // Blocks for at most the timeout until the worker has read and decoded the last sample of
    // an input that ends: every phrase of that input is queued for PollCommand by then. True
    // once it has; false on timeout, and always for a microphone. The worker reads only when
    // PollCommand wakes it, so a caller waiting for the end polls as the frames do meanwhile.
    // Any thread.
    bool WaitUntilInputUsedUp(std::chrono::milliseconds timeout);

    bool IsInitialised() const { return m_isInitialised; }
    bool IsWorkerRunning() const { return m_worker != nullptr; }
    int GetCurrentState() const { return m_currentState; }
    // Whether an utterance has needed the search over every triphone, which is built only
    // then. Any thread.
    bool HasTriphoneSearch() const { return m_triphoneSearchMade; }
    // How many out-of-grammar searches weighed the last ended utterance that the grammar
    // fitted (0 before there was one). Any thread.
    int GetSearchesOfLastWeighing() const { return m_searchesOfLastWeighing; }
    // The model folder the decoder was made from.
    const std::string& GetModelFolder() const { return m_modelFolder; }
    // What an ended utterance was weighed as: its samples' places in the input (first, and
    // one past the last), the grammar's phrase for it and that path's score, and the phrase
    // taken from it (empty when refused). Queued or not is for listening to say.
    struct Weighing
    {
        int64_t first = 0;
        int64_t end = 0;
        std::string hypothesis;
        int32_t score = 0;
        std::string phrase;
        bool operator==(const Weighing&) const = default;
    };
    // The utterances weighed so far, in order (the last MAX_WEIGHINGS). Any thread.
    std::vector<Weighing> GetWeighings() const;
    static constexpr size_t MAX_WEIGHINGS = 1000;

private:
    // Registers the rule as the search named by the rule (or by searchName when given).
    bool AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName, void* grammar, void* logMath,
                        float languageWeight, const char* searchName = nullptr);
    // The searches that out-of-grammar speech is weighed against: with the model's phone
    // language model ("en-us-phone.lm.bin") in its folder, one over context-independent phones
    // and the free loop of one-phone words, and the model kept for the triphone search; else
    // the free loop alone.
    void AddOutOfGrammarSearch();
    // One-phone words added to the dictionary and a grammar of any sequence of them, as the
    // named search.
    bool AddPhoneLoopSearch(const char* searchName);
    // Builds the search over every triphone the first time an utterance needs it; true once
    // it exists.
    bool MakeTriphoneSearch();
    // A word or silence of a decoded path: its frames (both included) and its score.
    struct Segment
    {
        bool speech = false;
        int32_t first = 0;
        int32_t last = 0;
        int32_t score = 0;
    };
    // Decodes the samples as one whole utterance with the named search: its phrase and score,
    // and whether its path reaches the utterance's end; its path's segments in m_segments.
    bool Decode(const char* search, const std::vector<int16_t>& samples, std::string& phrase, int32_t& score,
                bool& whole);
    // Whether the phrase, found by the search with the score, lies OTHER_PHRASE_MARGIN above
    // every other phrase of the search's grammar for the same utterance (true without other
    // phrases, or when none has a path through the whole utterance; false when they cannot be
    // decoded).
    bool StandsClearOfOtherPhrases(const std::string& search, const std::string& phrase, int32_t score,
                                   const std::vector<Segment>& segments, const std::vector<int16_t>& utterance);
    // The current state's phrase for the utterance, or nothing when the grammar has no path
    // through the whole utterance, another phrase comes near it or the out-of-grammar loop
    // fits its sound better.
    std::string RecognisePhrase(const std::vector<int16_t>& utterance, Weighing& weighing);
    // The search name of the current state.
    std::string CurrentSearch() const;
    // Joins the worker; true when one was running.
    bool PauseWorker();
    void ResumeWorker(bool wasRunning, bool stop);
    // Selects the current state's search and starts an utterance, then resumes the worker;
    // on failure stops it and warns with the message of the step that failed.
    bool Reactivate(bool wasRunning, bool stop, const char* searchFailure, const char* startFailure);
    // The failure path of a change: stops the worker (it may start again later) and warns.
    bool Fail(const char* message, int line);
    void StopWorker();
    void WorkerLoop();
    // Whether listening is on, as the worker sees it at the input's current place.
    void SeeListening(bool listening);
    // Adds the samples just read to those waiting, and decodes every whole block of them
    // (and, at the input's end, what is left).
    void Feed(const int16_t* samples, size_t count, bool last);
    // Decodes the block of samples that begins at the input's place `first`.
    void DecodeBlock(const int16_t* block, size_t count, int64_t first);
    // Lays the recogniser's faint noise floor over the quiet stretches of a block about to be
    // decoded.
    void AddNoiseFloor(int16_t* samples, size_t count);
    // Ends the decoder's utterance at the input's place `end`: weighs its samples when their
    // phrase may be queued (now, or once listening begins within a second of its speech),
    // forgets them and starts the next utterance with a fresh voice detector.
    void EndUtterance(int64_t end);
    // Forgets the utterance under way (a state or grammar change ends it).
    void DropUtterance();
    // The current state's search with a fresh voice detector and a new utterance.
    bool RestartLiveUtterance();

    static constexpr const char* OUT_OF_GRAMMAR_SEARCH = "OutOfGrammar";
    static constexpr const char* QUICK_OUT_OF_GRAMMAR_SEARCH = "OutOfGrammarQuick";
    static constexpr const char* PHONE_LOOP_SEARCH = "OutOfGrammarLoop";
    static constexpr const char* PHONE_MODEL_FILE = "en-us-phone.lm.bin";
    // The grammar less the phrase heard, remade for each utterance weighed.
    static constexpr const char* OTHER_PHRASES_SEARCH = "OtherPhrases";
    // How far (in the decoder's scaled log units) a phrase must score above the best other
    // phrase of its grammar, over the whole utterance or over the frames that either of the
    // two paths holds as speech (a segment reaching past them counts by its share). Over the
    // whole, how each path cut the silence around the word and where it let the word end
    // set espeak-ng's unpadded "room" 379 above "blue", where over the word it lay 479 above;
    // over the word alone, "blue" with two seconds of padding lay 21 to 253 above "room",
    // where over the whole 700 to 860 above (the path of "room" left part of the word to
    // its silence). Words of other grammars lay at most 379 above the next phrase either way. Measured with espeak-ng's English voices over a faint noise floor
    // (en, en-us, en-us+f2, en-gb, en-gb-scotland, en-gb-x-rp, en-029, en-gb-x-gbclan,
    // en-gb-x-gbcwmd) against a volume's colours and the project's words: the phrases said
    // and heard as themselves lay at least about 480 above the next ("room" above "blue",
    // "violet" above "white"), most of them over 1000; "violet" said in voices where it came
    // out near "white" lay 120 to 230 above it, "red" heard as a colour or a word of the
    // project 6 to 570 above the next, "groom" heard as "room" 80 to 280 above "blue" in
    // three voices of four.
    static constexpr int32_t OTHER_PHRASE_MARGIN = 400;
    // A grammar with more phrases is not weighed phrase against phrase.
    static constexpr int MAX_WEIGHED_PHRASES = 1000;
    // How far (in the decoder's scaled log units, over the whole utterance) the grammar's
    // score may fall below an out-of-grammar search's before the utterance counts as out of
    // the grammar. Measured with two of espeak-ng's en-us voices over a faint noise floor:
    // against the context-independent phones, the command words scored at least 15 above,
    // sentences of ordinary words at least 5500 below, other words from about 220 above
    // ("light blue") to 3200 below; against every triphone, the command words fell at most
    // about 270 below, other colours and other tools' words at least about 460 ("grey").
    static constexpr int32_t QUICK_OUT_OF_GRAMMAR_MARGIN = 600;
    static constexpr int32_t OUT_OF_GRAMMAR_MARGIN = 360;
    // A phrase whose words fit the frames the grammar holds as speech at least as well as
    // the triphones do there may fall further below the triphones over the whole utterance:
    // by this much for each of those frames. Its shortfall then lies in the silence around
    // the word, which the triphones follow more closely than the silence model (the noise
    // floor, a room's noise); a slow word leaves more of it. Measured over 800 espeak-ng
    // clips (ten voices; rates 120 to 200, pitch, sox or ffmpeg, 0 to 2 s of padding) and 98
    // over a room's noise: the default voice's "room" at -s 140 without padding fell 407
    // below over 49 word frames (8.3 a frame) with its word 115 above; 20 command words in
    // all came in, from 4.6 to 9.4 a frame. Of the words of other grammars whose word fitted
    // as well, "red" in en-gb-x-gbcwmd over a room's noise (heard as "green") lay 10.6 a frame
    // below; "red" in en-029 and "groom" in three voices, at -s 140 without padding, 8.2 to
    // 9.2, but too near another phrase to be taken. Those whose word fitted worse ("grey" in
    // en-us+f2, 8.1 a frame) are refused by the first condition.
    static constexpr double WORD_FRAME_MARGIN = 9.5;
    // Against the free loop of one-phone words, when it is the only search.
    static constexpr int32_t PHONE_LOOP_MARGIN = 250;
    // How far the grammar's score must lie above the context-independent phones' and the
    // phone loop's together (twice its score less theirs) for the triphones to be left out:
    // measured as above, the command words from about 970 below ("green" in en-us) to 1400
    // above, most of them above 240 below; other words at most about 1220 below ("grey" in
    // en-us+f2), sentences far below. Between the two, the triphones decide.
    static constexpr int64_t CLEARLY_IN_GRAMMAR = -400;
    // How far below the phone loop alone the grammar's score may lie for the other searches
    // to be left out: the command words scored from about 1030 below ("green" in en-us) to
    // about 60 below, other words at most about 960 below ("grey" in en-us+f2).
    static constexpr int64_t CLEARLY_ABOVE_PHONE_LOOP = -300;

    // The amplitude of the faint white noise laid over digital silence (about -63 dB of
    // full scale). The acoustic model knows speech over a room's noise: over the digital
    // silence of a synthesised or edited file, or a muted virtual device, the frames of
    // (nearly) zero power pull the utterance's cepstral mean far from any speech, and the
    // quieter part of a word then fits the silence model: espeak-ng's "violet" was decoded as
    // "white" and a silence, "annotation" as "blue" and two silences, by the grammar alone
    // (the free phone loop heard the whole word as silence). The decoder's own dither adds at
    // most one step to a quarter of the samples, which changes nothing here. Measured over
    // espeak-ng's clips (five voices, ten variants of speed, pitch, padding and resampling),
    // the grammar alone decoded 214 of 330 as their word without a floor, 283 with a floor of
    // 16 under every sample and 319 with 40; a microphone's own noise lies well above it.
    static constexpr int NOISE_FLOOR = 40;
    // The floor fills only the stretches of 10 ms (counted from each block's start) whose
    // samples lie within QUIET_LEVEL of zero (root mean square): digital silence and the
    // dither of a 16-bit file, never the noise of a room (the tests' noise floor lies near
    // 19). Laid under every sample, it also moved words over a room's noise: "red" in
    // en-gb-x-gbcwmd ran "green" and "groom" in en-gb-x-rp ran "room"; a level of 16 still
    // reached into such noise, 8 left it as it was.
    static constexpr size_t QUIET_SAMPLES = 160;
    static constexpr int QUIET_LEVEL = 8;
    // The segments of the path of the last Decode.
    std::vector<Segment> m_segments;
    int32_t m_wakeIntervalMs = 20;
    std::string m_grammarName = "Orilon_Grammar";
    std::atomic<bool> m_isListening{false};
    bool m_isInitialised = false;
    void* m_decoder = nullptr;
    void* m_config = nullptr;
    std::unique_ptr<Audio::IAudioCapture> m_audioInput;
    std::vector<int16_t> m_readBuffer;
    std::map<int, std::string> m_searchNames;
    // The phrases of each grammar search (by search name) that has at most MAX_WEIGHED_PHRASES.
    std::map<std::string, std::vector<std::string>> m_phrasesOfSearch;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<std::thread> m_worker;
    std::deque<std::string> m_phrases;
    mutable std::mutex m_phraseMutex;
    std::mutex m_workerMutex;
    std::condition_variable m_workerCondition;
    bool m_wakePending = false; // guarded by m_workerMutex
    bool m_inputUsedUp = false; // guarded by m_workerMutex; set by the worker, never cleared
    std::condition_variable m_inputUsedUpCondition;
    int64_t m_lastWake = 0;
    int32_t m_currentState = 0;
    // Start was asked for and no Stop from outside has come since.
    bool m_workerWanted = false;
    std::string m_modelFolder;
    enum class OutOfGrammar
    {
        NONE,
        PHONE_LOOP,
        PHONE_MODEL
    };
    OutOfGrammar m_outOfGrammar = OutOfGrammar::NONE;
    // The phone language model (ngram_model_t) until the triphone search is made from it.
    void* m_phoneModel = nullptr;
    std::atomic<bool> m_triphoneSearchMade{false};
    std::atomic<int> m_searchesOfLastWeighing{0};
    // The noise floor's generator, advanced by every sample of the input in turn.
    std::minstd_rand m_noiseFloor;
    // The input as the worker reads it, kept while the worker is joined and started again (the
    // worker's only while it runs; state and grammar changes touch it only with the worker
    // joined). Places count samples from the input's first.
    // Samples read so far, and the place of the first of those read but not yet decoded
    // (always the start of a block).
    int64_t m_read = 0;
    int64_t m_decoded = 0;
    std::vector<int16_t> m_pending;
    // The block being decoded, with its noise floor.
    std::vector<int16_t> m_floored;
    // The samples of the current utterance, from place m_utteranceFirst; before speech is
    // detected only its last second.
    std::vector<int16_t> m_utterance;
    int64_t m_utteranceFirst = 0;
    // Whether the voice detector has detected speech in the utterance, and the place of the
    // block in which it first did.
    bool m_inSpeech = false;
    int64_t m_speechBlock = 0;
    // No phrase can come from the utterance (listening ended during it, or it went on too
    // long unheard to be kept): its samples are no longer kept.
    bool m_utteranceLost = false;
    // Where the current stretch of listening began; none while not listening.
    std::optional<int64_t> m_listeningSince;
    // The phrase of an utterance that ended while not listening, and the place of its speech
    // block: queued if listening begins within a second of it.
    std::string m_heldPhrase;
    int64_t m_heldSpeechBlock = 0;
    std::deque<Weighing> m_weighings; // guarded by m_phraseMutex
};
