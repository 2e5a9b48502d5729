#pragma once
// The microphone seam: where the audio scene (through AudioDeviceSelector) and the speech
// recogniser take their samples from. Two implementations: OpenAL's capture devices, and
// named WAV files standing in for microphones (for tests and for feeding a recorded voice
// to the engine). Every device delivers 16-bit signed mono samples at the rate it was opened
// with.
//
// Thread safety: an instance is used by one thread at a time (the engine thread for the
// audio scene's, the recogniser's worker for its own input).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Audio
{

class IAudioCapture
{
public:
    virtual ~IAudioCapture() = default;
    // The names of the devices that can be opened now, and the one opened by default
    // (empty when there is none).
    virtual std::vector<std::string> GetDeviceNames() const = 0;
    virtual std::string GetDefaultDeviceName() const = 0;
    // Closes the open device, then opens the named one (empty: the default) for mono 16-bit
    // samples at sampleRate, buffering bufferSamples. False, with no device open, on failure.
    virtual bool Open(const std::string& name, int sampleRate, int bufferSamples) = 0;
    virtual bool IsOpen() const = 0;
    // The name of the open device; empty when none is open.
    virtual std::string GetOpenDeviceName() const = 0;
    // Starts delivering samples.
    virtual void Start() = 0;
    // Samples waiting to be read; negative when the device failed.
    virtual int Available() = 0;
    // Reads count waiting samples. REQUIRES: count <= Available().
    virtual void Read(int16_t* samples, int count) = 0;
    virtual void Close() = 0;
    // The library's handle of the open device (OpenAL's capture device), or null.
    virtual void* GetHandle() const { return nullptr; }
    // Whether the started device has delivered its last sample and will deliver no more (a
    // file that ended); a microphone never is.
    virtual bool IsUsedUp() const { return false; }
};

// Whether OpenAL can find a sound device on this machine: a sound card (/dev/snd/pcm*,
// /dev/dsp), a sound server's socket (PulseAudio's, PipeWire's, or PULSE_SERVER) or backends
// chosen in ALSOFT_DRIVERS (which may name the null output). Without one, every device
// OpenAL tries only makes it and the sound library print their failures, so neither opening
// nor listing devices is tried. Looked up once per process.
bool SoundDevicesPresent();

// OpenAL's capture devices. Without sound devices nothing is listed and nothing opens.
class OpenALCapture : public IAudioCapture
{
public:
    OpenALCapture() = default;
    ~OpenALCapture() override;
    std::vector<std::string> GetDeviceNames() const override;
    std::string GetDefaultDeviceName() const override;
    bool Open(const std::string& name, int sampleRate, int bufferSamples) override;
    bool IsOpen() const override { return m_device != nullptr; }
    std::string GetOpenDeviceName() const override;
    void Start() override;
    int Available() override;
    void Read(int16_t* samples, int count) override;
    void Close() override;
    void* GetHandle() const override { return m_device; }

private:
    void* m_device = nullptr;
};

// Named WAV files as microphones. All of a file's samples are waiting as soon as the device
// is started, or, paced, as many as a microphone would have captured since it started; after
// the last one the device delivers trailingSilence zero samples (a quiet room after the
// speaker), then nothing. A file whose rate differs from the one asked for is
// resampled linearly when opened. The first file added is the default device; Unplug takes a
// device away as if it had been pulled out (its open instance keeps its name but the name is
// no longer listed).
class WavFileCapture : public IAudioCapture
{
public:
    explicit WavFileCapture(int trailingSilence = 0, bool paced = false)
        : m_trailingSilence(trailingSilence), m_paced(paced)
    {
    }
    void AddDevice(const std::string& name, const std::filesystem::path& file);
    void Unplug(const std::string& name);

    std::vector<std::string> GetDeviceNames() const override;
    std::string GetDefaultDeviceName() const override;
    // Fails when the name is not listed or the file cannot be read as 16-bit PCM (the reason
    // is kept in GetError).
    bool Open(const std::string& name, int sampleRate, int bufferSamples) override;
    bool IsOpen() const override { return m_open; }
    std::string GetOpenDeviceName() const override { return m_open ? m_openName : std::string(); }
    void Start() override;
    int Available() override;
    void Read(int16_t* samples, int count) override;
    void Close() override;
    // After the file's samples and the trailing silence were read.
    bool IsUsedUp() const override { return m_started && m_position >= m_samples.size(); }
    const std::string& GetError() const { return m_error; }

private:
    std::vector<std::pair<std::string, std::filesystem::path>> m_devices;
    int m_trailingSilence;
    bool m_paced;
    int m_sampleRate = 0;
    int64_t m_startedAt = 0; // steady clock, microseconds
    bool m_open = false;
    bool m_started = false;
    std::string m_openName;
    std::vector<int16_t> m_samples;
    size_t m_position = 0;
    std::string m_error;
};

// The names in one of OpenAL's device lists: NUL-terminated names ended by an empty one.
std::vector<std::string> ParseDeviceList(const char* list);

// Resamples mono 16-bit samples linearly from one rate to another.
std::vector<int16_t> ResampleLinear(const std::vector<int16_t>& samples, int fromRate, int toRate);

} // namespace Audio
