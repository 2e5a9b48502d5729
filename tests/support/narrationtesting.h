#pragma once
// Shared by the narration and presentation tests: a whole engine (a Core with graphics on
// the headless GL context, a private LUMIVOX_ROOT, recorded dialogs), one application frame
// of the client, the narration player and the presentation manager, a callback that counts
// its calls, and the little-endian bytes of a value. Header-only: the including test target
// defines the resource folders (see enginefixture.h) and links the engine.

#include <memory>
#include <string>

#include "core/core.h"
#include "enginefixture.h"
#include "generated/csharpcallback.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

template <typename T> std::string Bytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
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
