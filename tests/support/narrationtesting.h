#pragma once
// Shared by the narration and presentation tests: a whole engine (a Core with graphics on
// the headless GL context, a private LUMIVOX_ROOT, recorded dialogs), one application frame
// of the client, the narration player and the presentation manager, a callback that counts
// its calls, the little-endian bytes of a value, and slides for a presentation. Header-only: the including test target
// defines the resource folders (see enginefixture.h) and links the engine.

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "enginefixture.h"
#include "generated/csharpcallback.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

template <typename T> std::string Bytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Slides named prefix0, prefix1, ... of the given length, each holding one empty record.
inline std::vector<PresentationFile::Narration> Slides(int count, int32_t seconds, const std::string& prefix)
{
    std::vector<PresentationFile::Narration> slides(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        slides[size_t(i)].narrationName = prefix + std::to_string(i);
        slides[size_t(i)].narrationDurationSeconds = seconds;
        const std::string record(12, '\0');
        slides[size_t(i)].narrationRecording.Write(record.data(), record.size());
    }
    return slides;
}

class CountingCallback : public CSharpCallback
{
public:
    void PerformVoidCallback() override { ++calls; }
    int calls = 0;
};

class EngineCoreTest : public EngineGLTest
{
protected:
    void SetUp() override
    {
        EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
    }
    void TearDown() override
    {
        m_core.reset();
        ReleaseCaches();
        EngineGLTest::TearDown();
    }
    NarrationPlayer& Player() { return *m_core->GetNarrationPlayer(); }
    PresentationManager& Manager() { return *m_core->GetPresentationManager(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    // One application frame, in the application's order.
    void Frame(float dt)
    {
        Client().Update(dt);
        Player().Update(dt);
        Manager().Update(dt);
    }

    ScopedLumivoxRoot m_root;
    ScopedDialogRecorder m_dialogs;
    std::unique_ptr<Core> m_core;
};

} // namespace LvTest
