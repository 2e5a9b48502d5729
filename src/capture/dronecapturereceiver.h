#pragma once
// DroneCaptureReceiver is the studio camera's capture receiver: it asks for every frame at
// its capture size, rendered off-screen, and drops the frames it is handed (the camera reads
// the capture manager's last picture instead). It is finished only when told so.
//
// Thread safety: none; engine thread.

#include <cstdint>

#include "capture/capturemanager.h"

class DroneCaptureReceiver : public ICaptureReceiver
{
public:
    explicit DroneCaptureReceiver(glm::ivec2 size) : m_size(size) {}
    // packedSize: the width in the low 32 bits, the height in the high 32 bits.
    explicit DroneCaptureReceiver(uint64_t packedSize)
        : m_size(int(uint32_t(packedSize & 0xFFFFFFFFu)), int(uint32_t(packedSize >> 32)))
    {
    }
    static uint64_t PackSize(int width, int height)
    {
        return uint64_t(uint32_t(width)) | (uint64_t(uint32_t(height)) << 32);
    }

    void OnFrame(Raster) override {}
    bool IsReady() override { return true; }
    bool IsFinished() override { return m_finished; }
    bool UsesOffScreenRender() override { return true; }
    glm::ivec2 GetCaptureSize() override { return m_size; }
    bool WantsAlpha() override { return false; }
    float GetCurrentTime() override { return -1.0f; }

    void SetCaptureSize(int width, int height) { m_size = glm::ivec2(width, height); }
    void SetCaptureSize(glm::ivec2 size) { m_size = size; }
    void ResetFinished() { m_finished = false; }
    void SetFinished() { m_finished = true; }

private:
    glm::ivec2 m_size;
    bool m_finished = false;
};
