/*
 * Turns either a sound device or a named file into a stream of 16-bit mono samples that the caller
 * polls. Both implementations expect the same order: Open, Start, then Available followed by a
 * Read of no more than that count, and Close at the end. The OpenAL one passes these calls to the
 * library and treats a null m_device as closed. The file one loads and resamples everything in
 * Open, after which Available and Read only move m_position through m_samples.
 */
#include "audio/capture/audiocapture.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "audio/capture/wavfile.h"

namespace Audio
{

std::vector<std::string> ParseDeviceList(const char* list)
{
    std::vector<std::string> names;
    while (list != nullptr && *list != '\0')
    {
        names.emplace_back(list);
        // Steps over the name and its terminator. For "A\0BC\0\0" the pointer moves 2, then 3, and
        // stops on the closing NUL.
        list += names.back().size() + 1;
    }
    return names;
}

bool SoundDevicesPresent()
{
    // The static is initialised by the first call, so a sound card or server that appears later is
    // not noticed by this process.
    static const bool present = []
    {
        namespace fs = std::filesystem;
        const auto set = [](const char* name)
        {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        // Either variable settles the answer before the file system is looked at; one set to an
        // empty string counts as unset.
        if (set("ALSOFT_DRIVERS") || set("PULSE_SERVER"))
            return true;
        // With the error code overload a missing /dev/snd gives an empty loop instead of an
        // exception.
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/dev/snd", error))
            if (entry.path().filename().string().rfind("pcm", 0) == 0)
                return true;
        const std::string runtime =
            set("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/run/user/" + std::to_string(getuid());
        for (const std::string& path : {std::string("/dev/dsp"), runtime + "/pulse/native", runtime + "/pipewire-0",
                                        std::string("/run/pulse/native")})
            if (fs::exists(path, error))
                return true;
        return false;
    }();
    return present;
}

std::vector<int16_t> ResampleLinear(const std::vector<int16_t>& samples, int fromRate, int toRate)
{
    if (fromRate == toRate || samples.empty() || fromRate <= 0 || toRate <= 0)
        return samples;
    // The length scales with the rates, so 4800 samples at 48000 Hz become 1200 at 12000 Hz.
    const size_t count = size_t(double(samples.size()) * toRate / fromRate);
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        const double at = double(i) * fromRate / toRate;
        // Both neighbours are held inside the input, because the last outputs can lie beyond the
        // last sample. {0, 100} taken from 6000 to 12000 Hz is read at 0, 0.5, 1 and 1.5 and gives
        // 0, 50, 100, 100.
        const size_t left = std::min(size_t(at), samples.size() - 1);
        const size_t right = std::min(left + 1, samples.size() - 1);
        const double t = at - double(left);
        // The weights add up to 1, so the mix lies between its two neighbours and fits 16 bits.
        out[i] = int16_t(std::lround(samples[left] * (1.0 - t) + samples[right] * t));
    }
    return out;
}

// --- OpenAL ---------------------------------------------------------------------------------

OpenALCapture::~OpenALCapture()
{
    Close();
}

std::vector<std::string> OpenALCapture::GetDeviceNames() const
{
    if (!SoundDevicesPresent())
        return {};
    return ParseDeviceList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
}

std::string OpenALCapture::GetDefaultDeviceName() const
{
    if (!SoundDevicesPresent())
        return "";
    const char* name = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    return name != nullptr ? name : "";
}

bool OpenALCapture::Open(const std::string& name, int sampleRate, int bufferSamples)
{
    Close();
    if (!SoundDevicesPresent())
        return false;
    // A null name asks OpenAL for its default capture device.
    m_device = alcCaptureOpenDevice(name.empty() ? nullptr : name.c_str(), ALCuint(sampleRate), AL_FORMAT_MONO16,
                                    ALCsizei(bufferSamples));
    return m_device != nullptr;
}

std::string OpenALCapture::GetOpenDeviceName() const
{
    if (m_device == nullptr)
        return "";
    const char* name = alcGetString(static_cast<ALCdevice*>(m_device), ALC_CAPTURE_DEVICE_SPECIFIER);
    return name != nullptr ? name : "";
}

void OpenALCapture::Start()
{
    if (m_device != nullptr)
        alcCaptureStart(static_cast<ALCdevice*>(m_device));
}

int OpenALCapture::Available()
{
    if (m_device == nullptr)
        return 0;
    ALCint count = 0;
    alcGetIntegerv(static_cast<ALCdevice*>(m_device), ALC_CAPTURE_SAMPLES, 1, &count);
    // A device error becomes -1, which keeps a failed device apart from one that merely has
    // nothing waiting.
    return alcGetError(static_cast<ALCdevice*>(m_device)) == ALC_NO_ERROR ? count : -1;
}

void OpenALCapture::Read(int16_t* samples, int count)
{
    if (m_device != nullptr && count > 0)
        alcCaptureSamples(static_cast<ALCdevice*>(m_device), samples, count);
}

void OpenALCapture::Close()
{
    // Returning early on null lets Open and the destructor call this whether or not a device is
    // open, and resetting the handle below prevents a second close.
    if (m_device == nullptr)
        return;
    alcCaptureStop(static_cast<ALCdevice*>(m_device));
    alcCaptureCloseDevice(static_cast<ALCdevice*>(m_device));
    m_device = nullptr;
}

// --- WAV files ------------------------------------------------------------------------------

void WavFileCapture::AddDevice(const std::string& name, const std::filesystem::path& file)
{
    m_devices.emplace_back(name, file);
}

void WavFileCapture::Unplug(const std::string& name)
{
    // Only the list entry goes; samples already loaded by Open stay readable until Close.
    std::erase_if(m_devices, [&name](const auto& device) { return device.first == name; });
}

std::vector<std::string> WavFileCapture::GetDeviceNames() const
{
    std::vector<std::string> names;
    for (const auto& device : m_devices)
        names.push_back(device.first);
    return names;
}

std::string WavFileCapture::GetDefaultDeviceName() const
{
    return m_devices.empty() ? std::string() : m_devices.front().first;
}

bool WavFileCapture::Open(const std::string& name, int sampleRate, int /*bufferSamples*/)
{
    Close();
    const std::string wanted = name.empty() ? GetDefaultDeviceName() : name;
    // The first match wins when two devices share a name. With no devices the default name is
    // empty, nothing matches and Open fails.
    const auto device = std::find_if(m_devices.begin(), m_devices.end(),
                                     [&wanted](const auto& entry) { return entry.first == wanted; });
    if (device == m_devices.end())
    {
        m_error = "no capture device named \"" + wanted + "\"";
        return false;
    }
    WavData data;
    if (!ReadWavFile(device->second, data, m_error))
        return false;
    // Resampling here means that m_position and the pacing in Available both count samples at the
    // requested rate.
    m_samples = ResampleLinear(data.samples, data.sampleRate, sampleRate);
    // The silence is counted in samples at the requested rate, so 12000 of them last one second at
    // 12000 Hz. A negative setting is taken as none, since it would turn into a huge size_t.
    m_samples.resize(m_samples.size() + size_t(std::max(0, m_trailingSilence)), 0);
    m_position = 0;
    m_sampleRate = sampleRate;
    m_openName = wanted;
    m_open = true;
    return true;
}

namespace
{

int64_t NowMicroseconds()
{
    // The steady clock does not jump when the system time is changed, so the paced sample count
    // cannot run backwards.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void WavFileCapture::Start()
{
    // Starting a device that is not open leaves it stopped, and Available then answers 0.
    m_started = m_open;
    m_startedAt = NowMicroseconds();
}

int WavFileCapture::Available()
{
    if (!m_started)
        return 0;
    size_t end = m_samples.size();
    // Paced, the end is the number of samples due since Start. After 250 ms at 12000 Hz that is
    // 250000 * 12000 / 1000000 = 3000; with 1354 already read, 1646 are available.
    if (m_paced)
        end = std::min(end, size_t((NowMicroseconds() - m_startedAt) * m_sampleRate / 1000000));
    // The inner minimum keeps the subtraction from wrapping when more was read than the clock has
    // released, and the cap keeps the result within an int.
    return int(std::min<size_t>(end - std::min(end, m_position), size_t(1) << 30));
}

void WavFileCapture::Read(int16_t* samples, int count)
{
    // m_position never passes the end of m_samples, so the difference cannot wrap. A count beyond
    // the remaining samples is cut, and the rest of the caller's buffer is left untouched.
    const size_t n = std::min(size_t(std::max(0, count)), m_samples.size() - m_position);
    std::copy_n(m_samples.begin() + std::ptrdiff_t(m_position), n, samples);
    m_position += n;
}

void WavFileCapture::Close()
{
    // m_openName keeps its value, but GetOpenDeviceName hides it while m_open is false.
    m_open = false;
    m_started = false;
    m_samples.clear();
    m_position = 0;
}

} // namespace Audio
