#include "foundation/molecules/moleculardownloader.h"

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "configsettings/configmanager.h"
#include "foundation/molecules/mmcifreader.h"
#include "foundation/molecules/pdbreader.h"
#include "foundation/molecules/pdbstructure.h"
#include "foundation/molecules/recentstructures.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
// A structure file in the PDB text format holds at most 99,999 atoms of 81 bytes each, with
// its other records well under this; a longer answer is no structure and is not held.
constexpr uint64_t MAX_STRUCTURE_BYTES = uint64_t(128) << 20;

// What the pool's worker tells the waiting download; shared, so a late completion is harmless.
struct Completion
{
    std::atomic<bool> pending{true};
    std::atomic<bool> succeeded{false};
    std::atomic<int> status{0};
    // The whole body, written and flushed to a part file of this download's own; set by the
    // worker before pending turns false, moved into place or dropped by the waiting call.
    std::unique_ptr<SB::ReplacingFile> body;
};

// A part file of this writer's own beside target holding the bytes, flushed; null when they
// could not be written whole. Two writers of one target at once (two downloads of one
// structure, two caches of it) each write their own, and each moves it into place whole.
std::unique_ptr<SB::ReplacingFile> WriteWhole(const std::filesystem::path& target,
                                              const std::function<bool(SB::ReplacingFile&)>& write)
{
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    auto file = std::make_unique<SB::ReplacingFile>(target);
    if (!write(*file) || !file->Finish())
        return nullptr;
    return file;
}

std::unique_ptr<SB::ReplacingFile> WriteWhole(const std::filesystem::path& target, const void* bytes, uint64_t count)
{
    return WriteWhole(target, [bytes, count](SB::ReplacingFile& file) { return file.Write(bytes, count); });
}

// The file moved into place; false (the part file removed) when it could not be.
bool MoveIntoPlace(std::unique_ptr<SB::ReplacingFile> file)
{
    std::error_code error;
    return file != nullptr && file->Replace(error);
}

} // namespace

MolecularDownloader::MolecularDownloader() : m_request(URLRequest::Create()) {}

MolecularDownloader::~MolecularDownloader()
{
    std::shared_ptr<StructureReader> reader;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        reader = std::move(m_reader);
    }
}

bool MolecularDownloader::IsValidIdentifier(const std::string& identifier)
{
    if (identifier.empty())
        return false;
    for (char c : identifier)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string MolecularDownloader::GetStructureURL(const std::string& identifier)
{
    std::string address = ConfigManager::GetStringVariable("structureDownloadAddress");
    if (address.empty())
        return std::string();
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address + "/download/" + identifier + ".pdb";
}

int32_t MolecularDownloader::GetParsingPercentage() const
{
    std::lock_guard<std::mutex> lock(m_readerMutex);
    return m_reader != nullptr ? m_reader->GetProgress() : 0;
}

void MolecularDownloader::Cancel()
{
    const int32_t previous = m_state.exchange(STATE_CANCELLED);
    if (previous == STATE_DOWNLOADING)
        URLConnectionPool::GetInstance()->CancelRequest(m_request);
    if (previous == STATE_PARSING)
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        if (m_reader != nullptr)
            m_reader->Cancel();
    }
}

void MolecularDownloader::Refuse(const std::string& subject, const std::string& reason)
{
    m_error = reason;
    Print(LOG_ERROR, "The structure %s was not cached: %s", subject.c_str(), reason.c_str());
}

void MolecularDownloader::Fail()
{
    m_state.store(STATE_FAILED);
}

bool MolecularDownloader::DownloadPDB(const std::string& identifier)
{
    if (m_state.load() != STATE_IDLE)
    {
        m_state.store(STATE_IDLE);
        m_downloadPercentage.store(0);
    }
    m_error.clear();
    if (!IsValidIdentifier(identifier))
    {
        Refuse("\"" + identifier + "\"", "not a structure identifier (letters, digits, '_' and '-' only)");
        m_state.store(STATE_FAILED);
        return false;
    }
    if (SB::FileSystem::IsFile(StructureCacheName(identifier), SB::Location::ProgramData))
    {
        m_state.store(STATE_DONE);
        return true;
    }
    const std::string url = GetStructureURL(identifier);
    URLConnectionPool* pool = URLConnectionPool::GetInstance();
    if (url.empty() || pool->GetConnectionCount() == 0)
    {
        Refuse(identifier, url.empty() ? "no structure download address is set"
                                       : "the connection pool is not running");
        m_state.store(STATE_FAILED);
        return false;
    }

    const std::string fileName = identifier + ".pdb";
    const std::filesystem::path target = SB::FileSystem::GetAbsolutePath(fileName, SB::Location::Documents);
    auto completion = std::make_shared<Completion>();
    m_request->ClearData();
    m_request->SetMethod(URLRequest::METHOD_GET);
    m_request->SetURL(url);
    m_request->SetMaxBodyBytes(MAX_STRUCTURE_BYTES);
    m_request->SetCallback(
        [completion, target](std::shared_ptr<URLResponse> response)
        {
            const int status = response != nullptr ? response->GetStatusCode() : 0;
            const uint8_t* bytes = nullptr;
            uint64_t count = 0;
            if (response != nullptr)
                response->GetBody(bytes, count);
            if (status == 200 && count > 0)
            {
                completion->body = WriteWhole(target, bytes, count);
                completion->succeeded.store(completion->body != nullptr);
            }
            completion->status.store(status);
            completion->pending.store(false);
        });
    m_request->SetProgressCallback([this](int percent) { m_downloadPercentage.store(percent); });

    int32_t expected = STATE_IDLE;
    if (!m_state.compare_exchange_strong(expected, STATE_DOWNLOADING))
    {
        Fail();
        return false;
    }
    pool->RunRequest(m_request);
    // The callbacks stay set: the request's contract allows changing them only before a run.
    while (completion->pending.load())
        std::this_thread::sleep_for(POLL_INTERVAL);

    const int status = completion->status.load();
    if (status != 0 && !completion->succeeded.load() && m_state.load() != STATE_CANCELLED)
        NotificationMessage("Failed to download %s Response: %d", fileName.c_str(), status);
    if (m_state.load() == STATE_CANCELLED)
        Refuse(identifier, "the download was cancelled");
    else if (!completion->succeeded.load())
        Refuse(identifier, status == 0 ? (m_request->GetBytesReceived() > 0
                                              ? "the answer from " + url + " was cut off, stalled or past " +
                                                    std::to_string(MAX_STRUCTURE_BYTES >> 20) + " MiB"
                                              : "no answer from " + url)
                                       : url + " answered with status " + std::to_string(status) +
                                             (status == 200 ? " and no body, or the body could not be saved" : ""));
    // The part file goes with the download: moved into place, or removed.
    std::unique_ptr<SB::ReplacingFile> body = std::move(completion->body);
    if (completion->succeeded.load() && m_state.load() != STATE_CANCELLED)
    {
        // The whole body arrived: only now does it take the name a user may know.
        if (MoveIntoPlace(std::move(body)))
        {
            if (Load(target.string(), true))
                return true;
            Fail();
            return false;
        }
        Refuse(identifier, "the downloaded file could not be renamed to " + fileName);
    }
    Fail();
    return false;
}

std::shared_ptr<StructureReader> MolecularDownloader::ReaderForExtension(const std::string& extension)
{
    // ".ent" is the PDB archive's name for the same PDB text ("pdb1abc.ent").
    if (extension == ".pdb" || extension == ".ent")
        return std::make_shared<PDBReader>();
    if (extension == ".cif")
        return std::make_shared<MMCIFReader>();
    return nullptr;
}

bool MolecularDownloader::LoadPDB(const std::string& path)
{
    return Load(path, false);
}

bool MolecularDownloader::Load(const std::string& path, bool fromDownload)
{
    if (fromDownload)
    {
        // A cancel that came while the file arrived ends the download here.
        int32_t expected = STATE_DOWNLOADING;
        if (!m_state.compare_exchange_strong(expected, STATE_PARSING))
        {
            m_state.store(STATE_FAILED);
            return false;
        }
    }
    else
    {
        m_error.clear();
        m_state.store(STATE_PARSING);
    }
    const std::filesystem::path file(path);
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();

    // The old reader leaves the member before it is destroyed; the new one joins when whole.
    std::shared_ptr<StructureReader> old;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        old = std::move(m_reader);
    }
    old.reset();
    const std::shared_ptr<StructureReader> reader = ReaderForExtension(extension);
    if (reader == nullptr)
    {
        Refuse(path, "the file name ends in \"" + extension + "\", not \".pdb\", \".ent\" or \".cif\"");
        m_state.store(STATE_FAILED);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_reader = reader;
    }
    if (m_state.load() == STATE_CANCELLED)
        reader->Cancel();

    PDBStructure* structure = reader->Parse(path);
    if (structure == nullptr || m_state.load() == STATE_CANCELLED)
    {
        // The reader's text names the file and the line; a single line reads better in a log.
        std::string reason = structure == nullptr && !reader->GetError().empty() ? reader->GetError()
                                                                                 : std::string("the parse was cancelled");
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        Refuse(path, reason);
        m_state.store(STATE_FAILED);
        return false;
    }
    // A file that gives no atom would be cached and listed as an empty structure.
    if (structure->CountAtoms() == 0)
    {
        Refuse(path, extension == ".cif" ? "it holds no atoms: no _atom_site rows (a chemical component dictionary, "
                                           "for one, has none)"
                                         : "it holds no atoms: no ATOM or HETATM records");
        m_state.store(STATE_FAILED);
        return false;
    }

    // Encoded piece by piece into a scratch file, written whole and then renamed over the
    // cache file, so a failed write leaves neither a partial file nor a success.
    const std::string cacheName = StructureCacheName(stem);
    const std::filesystem::path cacheFile = SB::FileSystem::GetAbsolutePath(cacheName, SB::Location::ProgramData);
    const auto encode = [&structure](SB::ReplacingFile& file)
    {
        return EncodeStructureCache(*structure, [&file](const char* bytes, size_t count)
                                    { return file.Write(bytes, count); });
    };
    if (!MoveIntoPlace(WriteWhole(cacheFile, encode)))
    {
        Refuse(path, "the structure cache file " + cacheName + " could not be written");
        m_state.store(STATE_FAILED);
        return false;
    }
    // The project that shows the structure next takes it from memory; the reader keeps only
    // its progress.
    RecentStructures::Keep(cacheFile, std::make_shared<PDBStructure>(std::move(*structure)));
    m_state.store(STATE_DONE);
    return true;
}
