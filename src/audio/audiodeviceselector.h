#pragma once
// AudioDeviceSelector chooses the engine's sound devices: one OpenAL output device with one
// context (made current for the whole process), and one microphone. The audio scene owns it;
// the configuration menu lists and switches devices through it.
//
// Output: the default device at construction, then the "defaultAudioOutput" setting when it
// names a device that opens. A loopback output (OpenAL's loopback device, 12000 Hz stereo
// 16-bit) is mixed only when RenderLoopback is called: tests and headless runs hear exactly
// what the sources play. When no output opens there is no context, and every source made
// afterwards is silent. On a machine without sound devices (Audio::SoundDevicesPresent) no
// device is tried: the console says so once, in one line, instead of the libraries' errors.
//
// Input: the microphone is taken through a capture seam (Audio::IAudioCapture): OpenAL's
// capture devices by default, named WAV files for tests and recorded voices. Devices are
// opened for 12000 Hz mono 16-bit with a buffer of 1354 samples. "defaultAudioInput" names
// the device chosen at start-up. SetInputDevice and SetCaptureBackend start the device they
// open. A device that does not open leaves no input device open; failures are not logged.
//
// GetIsContextDirty is raised whenever the output context was recreated; the audio scene
// recreates its sources and lowers it.
//
// Thread safety: none; engine thread.

#include <memory>
#include <string>
#include <vector>

namespace Audio
{
class IAudioCapture;
}

class AudioDeviceSelector
{
public:
    static constexpr int SAMPLE_RATE = 12000;
    static constexpr int BLOCK_SAMPLES = 1354;

    enum class Output
    {
        DEFAULT_DEVICE,
        LOOPBACK,
    };

    // The default output and OpenAL's capture devices, then the two settings.
    AudioDeviceSelector();
    // The output kind and a capture seam (null: OpenAL's), then the two settings.
    explicit AudioDeviceSelector(Output output, std::shared_ptr<Audio::IAudioCapture> capture = nullptr);
    // Releases the context (unmade current when it is), its device and the input device.
    ~AudioDeviceSelector();
    AudioDeviceSelector(const AudioDeviceSelector&) = delete;
    AudioDeviceSelector& operator=(const AudioDeviceSelector&) = delete;

    std::vector<std::string> GetAvailableInputDeviceNames() const;
    std::vector<std::string> GetAvailableOutputDeviceNames() const;
    std::string GetCurrentInputDeviceName() const;
    std::string GetCurrentOutputDeviceName() const;
    std::string GetDefaultInputDeviceName() const;
    std::string GetDefaultOutputDeviceName() const;
    // The open capture device (OpenAL's handle, or the seam itself for a non-OpenAL device)
    // and the output context; null when there is none.
    void* GetCurrentInputDevice() const;
    void* GetCurrentOutputContext() const { return m_context; }

    // Closes the input device, opens the named one and starts it. False, with no input
    // device open, when it does not open.
    bool SetInputDevice(const std::string& name);
    // Opens the named output device and moves the context to it (sets the dirty flag). False,
    // changing nothing, when it does not open.
    bool SetOutputDevice(const std::string& name);

    bool GetIsContextDirty() const { return m_isContextDirty; }
    void SetIsContextDirty(bool dirty) { m_isContextDirty = dirty; }

    // Replaces the capture seam: the open input device is closed, and the seam's default
    // device opened and started. False when it does not open.
    bool SetCaptureBackend(std::shared_ptr<Audio::IAudioCapture> capture);
    Audio::IAudioCapture& GetCapture() { return *m_capture; }
    bool HasInputDevice() const;

    // Opens the devices that "defaultAudioInput" and "defaultAudioOutput" name, each only when
    // its list holds the name exactly; a name not listed changes nothing. Called at
    // construction, and again whenever the display device changes (a headset brings its own).
    void ApplyConfiguredDevices();

    bool IsLoopback() const { return m_loopback; }
    // Mixes the next frames of the loopback output into interleaved stereo samples.
    // Nothing happens (the samples are zeroed) without a loopback output.
    void RenderLoopback(int16_t* stereo, int frames);

private:
    // Unmakes the context current when it is, destroys it and closes its device.
    void ReleaseOutput();
    bool OpenInput(const std::string& name);

    void* m_context = nullptr;
    void* m_device = nullptr;
    std::shared_ptr<Audio::IAudioCapture> m_capture;
    bool m_isContextDirty = false;
    bool m_loopback = false;
};
