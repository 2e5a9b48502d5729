/*
 * Takes launch requests in two stages, so that a request arriving on another thread never touches
 * the engine directly. OnExecute cuts the bytes to a text, lets ParseLink classify it and stores
 * the result in a mailbox shared by the whole process. The two per-frame checks later take a value
 * out under the mailbox's mutex, release the mutex and only then act: one joins a room through the
 * multiplayer client, the other calls the front end.
 */
#include "ddehandler/ddehandler.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/audiorecorder.h"
#include "core/core.h"
#include "ddehandler/ddetransport.h"
#include "generated/csharpcallback.h"
#include "misc/textconversion.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/serverinfo.h"
#include "multiplayer/serversecretaryrelay.h"
#include "narration/narrationplayer.h"
#include "platform/dialogs.h"
#include "sbframework/sblog.h"
#include "statesync/stateprocessorregister.h"

namespace
{

// One exchange per process: what its requests left for the engine to act on.
struct Pending
{
    std::mutex mutex;
    std::string accessCode;
    // Kept apart from the text because a code can arrive empty: "x:y:" splits into three fields,
    // the last one empty.
    bool accessCodeArrived = false;
    std::string link;
    bool linkArrived = false;
};

// The function-local static is built on the first call, and the language makes that thread-safe,
// so a request may arrive before the engine thread has used the mailbox.
Pending& GetPending()
{
    static Pending pending;
    return pending;
}

void ShowBox(const char* title, const std::string& text, SB::Platform::DialogIcon icon)
{
    SB::Platform::DialogRequest request;
    request.title = title;
    request.text = text;
    request.icon = icon;
    SB::Platform::ShowDialog(request);
}

} // namespace

DDEHandler::DDEHandler(Core* core) : m_core(core) {}

void DDEHandler::Init()
{
    switch (DDETransport::Init(SERVICE_NAME, TOPIC_NAME))
    {
    case DDETransport::INIT_OK:
        break;
    case DDETransport::INIT_FAILED:
        ShowBox("DdeInitialize failed", "DDE Failed to establish connection", SB::Platform::DIALOG_ICON_EXCLAMATION);
        break;
    case DDETransport::INIT_NAMES_FAILED:
        ShowBox("DdeCreateStringHandle failed", "DDE Failed to initalize string handle values for Lumivox",
                SB::Platform::DIALOG_ICON_EXCLAMATION);
        break;
    case DDETransport::INIT_REGISTER_FAILED:
        ShowBox("DdeNameService failed", "DDE Failed to initalize name service for Lumivox",
                SB::Platform::DIALOG_ICON_EXCLAMATION);
        break;
    }
}

void DDEHandler::Free()
{
    DDETransport::Free();
}

DDEHandler::Link DDEHandler::ParseLink(const std::string& text)
{
    // The field count is tested before the word "datacove": "x:y:datacove" has three fields and is
    // a room link with the code "datacove", while "x:y:datacove:7" has four and is a data link.
    // With fewer than three fields the kind stays IGNORED.
    const std::vector<std::string> fields = SplitAtEvery(text, ':');
    Link link;
    if (fields.size() == 3)
    {
        link.kind = Link::PRIVATE_ROOM;
        link.value = fields[2];
    }
    else if (fields.size() >= 4 && fields[2] == "datacove")
    {
        link.kind = Link::DATA_COVE;
        link.value = text;
    }
    return link;
}

bool DDEHandler::OnConnect(const std::string& service, const std::string& topic)
{
    Print(LOG_INFO, "connecting to DDE");
    return service == SERVICE_NAME && topic == TOPIC_NAME;
}

int DDEHandler::OnExecute(const std::string& topic, const uint8_t* bytes, size_t length)
{
    if (topic != TOPIC_NAME)
        return NOT_HANDLED;
    // A null pointer counts as an empty text whatever length came with it, so nothing below reads
    // through it.
    if (bytes == nullptr)
        length = 0;
    // The cut comes before the search for the NUL, which therefore never looks beyond byte 255. A
    // request of 300 bytes without a NUL gives 255 characters; "a:b:c", a NUL and further bytes
    // give 5.
    length = std::min(length, MAX_EXECUTE_BYTES);
    const void* end = length > 0 ? std::memchr(bytes, 0, length) : nullptr;
    if (end != nullptr)
        length = size_t(static_cast<const uint8_t*>(end) - bytes);
    const Link link = ParseLink(std::string(reinterpret_cast<const char*>(bytes), length));

    Pending& pending = GetPending();
    std::lock_guard<std::mutex> lock(pending.mutex);
    if (link.kind == Link::PRIVATE_ROOM)
    {
        pending.accessCode = link.value;
        pending.accessCodeArrived = true;
    }
    else if (link.kind == Link::DATA_COVE && !pending.linkArrived)
    {
        pending.link = link.value;
        pending.linkArrived = true;
    }
    return ACKNOWLEDGED;
}

std::string DDEHandler::GetPendingAccessCode()
{
    Pending& pending = GetPending();
    std::lock_guard<std::mutex> lock(pending.mutex);
    // Only a look: the code stays pending. The copy is made while the lock is held.
    return pending.accessCodeArrived ? pending.accessCode : std::string();
}

std::string DDEHandler::GetPendingLink()
{
    Pending& pending = GetPending();
    std::lock_guard<std::mutex> lock(pending.mutex);
    return pending.linkArrived ? pending.link : std::string();
}

void DDEHandler::ClearPending()
{
    Pending& pending = GetPending();
    std::lock_guard<std::mutex> lock(pending.mutex);
    pending.accessCode.clear();
    pending.accessCodeArrived = false;
    pending.link.clear();
    pending.linkArrived = false;
}

void DDEHandler::CheckForPrivateServerLaunch()
{
    std::string code;
    {
        // The lock covers only the taking of the code. The slow directory lookup and the boxes run
        // without it, so OnExecute is not held up, and a code arriving meanwhile waits for the
        // next call.
        Pending& pending = GetPending();
        std::lock_guard<std::mutex> lock(pending.mutex);
        if (!pending.accessCodeArrived || pending.accessCode.empty())
            return;
        code = pending.accessCode;
        // Dropped whatever happens below: a code is acted on once.
        pending.accessCode.clear();
        pending.accessCodeArrived = false;
    }

    const ServerInfo room = ServerSecretaryRelay::FindPrivateRoom(code);
    if (room.name == "DNE")
    {
        ShowBox("Invalid Access Code", "Could not find a server with access code: " + code,
                SB::Platform::DIALOG_ICON_ERROR);
        return;
    }
    // Checked before anything is stopped, so a refused room leaves a running narration, recording
    // or session as it was.
    if (room.procHash != StateProcessorRegister::GetProcessorHash())
    {
        ShowBox("Incompatible Server Version", "This version of Lumivox is not compatible with the selected server.",
                SB::Platform::DIALOG_ICON_ERROR);
        return;
    }
    if (m_core == nullptr)
        return;
    if (NarrationPlayer* narration = m_core->GetNarrationPlayer())
    {
        if (narration->GetState() == NarrationPlayer::STATE_PLAYING)
            narration->StopPlaying();
        else if (narration->GetState() == NarrationPlayer::STATE_RECORDING)
            narration->StopRecording();
    }
    if (AudioRecorder* recorder = m_core->GetAudioRecorder())
        if (recorder->GetState() == AudioRecorder::STATE_RECORDING)
            recorder->StopRecording();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (client == nullptr)
        return;
    // Only these two states lead to a join; in any other state the client is left alone, and the
    // code is already used up.
    if (client->GetState() == MultiplayerClient::STATE_NOT_CONNECTED)
    {
        client->Init();
        client->Connect(room, std::string());
    }
    else if (client->GetState() == MultiplayerClient::STATE_CONNECTED)
    {
        // The old session is taken down completely first, so Init and Connect start as they do for
        // a client that was not connected.
        client->Disconnect();
        client->Deinit();
        client->Init();
        client->Connect(room, std::string());
    }
}

void DDEHandler::CheckForDataCoveLaunch()
{
    std::string link;
    {
        Pending& pending = GetPending();
        std::lock_guard<std::mutex> lock(pending.mutex);
        // While the check is off the link stays pending, and OnExecute keeps dropping newer ones
        // until it is taken.
        if (!m_dataCoveCheckEnabled || !pending.linkArrived || pending.link.size() <= 1)
            return;
        link = pending.link;
        // Emptied before the delivery, so the link is used up even when no callback is set.
        pending.link.clear();
        pending.linkArrived = false;
    }
    // Outside the lock: the front end may send the engine another link from its handler.
    if (m_dataCoveLinkCallback != nullptr)
        m_dataCoveLinkCallback->PerformVoidCallbackStringArg(link);
}
