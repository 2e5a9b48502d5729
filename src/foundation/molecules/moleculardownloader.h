#pragma once
// MolecularDownloader brings a molecular structure into the structure cache: DownloadPDB
// fetches "<identifier>.pdb" from the structure download service (the setting
// "structureDownloadAddress"; empty: nothing is downloaded), keeps it in Documents, parses it
// and writes "<IDENTIFIER>.bin" to ProgramData; LoadPDB parses a local ".pdb" (or ".ent", the
// PDB archive's name) or ".cif" file and caches it the same way. A project shows a cached
// structure through its "pdb::" keys and its PDBManager.
//
// States: 0 idle, 1 downloading, 2 parsing, 3 done (in the cache), 4 failed, 5 cancelled (until
// the interrupted operation ends, in 4).
//
// Files: the body is received into "<identifier>.pdb.part" and renamed to "<identifier>.pdb"
// only once it arrived whole, so a failed download never touches a file of that name; the
// cache file is written to "<NAME>.bin.part" and renamed once written whole, so a failed write
// leaves no partial cache file. Each download and each cache write has a part file of its own
// ("<name>.1.part" and so on while another one writes to the same name, in this process or
// another), so that two downloads of one structure never write into one file: the last to
// complete is moved into place whole. An answer past 128 MiB (no PDB text file is that long) is
// refused and not held; one that stalls ends at the connection pool's inactivity limit.
//
// Thread safety: DownloadPDB and LoadPDB block their caller (one call at a time per object);
// the completion of a download runs on a connection-pool worker. GetState,
// GetDownloadPercentage, GetParsingPercentage and Cancel may be called from any thread
// meanwhile. The process-wide connection pool must have been started (URLConnectionPool::Init).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class StructureReader;
class URLRequest;

class MolecularDownloader
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_DOWNLOADING = 1,
        STATE_PARSING = 2,
        STATE_DONE = 3,
        STATE_FAILED = 4,
        STATE_CANCELLED = 5,
    };

    MolecularDownloader();
    ~MolecularDownloader();
    MolecularDownloader(const MolecularDownloader&) = delete;
    MolecularDownloader& operator=(const MolecularDownloader&) = delete;

    // Downloads, parses and caches; true when the structure is in the cache (also at once,
    // sending nothing, when its cache file exists). An identifier of anything but letters,
    // digits, '_' and '-' fails (state 4) without a request.
    bool DownloadPDB(const std::string& identifier);
    // Parses a local file (extension exactly ".pdb" or ".cif") and caches it; true on success.
    // A file that holds no atom (an mmCIF chemical component dictionary, a PDB file of
    // headers) is refused like one that does not parse: nothing is cached.
    bool LoadPDB(const std::string& path);
    // Stops the running download or parse; the state becomes 5.
    void Cancel();

    int32_t GetState() const { return m_state.load(); }
    // Why the last DownloadPDB or LoadPDB failed (state 4), also logged at error level: the
    // refused identifier or extension, the service's answer, the reader's reason with its line,
    // a file without atoms, the cache file; empty after a success. Read on the caller's thread
    // once the call returned.
    const std::string& GetError() const { return m_error; }
    int32_t GetDownloadPercentage() const { return m_downloadPercentage.load(); }
    // The current reader's progress; 0 before any load.
    int32_t GetParsingPercentage() const;

    // Whether an identifier may name a download (letters, digits, '_', '-').
    static bool IsValidIdentifier(const std::string& identifier);
    // The address a structure file is requested from; empty when downloads are off.
    static std::string GetStructureURL(const std::string& identifier);
    // The reader of a structure file by its extension (".pdb" or ".ent": PDB text; ".cif":
    // mmCIF), as LoadPDB chooses it; null for any other extension.
    static std::shared_ptr<StructureReader> ReaderForExtension(const std::string& extension);

private:
    bool Load(const std::string& path, bool fromDownload);
    void Fail();
    // Keeps the reason (GetError) and logs it.
    void Refuse(const std::string& subject, const std::string& reason);

    std::shared_ptr<URLRequest> m_request;
    mutable std::mutex m_readerMutex; // guards m_reader's replacement against Cancel and progress
    std::shared_ptr<StructureReader> m_reader;
    std::atomic<int32_t> m_state{STATE_IDLE};
    std::atomic<int32_t> m_downloadPercentage{0};
    std::string m_error;
};
