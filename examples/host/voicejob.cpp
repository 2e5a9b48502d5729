#include "voicejob.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/capture/audiocapture.h"
#include "audio/audiodeviceselector.h"
#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "audio/capture/wavfile.h"
#include "core/core.h"
#include "labviewfacade/labviewfacade.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/sphinxvoicecontroller.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

namespace
{

// The recognition state of an opened volume project.
constexpr int VOLUME_STATE = 2;

int s_phrases = 0;
// Set when a command printed its phrase in this frame, so the frame's poll does not print it again.
bool s_phrasePrinted = false;

// Prints every voice command the engine runs, and keeps the phrases. A phrase that ran a command
// is printed here, from the engine's own event: frames the host steps without polling the voice
// job (while the volume streams in, say) would otherwise lose it.
struct CommandPrinter : SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override
    {
        if (!s_phrasePrinted && !event.words.empty())
        {
            std::printf("lumivox-host: heard \"%s\"\n", event.words[0].c_str());
            s_phrasePrinted = true;
            ++s_phrases;
        }
        std::string words;
        for (size_t i = 1; i < event.words.size(); ++i)
            words += (i > 1 ? ", \"" : "\"") + event.words[i] + "\"";
        std::printf("lumivox-host: voice command %d ran with %s\n", event.ruleId, words.c_str());
        ++commands;
    }
    int commands = 0;
};

// The --voice file as the recogniser's microphone: silent until push-to-talk has taken effect
// (the recogniser listens), then the file from its first sample, paced as a microphone hears
// it, and two seconds of quiet. A speaker waits for the key to take too; and so the recogniser
// hears the same sound however many frames, and how long, the key took on a busy machine.
// Opened on the engine's thread; read by the recogniser's worker; Speak from the engine's.
class SpokenFile : public Audio::IAudioCapture
{
public:
    explicit SpokenFile(const std::string& file) { m_file.AddDevice("voice", file); }
    // The file starts at the next read.
    void Speak() { m_speaking = true; }

    std::vector<std::string> GetDeviceNames() const override { return m_file.GetDeviceNames(); }
    std::string GetDefaultDeviceName() const override { return m_file.GetDefaultDeviceName(); }
    bool Open(const std::string& name, int sampleRate, int bufferSamples) override
    {
        return m_file.Open(name, sampleRate, bufferSamples);
    }
    bool IsOpen() const override { return m_file.IsOpen(); }
    std::string GetOpenDeviceName() const override { return m_file.GetOpenDeviceName(); }
    void Start() override {}
    int Available() override
    {
        if (!m_started && m_speaking)
        {
            m_file.Start();
            m_started = true;
        }
        return m_started ? m_file.Available() : 0;
    }
    void Read(int16_t* samples, int count) override { m_file.Read(samples, count); }
    void Close() override { m_file.Close(); }
    bool IsUsedUp() const override { return m_started && m_file.IsUsedUp(); }

private:
    Audio::WavFileCapture m_file{2 * SphinxVoiceController::SAMPLE_RATE, true};
    std::atomic<bool> m_speaking{false};
    bool m_started = false;
};

std::unique_ptr<CommandPrinter> s_printer;
std::shared_ptr<Audio::WavFileCapture> s_microphone;
// The recogniser hearing --voice (owned by the engine's voice commands), and its file.
SphinxVoiceController* s_recogniser = nullptr;
SpokenFile* s_spokenFile = nullptr;

void PrintList(const char* title, const std::vector<std::string>& names, const std::string& open,
               const std::string& preferred)
{
    std::printf("lumivox-host: %s devices (%zu):\n", title, names.size());
    for (const std::string& name : names)
        std::printf("  %s%s%s\n", name.c_str(), name == open ? " [open]" : "", name == preferred ? " [default]" : "");
    if (open.empty())
        std::printf("  (none open)\n");
}

void PressPushToTalk(Core& core, bool press)
{
    SB::BasicEvents::OnKeyEvent key;
    key.key = SB::BasicEvents::KEY_U;
    key.action = press ? SB::BasicEvents::KEY_ACTION_PRESS : SB::BasicEvents::KEY_ACTION_RELEASE;
    if (SB::EventManager* events = core.GetEventManager())
        events->Send(key, 0xFF);
}

} // namespace

int ParseVoiceArgument(int argc, char** argv, int i, VoiceJobOptions& options)
{
    const char* arg = argv[i];
    if (std::strcmp(arg, "--audio-devices") == 0)
    {
        options.listDevices = true;
        return 1;
    }
    if (std::strcmp(arg, "--record-mp3") == 0)
    {
        options.recordMp3 = true;
        return 1;
    }
    std::string* value = std::strcmp(arg, "--microphone") == 0 ? &options.microphone
                         : std::strcmp(arg, "--voice") == 0    ? &options.voice
                                                               : nullptr;
    if (value == nullptr)
        return 0;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: %s needs a WAV file\n", arg);
        return -1;
    }
    *value = argv[i + 1];
    return 2;
}

void PrintVoiceUsage()
{
    std::printf("  --audio-devices     list the sound output and microphone devices (open and default marked)\n"
                "  --microphone FILE   a 16-bit WAV file is the microphone of the audio scene\n"
                "  --record-mp3        record the microphone into an MP3 take in Music/Lumivox and print its\n"
                "                      path (with --microphone, until the file is used up)\n"
                "  --voice FILE        hold push-to-talk (U) while the speech recogniser hears the 16-bit WAV\n"
                "                      file; prints the phrases and the commands they ran (a spoken colour\n"
                "                      switches that channel of the opened volume; manual mode)\n");
}

bool StartVoiceJob(const VoiceJobOptions& options, Core& core)
{
    AudioScene* scene = core.GetAudioScene();
    if (scene == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: the engine has no audio scene\n");
        return false;
    }
    AudioDeviceSelector& selector = *scene->GetDeviceSelector();
    if (!options.microphone.empty())
    {
        s_microphone = std::make_shared<Audio::WavFileCapture>();
        s_microphone->AddDevice("WAV file " + options.microphone, options.microphone);
        if (!selector.SetCaptureBackend(s_microphone))
        {
            std::fprintf(stderr, "lumivox-host: --microphone: %s\n", s_microphone->GetError().c_str());
            return false;
        }
    }
    if (options.listDevices)
    {
        PrintList("output", selector.GetAvailableOutputDeviceNames(), selector.GetCurrentOutputDeviceName(),
                  selector.GetDefaultOutputDeviceName());
        PrintList("microphone", selector.GetAvailableInputDeviceNames(), selector.GetCurrentInputDeviceName(),
                  selector.GetDefaultInputDeviceName());
    }
    if (options.recordMp3)
    {
        AudioRecorder* recorder = core.GetAudioRecorder();
        if (recorder == nullptr || !recorder->StartRecording())
        {
            std::fprintf(stderr, "lumivox-host: --record-mp3: the take could not be started\n");
            return false;
        }
    }
    if (!options.voice.empty())
    {
        VoiceCmd::VoiceCommandManager* voice = core.GetVoiceCommandManager();
        if (voice == nullptr)
        {
            std::fprintf(stderr, "lumivox-host: the engine has no voice commands\n");
            return false;
        }
        auto input = std::make_unique<SpokenFile>(options.voice);
        SpokenFile* spokenFile = input.get();
        Audio::WavData data;
        std::string error;
        if (!Audio::ReadWavFile(options.voice, data, error))
        {
            std::fprintf(stderr, "lumivox-host: --voice: %s\n", error.c_str());
            return false;
        }
        auto controller = std::make_unique<SphinxVoiceController>(std::move(input));
        if (!controller->IsInitialised())
        {
            std::fprintf(stderr, "lumivox-host: --voice: %s cannot be heard (a 16-bit WAV file and the speech model "
                                 "in %s are needed)\n",
                         options.voice.c_str(), controller->GetModelFolder().c_str());
            return false;
        }
        // What the volume's menu does when it opens a project.
        if (voice->GetState() != VOLUME_STATE)
            voice->PushState(VOLUME_STATE);
        s_recogniser = controller.get();
        s_spokenFile = spokenFile;
        voice->SetController(std::move(controller));
        s_printer = std::make_unique<CommandPrinter>();
        core.GetEventManager()->AddReceiver<VoiceCmd::VoiceCommandEvent>(s_printer.get(), 0xFF);
        PressPushToTalk(core, true);
    }
    return true;
}

void StepVoiceJob(const VoiceJobOptions& options, Core& core)
{
    if (s_spokenFile != nullptr && s_recogniser != nullptr && s_recogniser->IsListening())
        s_spokenFile->Speak();
    const VoiceCmd::VoiceCommandManager* voice = core.GetVoiceCommandManager();
    const bool printed = s_phrasePrinted;
    s_phrasePrinted = false;
    if (options.voice.empty() || voice == nullptr || voice->GetLastCommand().empty() || printed)
        return;
    std::printf("lumivox-host: heard \"%s\"\n", voice->GetLastCommand().c_str());
    ++s_phrases;
}

bool FinishVoiceJob(const VoiceJobOptions& options, Core& core)
{
    bool ok = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline && !LabViewFacade_IsGoingToClose())
    {
        const bool microphoneLeft = s_microphone != nullptr && s_microphone->Available() > AudioScene::BLOCK_SAMPLES;
        // The file's end, not a time: a loaded machine decodes the last utterance slowly.
        const bool voiceLeft = !options.voice.empty() && s_recogniser != nullptr &&
                               !s_recogniser->WaitUntilInputUsedUp(std::chrono::milliseconds(0));
        if (!microphoneLeft && !voiceLeft)
            break;
        LabViewFacade_Update();
        StepVoiceJob(options, core);
    }
    // Every phrase of the file is queued by now, and each frame takes one: frames until one
    // takes none (bounded).
    const VoiceCmd::VoiceCommandManager* voice = core.GetVoiceCommandManager();
    for (int i = 0; i < 100 && !options.voice.empty() && voice != nullptr; ++i)
    {
        LabViewFacade_Update();
        StepVoiceJob(options, core);
        if (voice->GetLastCommand().empty())
            break;
    }
    if (!options.voice.empty())
    {
        PressPushToTalk(core, false);
        LabViewFacade_Update();
        core.GetEventManager()->RemoveReceiver<VoiceCmd::VoiceCommandEvent>(s_printer.get());
        if (s_phrases == 0)
            std::printf("lumivox-host: no phrase of the loaded grammars was heard\n");
        else if (s_printer->commands == 0)
            std::printf("lumivox-host: the phrases matched no command\n");
        s_printer.reset();
    }
    if (options.recordMp3)
    {
        AudioRecorder* recorder = core.GetAudioRecorder();
        if (recorder != nullptr && recorder->GetState() == AudioRecorder::STATE_RECORDING)
        {
            recorder->StopRecording();
            std::printf("lumivox-host: recorded %s\n", recorder->GetCurrentFileName().c_str());
        }
        else
        {
            std::fprintf(stderr, "lumivox-host: --record-mp3: the take ended early\n");
            ok = false;
        }
    }
    return ok;
}
