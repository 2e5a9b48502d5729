/*
 * Opens, switches and releases the OpenAL output and drives the microphone through m_capture.
 * Construction opens default devices first and then applies the configured names, so a name that
 * is not listed leaves the defaults in place. Switching the output replaces both device and
 * context and raises the dirty flag, which tells the owner of the sources to rebuild them. Input
 * calls are forwarded to the capture object, which is never null.
 */
#include "audio/audiodeviceselector.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cstring>

#include "audio/capture/audiocapture.h"
#include "configsettings/configmanager.h"
#include "sbframework/sblog.h"

namespace
{

ALCdevice* Device(void* device)
{
    return static_cast<ALCdevice*>(device);
}

ALCcontext* Context(void* context)
{
    return static_cast<ALCcontext*>(context);
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

AudioDeviceSelector::AudioDeviceSelector() : AudioDeviceSelector(Output::DEFAULT_DEVICE) {}

AudioDeviceSelector::AudioDeviceSelector(Output output, std::shared_ptr<Audio::IAudioCapture> capture)
    : m_capture(capture != nullptr ? std::move(capture) : std::make_shared<Audio::OpenALCapture>())
{
    if (output == Output::LOOPBACK)
    {
        // The loopback calls belong to an OpenAL extension, so they are looked up by name at run
        // time; without the extension the device stays null and no context is made.
        auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        m_device = open != nullptr ? open(nullptr) : nullptr;
        m_loopback = m_device != nullptr;
        // Pairs of attribute and value, ended by 0. They fix the format RenderLoopback delivers:
        // two 16-bit channels, 4 bytes a frame.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                     ALC_FREQUENCY, SAMPLE_RATE, 0};
        if (m_device != nullptr)
            m_context = alcCreateContext(Device(m_device), attributes);
    }
    else if (!Audio::SoundDevicesPresent())
    {
        // Said once per process, however many engines start.
        static const bool said = (Print(LOG_WARNING, "No sound device: the engine runs without sound or speech."), true);
        (void)said;
    }
    else
    {
        m_device = alcOpenDevice(nullptr);
        if (m_device != nullptr)
            m_context = alcCreateContext(Device(m_device), nullptr);
    }
    if (m_context != nullptr)
    {
        alcMakeContextCurrent(Context(m_context));
        alcProcessContext(Context(m_context));
    }
    // The default microphone is opened but not started; a chosen one is started.
    m_capture->Open("", SAMPLE_RATE, BLOCK_SAMPLES);
    ApplyConfiguredDevices();
}

AudioDeviceSelector::~AudioDeviceSelector()
{
    ReleaseOutput();
    m_capture->Close();
}

void AudioDeviceSelector::ReleaseOutput()
{
    if (m_context != nullptr)
    {
        // OpenAL wants a context to be no longer current before it is destroyed, and a device
        // can't be closed while it still has a context. Hence the order: unmake current, destroy,
        // close.
        if (alcGetCurrentContext() == Context(m_context))
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(Context(m_context));
    }
    if (m_device != nullptr)
        alcCloseDevice(Device(m_device));
    // Nulled so that a second release does nothing and the getters report no output.
    m_context = nullptr;
    m_device = nullptr;
}

void AudioDeviceSelector::ApplyConfiguredDevices()
{
    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    if (!input.empty() && Contains(GetAvailableInputDeviceNames(), input))
        SetInputDevice(input);
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    if (!output.empty() && Contains(GetAvailableOutputDeviceNames(), output))
        SetOutputDevice(output);
}

std::vector<std::string> AudioDeviceSelector::GetAvailableInputDeviceNames() const
{
    return m_capture->GetDeviceNames();
}

std::vector<std::string> AudioDeviceSelector::GetAvailableOutputDeviceNames() const
{
    if (!Audio::SoundDevicesPresent())
        return {};
    // OpenAL returns the names as one block, each ended by a zero byte and the block by an extra
    // one, so it can't be read as a single C string.
    return Audio::ParseDeviceList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
}

std::string AudioDeviceSelector::GetCurrentInputDeviceName() const
{
    return m_capture->GetOpenDeviceName();
}

std::string AudioDeviceSelector::GetCurrentOutputDeviceName() const
{
    // With a device instead of null, the same query gives that device's own name rather than the
    // list.
    return m_device != nullptr ? Text(alcGetString(Device(m_device), ALC_ALL_DEVICES_SPECIFIER)) : "";
}

std::string AudioDeviceSelector::GetDefaultInputDeviceName() const
{
    return m_capture->GetDefaultDeviceName();
}

std::string AudioDeviceSelector::GetDefaultOutputDeviceName() const
{
    if (!Audio::SoundDevicesPresent())
        return "";
    return Text(alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER));
}

void* AudioDeviceSelector::GetCurrentInputDevice() const
{
    if (!m_capture->IsOpen())
        return nullptr;
    // A capture without an OpenAL handle is represented by its own address, so a non-null result
    // still means that a device is open.
    void* handle = m_capture->GetHandle();
    return handle != nullptr ? handle : m_capture.get();
}

bool AudioDeviceSelector::HasInputDevice() const
{
    return m_capture->IsOpen();
}

bool AudioDeviceSelector::OpenInput(const std::string& name)
{
    if (!m_capture->Open(name, SAMPLE_RATE, BLOCK_SAMPLES))
        return false;
    m_capture->Start();
    return true;
}

bool AudioDeviceSelector::SetInputDevice(const std::string& name)
{
    // Closed before the new one is tried, so a failed open leaves no microphone rather than the
    // old one.
    m_capture->Close();
    return OpenInput(name);
}

bool AudioDeviceSelector::SetCaptureBackend(std::shared_ptr<Audio::IAudioCapture> capture)
{
    // A null backend is refused before anything is closed, which keeps m_capture valid for the
    // methods that use it unchecked.
    if (capture == nullptr)
        return false;
    m_capture->Close();
    m_capture = std::move(capture);
    return OpenInput("");
}

bool AudioDeviceSelector::SetOutputDevice(const std::string& name)
{
    if (!Audio::SoundDevicesPresent())
        return false;
    // The new device is opened before the old one is released; if that fails, the current output
    // keeps playing.
    ALCdevice* device = alcOpenDevice(name.c_str());
    if (device == nullptr)
        return false;
    ReleaseOutput();
    m_device = device;
    m_loopback = false;
    m_context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(Context(m_context));
    alcProcessContext(Context(m_context));
    // Sources belong to the context they were made in, so those of the old context are gone.
    // AudioScene::Update sees this flag and creates new ones.
    m_isContextDirty = true;
    return true;
}

void AudioDeviceSelector::RenderLoopback(int16_t* stereo, int frames)
{
    if (!m_loopback || m_device == nullptr)
    {
        // Two channels of 2 bytes make 4 bytes a frame: 1354 frames clear 5416 bytes. A negative
        // count is taken as 0, since as size_t it would become huge.
        std::memset(stereo, 0, size_t(std::max(0, frames)) * 4);
        return;
    }
    // Looked up once, at the first call that has a loopback device, and kept for the process.
    static const auto render =
        reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    render(Device(m_device), stereo, frames);
}
