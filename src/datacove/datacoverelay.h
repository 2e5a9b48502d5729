#pragma once
// DataCoveRelay hands an item of the user's (a project, a presentation or another file) to
// the data-sharing service and returns the link into the service's web front end at which
// the user completes the submission. For a project it packs the blocks file and the
// metadata archive into a temporary zip archive (entries stored, nothing scrambled); a
// thumbnail given as Base64 PNG data becomes a temporary image file. For each file it asks
// the service for a pre-signed upload address (GET <api>/getUrlUpload/<folder>/<file>/<size>/,
// answered by a JSON object whose "url" is the address) and sends the file there with an
// HTTP PUT, while the room's progress bar shows how far it got. docs/web-services.md gives
// the wire format and the link's layout.
//
// Addresses are the settings "dataCoveApiAddress" (the service's API) and
// "dataCoveFrontEndAddress" (its web front end); both are empty by default, and while either
// is empty HandleUpload sends nothing and returns an empty link. Every wait is bounded by
// the setting "webServiceTimeoutSeconds": a request or a transfer that shows no progress for
// that long fails.
//
// Outcome: an item that could not be sent (unreadable file, 2 GiB or more, no upload
// address, a transfer error or a status other than 2xx, a project whose blocks file could
// not be packed) gets the failure text UPLOAD_FAILED in place of its address; the text
// travels in the link like an address, so the form asks the user for the file.
//
// Temporary files live in LocalAppData under a name made of the item's name reduced to one
// safe file-name component; the relay deletes only the files it made itself.
//
// Thread safety: HandleUpload blocks its caller (any thread but a connection-pool worker)
// until both transfers have ended; concurrent calls run one after the other. The progress
// bar is driven on the engine thread: the relay lists its updates as main-thread tasks of
// the task manager. SetRoomManager and destruction belong to the engine thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "online/curlinstance.h"

class RoomManager;
class URLConnectionPool;

class DataCoveRelay
{
public:
    static constexpr const char* API_ADDRESS_SETTING = "dataCoveApiAddress";
    static constexpr const char* FRONT_END_ADDRESS_SETTING = "dataCoveFrontEndAddress";
    static constexpr const char* TIMEOUT_SETTING = "webServiceTimeoutSeconds";
    static constexpr const char* UPLOAD_FAILED =
        "The automatic upload for this item has failed. Please select the proper file on the form";
    static constexpr const char* PROGRESS_CAPTION = "Uploading to the Data Cove ...";
    // Notes longer than this many bytes are cut before they are encoded into the link.
    static constexpr size_t MAX_NOTES_BYTES = 700;

    // pool: the connection pool for the upload-address requests; null takes the process's.
    explicit DataCoveRelay(URLConnectionPool* pool = nullptr);
    ~DataCoveRelay();
    DataCoveRelay(const DataCoveRelay&) = delete;
    DataCoveRelay& operator=(const DataCoveRelay&) = delete;

    // folder: the service folder ("projects", "presentations", ...); name: the item's name;
    // thumbnail: empty for none, Base64 PNG data, or with thumbnailIsFile the path of an
    // image file; zipProject: pack the project whose blocks file is filePath, else send
    // filePath's file as it is; notes: the user's notes. Returns the front end's link, or an
    // empty text while an address setting is empty.
    std::string HandleUpload(const std::string& folder, const std::string& name, const std::string& thumbnail,
                             bool thumbnailIsFile, bool zipProject, const std::string& filePath,
                             const std::string& notes);

    // The owner of the progress bar (null: none). REQUIRES: engine thread.
    void SetRoomManager(RoomManager* room);

    // The link's layout for an item address, kind, thumbnail address ("noThumbnail" for
    // none), notes and name; each Base64 segment is percent-encoded.
    static std::string FormFrontEndUrl(const std::string& frontEnd, const std::string& itemAddress,
                                       const std::string& kind, const std::string& thumbnailAddress,
                                       const std::string& notes, const std::string& name);
    // The item's name as one file-name component: separators and NUL become "_", "." and
    // ".." become "_", and it is cut to 200 bytes.
    static std::string SafeFileName(const std::string& name);

    // libcurl's transfer-progress function of the PUT; user data: the relay. Returns 0.
    static int ProgressFunc(void* relay, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                            int64_t uploaded);

private:
    struct RoomLink;

    // A new folder of this relay's own in LocalAppData for one upload's file; empty when it
    // cannot be made.
    std::filesystem::path MakeUploadFolder();
    std::filesystem::path CreateImageFile(const std::string& thumbnail, const std::string& name);
    // Empty when the archive could not be made completely (nothing is left behind then).
    std::filesystem::path ZipProject(const std::string& projectFile, const std::string& name);
    std::string GetPostURL(const std::filesystem::path& filePath, uint64_t size, const std::string& folder);
    std::string Upload(const std::string& folder, const std::filesystem::path& filePath);
    void DeleteUploadFile(const std::filesystem::path& path);
    void PostProgress(int step, float fraction, const std::string& caption);

    std::shared_ptr<RoomLink> m_room;
    int32_t m_progressCounter = 0;
    URLConnectionPool* m_pool;
    CurlInstance m_curl;
    std::mutex m_uploadMutex;
    // The temporary files this relay made and has not deleted yet.
    std::set<std::filesystem::path> m_created;
    // The folders made for them, each removed with its file.
    std::set<std::filesystem::path> m_createdFolders;
};
