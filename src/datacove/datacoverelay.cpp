/*
 * Sends an item and its optional thumbnail to the data-sharing service and builds the front end's
 * link from the two resulting addresses. HandleUpload holds one mutex for the whole run; it
 * prepares temporary files, passes each path through Upload and then to DeleteUploadFile, and ends
 * in FormFrontEndUrl. Upload first gets a pre-signed address from GetPostURL, then lets libcurl
 * PUT the file while callbacks watch the answer and report progress. Progress reaches the room
 * only as main-thread tasks, through a small shared link that can outlive the relay.
 */
#include "datacove/datacoverelay.h"

#include "sbframework/sbfilesystem/checkedwrite.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include "configsettings/configmanager.h"
#include "datacove/joinurlpath.h"
#include "misc/base64.h"
#include "misc/jsontext.h"
#include "misc/textconversion.h"
#include "online/blockingrequest.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/roommanager.h"

namespace
{

constexpr int DEFAULT_TIMEOUT_SECONDS = 60;
// With the longest suffix added here, "_thumbnailForUpload.png" (23 bytes), a name cut to 200
// bytes comes to 223, below the 255 bytes that common file systems allow for one component.
constexpr size_t MAX_NAME_BYTES = 200;
// The service refuses nothing smaller; a size that needs more than 31 bits is refused here.
constexpr uint64_t MAX_UPLOAD_BYTES = (uint64_t(1) << 31) - 1;
// The answer naming an upload address is one member: a longer one is not read on.
constexpr uint64_t MAX_ADDRESS_ANSWER_BYTES = 64 * 1024;
// Larger pieces than libcurl's default keep a fast link busy.
constexpr long UPLOAD_BUFFER_BYTES = 1024 * 1024;

std::string Escaped(const std::string& text)
{
    std::string escaped;
    EscapeURL(text, escaped);
    return escaped;
}

// Standard Base64 may contain "/", "+" and "=". Escaping them keeps the text one path segment,
// where a bare "/" would split the link in two.
std::string EncodedSegment(const std::string& bytes)
{
    return Escaped(Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size())));
}

// Returns the bytes read because every caller passes through libcurl's read contract: a short
// count is fine, and 0 at the end of the file ends the body.
size_t ReadFromFile(char* buffer, size_t size, size_t count, void* file)
{
    return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}

// The storage's answer to an upload is a short acknowledgement, read for its status only: its
// body is dropped, and one longer than this ends the upload (libcurl fails on a short write).
constexpr uint64_t MAX_UPLOAD_ANSWER_BYTES = 64 * 1024;

// What the upload's callbacks learn of the answer: its size so far, and when the last byte
// of the file went out (the answer is due from then on, however long the upload took).
struct UploadAnswer
{
    DataCoveRelay* relay = nullptr;
    uint64_t bytes = 0;
    std::chrono::steady_clock::duration limit{};
    // Holds a meaningful time only once sent is true; until then TransferProgress must not compare
    // against it.
    std::chrono::steady_clock::time_point sentAt{};
    bool sent = false;
    bool late = false;
};

// Counts before judging, so an answer of exactly 65536 bytes passes and the piece that brings it
// to 65537 returns 0. Upload later reads the same total to tell this refusal from other transfer
// errors.
size_t DiscardReply(char*, size_t size, size_t count, void* answer)
{
    uint64_t& total = static_cast<UploadAnswer*>(answer)->bytes;
    total += uint64_t(size) * count;
    return total > MAX_UPLOAD_ANSWER_BYTES ? 0 : size * count;
}

int TransferProgress(void* upload, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded)
{
    auto* answer = static_cast<UploadAnswer*>(upload);
    // The total is 0 until libcurl knows it, so without the first test 0 >= 0 would count as sent
    // before anything had gone out.
    if (uploadTotal > 0 && uploaded >= uploadTotal)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!answer->sent)
        {
            answer->sent = true;
            answer->sentAt = now;
        }
        else if (now - answer->sentAt > answer->limit)
        {
            // A server that answers a byte now and then would otherwise hold the upload.
            answer->late = true;
            // Any value other than 0 makes libcurl abort the transfer; late then tells Upload why
            // curl_easy_perform failed.
            return 1;
        }
    }
    return DataCoveRelay::ProgressFunc(answer->relay, downloadTotal, downloaded, uploadTotal, uploaded);
}

// A setting of zero or less falls back to 60 seconds. This matters because libcurl takes 0 for the
// low-speed time as "no limit", so a stalled transfer could then wait without end.
int TimeoutSeconds()
{
    const int seconds = ConfigManager::GetIntVariable(DataCoveRelay::TIMEOUT_SETTING);
    return seconds > 0 ? seconds : DEFAULT_TIMEOUT_SECONDS;
}

} // namespace

// The progress bar's owner as the engine thread's tasks see it: the relay clears it when it
// goes, so that a task listed before that finds no bar rather than a dangling pointer.
struct DataCoveRelay::RoomLink
{
    RoomManager* room = nullptr;
};

// The link object is made here whether or not a room is ever set, so m_room can be dereferenced
// without a test; only the room pointer inside it may be null.
DataCoveRelay::DataCoveRelay(URLConnectionPool* pool)
    : m_room(std::make_shared<RoomLink>()), m_pool(pool != nullptr ? pool : URLConnectionPool::GetInstance())
{
}

DataCoveRelay::~DataCoveRelay()
{
    m_room->room = nullptr;
}

void DataCoveRelay::SetRoomManager(RoomManager* room)
{
    // The pointer has no lock of its own. It is written here and in the destructor and read inside
    // the tasks of PostProgress, so all three must stay on the engine thread.
    m_room->room = room;
}

std::string DataCoveRelay::SafeFileName(const std::string& name)
{
    return SB::ToPlainFileName(name.substr(0, MAX_NAME_BYTES));
}

std::string DataCoveRelay::HandleUpload(const std::string& folder, const std::string& name,
                                        const std::string& thumbnail, bool thumbnailIsFile, bool zipProject,
                                        const std::string& filePath, const std::string& notes)
{
    // Held until the link is formed. It also guards m_created, m_createdFolders and
    // m_progressCounter, which the private methods use without locking.
    std::lock_guard<std::mutex> lock(m_uploadMutex);
    const std::string frontEnd = WithoutTrailingSlashes(ConfigManager::GetStringVariable(FRONT_END_ADDRESS_SETTING));
    const bool apiEmpty = WithoutTrailingSlashes(ConfigManager::GetStringVariable(API_ADDRESS_SETTING)).empty();
    if (apiEmpty || frontEnd.empty())
    {
        // Both are needed: name the one that is missing, not both when one is set.
        if (apiEmpty && frontEnd.empty())
            Print(LOG_ERROR,
                  "Nothing was uploaded: the data-sharing service is off (the settings \"%s\" and \"%s\" "
                  "are empty).",
                  API_ADDRESS_SETTING, FRONT_END_ADDRESS_SETTING);
        else
            Print(LOG_ERROR,
                  "Nothing was uploaded: the setting \"%s\" is empty (an upload needs both \"%s\" and "
                  "\"%s\").",
                  apiEmpty ? API_ADDRESS_SETTING : FRONT_END_ADDRESS_SETTING, API_ADDRESS_SETTING,
                  FRONT_END_ADDRESS_SETTING);
        return "";
    }

    // This marker stands for "no thumbnail" and must match the text FormFrontEndUrl compares with,
    // since that one value goes into the link unencoded.
    std::string thumbnailAddress = "noThumbnail";
    if (!thumbnail.empty())
    {
        const std::filesystem::path image =
            thumbnailIsFile ? std::filesystem::path(thumbnail) : CreateImageFile(thumbnail, name);
        thumbnailAddress = Upload("thumbnails", image);
        // Called for both kinds of thumbnail: a caller's own image is not listed in m_created, so
        // it is left in place, while an image made from Base64 data is removed.
        DeleteUploadFile(image);
    }

    std::string itemAddress;
    if (zipProject)
    {
        // An empty path means packing failed. It is turned into UPLOAD_FAILED here because Upload
        // answers an empty path with an empty text, which would not ask the user for the file.
        const std::filesystem::path archive = ZipProject(filePath, name);
        if (archive.empty())
            itemAddress = UPLOAD_FAILED;
        else
        {
            itemAddress = Upload(folder, archive);
            DeleteUploadFile(archive);
        }
    }
    else
    {
        itemAddress = Upload(folder, filePath);
        if (filePath.find(".zip") != std::string::npos)
            DeleteUploadFile(filePath);
    }
    // The link wants the singular, made by dropping the last character: "projects" gives "project"
    // and "presentations" gives "presentation". A folder name that does not end in a plural "s"
    // would lose a letter it needs.
    const std::string kind = folder.empty() ? std::string() : folder.substr(0, folder.size() - 1);
    return FormFrontEndUrl(frontEnd, itemAddress, kind, thumbnailAddress, notes, name);
}

std::filesystem::path DataCoveRelay::MakeUploadFolder()
{
    // The files keep the names the service is told (name + "_ForUpload.zip"), in a folder of
    // their own that no one else can have made or can guess, so that none of them stands for
    // a file that was there before.
    const std::filesystem::path base = SB::FileSystem::GetAbsolutePath("x", SB::Location::LocalAppData).parent_path();
    // This error is not looked at: if the base folder is still missing, mkdtemp fails next and
    // reports it.
    std::error_code error;
    std::filesystem::create_directories(base, error);
    // mkdtemp replaces the six X in place, so the text must be writable, and afterwards it holds
    // the real folder's path. The new folder is open to its owner only.
    std::string pattern = (base / "upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        Print(LOG_ERROR, "The upload's folder cannot be made in %s", base.string().c_str());
        return {};
    }
    m_createdFolders.insert(pattern);
    return pattern;
}

std::filesystem::path DataCoveRelay::CreateImageFile(const std::string& thumbnail, const std::string& name)
{
    const std::filesystem::path folder = MakeUploadFolder();
    if (folder.empty())
        return {};
    const std::filesystem::path path = folder / (SafeFileName(name) + "_thumbnailForUpload.png");
    const std::string bytes = Base64Decode(thumbnail);
    // Listed before the write, so that on a failure DeleteUploadFile accepts the path and also
    // removes the folder just made. The "ForUpload" in the name is needed for the same check.
    m_created.insert(path);
    if (!SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, bytes.data(), bytes.size()))
    {
        DeleteUploadFile(path);
        return {};
    }
    return path;
}

std::filesystem::path DataCoveRelay::ZipProject(const std::string& projectFile, const std::string& name)
{
    const std::string safe = SafeFileName(name);
    const std::filesystem::path folder = MakeUploadFolder();
    if (folder.empty())
        return {};
    const std::filesystem::path archive = folder / (safe + "_ForUpload.zip");
    // The plain pointer is kept because Commit is called on the stream itself at the end; it must
    // not be used once zipFile has been reset.
    auto* stream = new SB::ReplacingFileStream(archive);
    SB::FileHandle zipFile(stream, archive);
    m_created.insert(archive);
    LVASSERT(zipFile.Valid(), "Can not create zip file!");
    if (!zipFile.Valid())
    {
        DeleteUploadFile(archive);
        return {};
    }

    // The inner block ends the writer and the input handles before the archive is committed.
    bool complete = false;
    {
        ZipWriter writer(zipFile, "");
        SB::FileHandle projFile = SB::FileSystem::OpenFile(projectFile, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        LVASSERT(projFile.Valid(), "The Upload has failed due to the project files not zipping correctly.");
        // An archive without its blocks file is no project: it is not sent at all.
        complete = projFile.Valid() && writer.AddFile(safe + ".lvg", projFile, 0);
        if (complete)
        {
            // This is the project's own folder and hides the upload folder of the same name above.
            // The metadata is sought under the item's safe name, not under the blocks file's name.
            const std::filesystem::path folder = std::filesystem::path(projectFile).parent_path();
            SB::FileHandle metadata =
                SB::FileSystem::OpenFile(folder / (safe + ".lvm"), SB::IFile::FILE_READ, SB::Location::WorkingDir);
            // Metadata that opens but cannot be added fails the whole archive. If there is none,
            // the backup is packed in its place, and with neither the archive still counts as
            // complete with the blocks file alone.
            if (metadata.Valid())
                complete = writer.AddFile(safe + ".lvm", metadata, 0);
            else
            {
                SB::FileHandle backup =
                    SB::FileSystem::OpenFile(folder / (safe + ".bak"), SB::IFile::FILE_READ, SB::Location::WorkingDir);
                if (backup.Valid())
                    complete = writer.AddFile(safe + ".bak", backup, 0);
            }
        }
        // Finish stands first so that it runs even after a failed entry; the other order would
        // skip it.
        complete = writer.Finish() && complete;
    }
    complete = complete && stream->Commit();
    // Lets go of the archive before it is deleted below or opened again by Upload.
    zipFile = SB::FileHandle();
    if (!complete)
    {
        Print(LOG_ERROR, "The project %s could not be packed for the upload.", projectFile.c_str());
        DeleteUploadFile(archive);
        return {};
    }
    return archive;
}

// Asks for the address at which one file may be put and blocks until the answer comes. Each
// failure, be it no answer, a status other than 200 or an unusable body, returns an empty text,
// which Upload turns into UPLOAD_FAILED.
std::string DataCoveRelay::GetPostURL(const std::filesystem::path& filePath, uint64_t size, const std::string& folder)
{
    const std::string base = WithoutTrailingSlashes(ConfigManager::GetStringVariable(API_ADDRESS_SETTING));
    if (base.empty())
        return "";
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetMethod(URLRequest::METHOD_GET);
    // Only the last path component is sent, escaped, so the local folder stays private; the size
    // goes as plain decimal digits.
    request->SetURL(JoinURLPath(base, "getUrlUpload", folder, Escaped(filePath.filename().string()), std::to_string(size)));
    request->SetMaxBodyBytes(MAX_ADDRESS_ANSWER_BYTES);
    const std::shared_ptr<URLResponse> response = RunRequestAndWait(*m_pool, request, TimeoutSeconds());
    if (response == nullptr || response->GetStatusCode() != 200)
        return "";
    std::string body;
    response->GetBodyAsString(body);
    Json::Value reply;
    // isObject is tested before the member is read, because JsonCpp rejects a lookup by name in an
    // array or a number. A missing "url" reads as null and fails isString.
    if (!ParseJsonText(body.data(), body.data() + body.size(), reply, nullptr) || !reply.isObject() ||
        !reply["url"].isString())
    {
        Print(LOG_WARNING, "The data-sharing service gave no upload address for %s.", filePath.string().c_str());
        return "";
    }
    return StringToUTF8(reply["url"].asString());
}

std::string DataCoveRelay::Upload(const std::string& folder, const std::filesystem::path& filePath)
{
    if (filePath.empty())
    {
        Print(LOG_INFO, "%s", (folder + " was empty, returning an empty string").c_str());
        return "";
    }
    std::error_code error;
    // The one size measured here is both announced to the service and given to libcurl as the
    // body's length, so the two agree. A file of exactly 2147483647 bytes is still accepted.
    const uint64_t size = std::filesystem::file_size(filePath, error);
    if (error || size > MAX_UPLOAD_BYTES)
        return UPLOAD_FAILED;
    // Opened before the address is requested, so that an unreadable file costs no request.
    std::FILE* file = std::fopen(filePath.c_str(), "rb");
    if (file == nullptr)
        return UPLOAD_FAILED;

    const std::string address = GetPostURL(filePath, size, folder);
    if (address.empty())
    {
        std::fclose(file);
        return UPLOAD_FAILED;
    }

    CURL* curl = curl_easy_init();
    // Asks the storage to let everyone read the object, so that the address returned below works
    // without its signed query.
    curl_slist* headers = curl_slist_append(nullptr, "x-amz-acl: public-read");
    char errorText[CURL_ERROR_SIZE] = {};
    const long timeout = TimeoutSeconds();
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(curl, CURLOPT_READDATA, file);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_BYTES);
    // Lives on this stack frame, which is enough because curl_easy_perform returns only after the
    // last callback.
    UploadAnswer answer;
    answer.relay = this;
    answer.limit = std::chrono::seconds(timeout);
    // Without a write function libcurl would print the answer's body on standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // libcurl's trace would print the pre-signed address with its signature.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its time-outs, which would be unsound here since
    // uploads may run on any thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl calls the progress function only when this is off; the bar and the limit on a late
    // answer both depend on it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Limits connecting only. No limit is set on the whole transfer, so a large file on a slow
    // link may take as long as it needs while bytes still move.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // A transfer that moves no byte for the time-out ends (also a server that never answers).
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);

    m_progressCounter = 0;
    PostProgress(0, 0.0f, PROGRESS_CAPTION);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    bool sent = false;
    // Both refusals by the callbacks reach this point as general libcurl errors, so the answer's
    // own fields are tested first to name the real reason.
    if (result != CURLE_OK && answer.bytes > MAX_UPLOAD_ANSWER_BYTES)
        std::fprintf(stderr, "The answer to the upload of %s was refused: it is longer than %llu bytes.\n",
                     filePath.string().c_str(), static_cast<unsigned long long>(MAX_UPLOAD_ANSWER_BYTES));
    else if (result != CURLE_OK && answer.late)
        std::fprintf(stderr, "The answer to the upload of %s was refused: it did not end within %ld s of the upload.\n",
                     filePath.string().c_str(), timeout);
    else if (result != CURLE_OK)
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n",
                     errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    else if (status < 200 || status > 299)
        std::fprintf(stderr, "The upload was refused with HTTP status %ld\n", status);
    else
    {
        curl_off_t speed = 0;
        curl_off_t micros = 0;
        curl_easy_getinfo(curl, CURLINFO_SPEED_UPLOAD_T, &speed);
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &micros);
        std::fprintf(stderr, "Speed: %.3f bytes/sec during %.3f seconds\n", double(speed), double(micros) / 1e6);
        sent = true;
    }
    // Closes the bar on success and failure alike; the earlier returns come before it was opened.
    PostProgress(2, 0.0f, "");
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    std::fclose(file);
    if (!sent)
        return UPLOAD_FAILED;
    // Drops the query with the signature: "host/a.zip?sig=x" becomes "host/a.zip". Without a "?"
    // find gives npos and the whole address is kept.
    return address.substr(0, address.find('?'));
}

std::string DataCoveRelay::FormFrontEndUrl(const std::string& frontEnd, const std::string& itemAddress,
                                           const std::string& kind, const std::string& thumbnailAddress,
                                           const std::string& notes, const std::string& name)
{
    // The segments are told apart by position alone, so each absent value needs its marker. Notes
    // are cut before encoding: 700 bytes become at most 936 Base64 characters, plus what escaping
    // adds.
    std::string url = frontEnd + "/upload/" + kind + "/" + EncodedSegment(itemAddress) + "/";
    url += (thumbnailAddress == "noThumbnail" ? thumbnailAddress : EncodedSegment(thumbnailAddress)) + "/";
    url += (notes.empty() ? std::string("noNotes") : EncodedSegment(notes.substr(0, MAX_NOTES_BYTES))) + "/";
    return url + EncodedSegment(name);
}

void DataCoveRelay::DeleteUploadFile(const std::filesystem::path& path)
{
    const auto made = m_created.find(path);
    // A path must both carry the mark in its text and be listed as made by this relay, so a user's
    // file that merely has "ForUpload" in its name is kept.
    if (path.string().find("ForUpload") == std::string::npos || made == m_created.end())
    {
        Print(LOG_INFO, "We won't delete something we didn't create");
        return;
    }
    m_created.erase(made);
    SB::FileSystem::Delete(path, SB::Location::WorkingDir);
    // The upload's own folder goes with its file.
    if (m_createdFolders.erase(path.parent_path()) != 0)
        ::rmdir(path.parent_path().c_str());
}

// Passes on about one call in a hundred, so the engine thread is not flooded with tasks: 100 calls
// only count, the next one resets the counter and posts. With 50 of 200 bytes sent it posts 0.25.
int DataCoveRelay::ProgressFunc(void* user, int64_t, int64_t, int64_t uploadTotal, int64_t uploaded)
{
    auto* relay = static_cast<DataCoveRelay*>(user);
    if (relay->m_progressCounter < 100)
    {
        ++relay->m_progressCounter;
        return 0;
    }
    relay->m_progressCounter = 0;
    if (uploadTotal > 0 && uploaded > 0)
        relay->PostProgress(1, float(double(uploaded) / double(uploadTotal)), "");
    return 0;
}

// step 0 opens the bar with the caption, 1 sets its fill, 2 closes it; on the engine thread.
void DataCoveRelay::PostProgress(int step, float fraction, const std::string& caption)
{
    // The task captures this shared link and not the relay, which may be gone when the task runs.
    // The room is read only then, so a room cleared in the meantime is respected.
    std::shared_ptr<RoomLink> link = m_room;
    TaskManager::GetInstance().AddMainThreadTask(
        [link, step, fraction, caption]()
        {
            RoomManager* room = link->room;
            if (room == nullptr)
                return;
            if (step == 0)
                room->OpenProgressBar(caption);
            else if (step == 1)
                room->UpdateProgressBar(fraction);
            else
                room->CloseProgressBar();
        });
}
