#pragma once
// DDEHandler follows launch links handed to a running engine by other programs of the
// desktop (a link handler a web page starts, say). A link either carries the access code
// of a private room, which the engine then joins, or points at an item of the data-sharing
// service, which the engine hands to the front end. Requests only store the last code and
// link; the application acts on them once per frame (CheckForPrivateServerLaunch, then
// CheckForDataCoveLaunch), so joining happens between frames, never inside the transport.
//
// Request text: at most 255 bytes, up to the first NUL. Split at every ":" without merging
// neighbours ("x::abc123" is "x", "", "abc123"):
//   - exactly three fields: a private-room link, the third field is the access code;
//   - four fields or more, the third "datacove": a data-sharing link (the whole text);
//   - anything else is acknowledged and ignored.
// A later access code replaces a pending one; a data-sharing link that arrives while one is
// pending is dropped.
//
// Thread safety: the pending code and link are process-wide and guarded; OnConnect and
// OnExecute may come from any thread. The checks, Init and Free run on the engine thread;
// CheckForPrivateServerLaunch blocks it for the room directory's reply.

#include <cstddef>
#include <cstdint>
#include <string>

class Core;
class CSharpCallback;

class DDEHandler
{
public:
    static constexpr const char* SERVICE_NAME = "Lumivox";
    static constexpr const char* TOPIC_NAME = "Lumivox_DDE";
    static constexpr size_t MAX_EXECUTE_BYTES = 255;
    // The transport's answers.
    static constexpr int ACKNOWLEDGED = 0x8000;
    static constexpr int NOT_HANDLED = 0;

    // What a request text asks for.
    struct Link
    {
        enum Kind
        {
            IGNORED,
            PRIVATE_ROOM, // value: the access code
            DATA_COVE,    // value: the whole text
        };
        Kind kind = IGNORED;
        std::string value;
    };

    // core (not owned) gives the room client, the narration player and the recorder.
    explicit DDEHandler(Core* core);

    // Registers the service with the platform's transport; failures are told in warning
    // boxes and leave the engine running without launch links.
    static void Init();
    static void Free();

    // Links are handed to the front end only while this is on (off at construction).
    void SetDataCoveCheckEnabled(bool enabled) { m_dataCoveCheckEnabled = enabled; }
    // The front end's receiver of data-sharing links (not owned; may be null).
    void SetDataCoveLinkCallback(CSharpCallback* callback) { m_dataCoveLinkCallback = callback; }

    // Acts on a pending access code: the room is looked up in the room directory and joined
    // when it runs this build (a narration or recording in progress is stopped first); an
    // unknown room or one of another build is told in an error box. The code is then dropped.
    void CheckForPrivateServerLaunch();
    // Hands a pending data-sharing link to the front end while the check is on.
    void CheckForDataCoveLaunch();

    // The transport's entry points. OnConnect accepts exactly this service and topic.
    static bool OnConnect(const std::string& service, const std::string& topic);
    // An execute request: stores a code or link as above. Returns ACKNOWLEDGED for the
    // topic (whatever the text), NOT_HANDLED for any other topic. bytes may be null only
    // with length 0.
    static int OnExecute(const std::string& topic, const uint8_t* bytes, size_t length);

    static Link ParseLink(const std::string& text);
    // What is pending (empty when nothing is).
    static std::string GetPendingAccessCode();
    static std::string GetPendingLink();
    // Drops whatever is pending (a new engine in one process starts clean).
    static void ClearPending();

private:
    Core* m_core = nullptr;
    CSharpCallback* m_dataCoveLinkCallback = nullptr;
    bool m_dataCoveCheckEnabled = false;
};
