// The molecular downloader against a structure service of the test's own on 127.0.0.1: its
// states, results, notifications and the files it leaves; local loads; cancels from another
// thread while queued, receiving and parsing.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "configsettings/configmanager.h"
#include "foundation/molecules/moleculardownloader.h"
#include "moleculestesting.h"
#include "online/urlconnectionpool.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "localhttpserver.h"

using MoleculesTesting::AtomLine;
using MoleculesTesting::Notifications;

namespace
{

// Serves "/download/<id>.pdb": GOOD a structure, EMPTY an empty 200, HANG a body that stalls
// until released, RESET a body cut off by a closed connection, BROKEN text that is no
// structure, ENDLESS a body that never ends; anything else 404.
class StructureServer
{
public:
    StructureServer()
    {
        m_server.Get("/download/GOOD.pdb",
                     [](const httplib::Request&, httplib::Response& response)
                     { response.set_content(Structure(), "text/plain"); });
        m_server.Get("/download/EMPTY.pdb",
                     [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
        m_server.Get("/download/BROKEN.pdb",
                     [](const httplib::Request&, httplib::Response& response)
                     { response.set_content("ATOM  short\n", "text/plain"); });
        m_server.Get("/download/HANG.pdb",
                     [this](const httplib::Request&, httplib::Response& response)
                     {
                         ++m_hanging;
                         response.set_content_provider(
                             1000, "text/plain",
                             [this](size_t offset, size_t, httplib::DataSink& sink)
                             {
                                 if (offset == 0)
                                     return sink.write("ATOM  ", 6);
                                 std::unique_lock<std::mutex> lock(m_mutex);
                                 m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
                                 return false;
                             });
                     });
        m_server.Get("/download/ENDLESS.pdb",
                     [this](const httplib::Request&, httplib::Response& response)
                     {
                         response.set_chunked_content_provider(
                             "application/octet-stream",
                             [this](size_t, httplib::DataSink& sink)
                             {
                                 static const std::string block = std::string(65536 - 1, 'A') + "\n";
                                 std::lock_guard<std::mutex> lock(m_mutex);
                                 return !m_released && sink.is_writable() && sink.write(block.data(), block.size());
                             });
                     });
        m_server.Get("/download/RESET.pdb",
                     [](const httplib::Request&, httplib::Response& response)
                     {
                         response.set_content_provider(1000, "text/plain",
                                                       [](size_t offset, size_t, httplib::DataSink& sink)
                                                       { return offset == 0 ? sink.write("HEADER", 6) : false; });
                     });
        // Answers two requests at once, each with a structure of its own, once both arrived.
        m_server.Get("/download/TWIN.pdb",
                     [this](const httplib::Request&, httplib::Response& response)
                     {
                         int arrival = 0;
                         {
                             std::unique_lock<std::mutex> lock(m_mutex);
                             arrival = m_twins++;
                             m_wake.notify_all();
                             const int pairEnd = arrival / 2 * 2 + 2;
                             m_wake.wait_for(lock, std::chrono::seconds(30), [this, pairEnd] { return m_twins >= pairEnd; });
                         }
                         // Not a text type, which the server would compress first, slowly.
                         response.set_content(Twin(arrival % 2), "application/octet-stream");
                     });
        // An error with a body of known length ends at once instead of at the connection's close.
        m_server.set_error_handler([](const httplib::Request&, httplib::Response& response)
                                   { response.set_content("no such structure", "text/plain"); });
        m_port = LvTest::ServeInBackground(m_server, m_thread);
    }
    ~StructureServer()
    {
        Release();
        m_server.stop();
        m_thread.join();
    }
    static std::string Structure()
    {
        return AtomLine("ATOM", 1, " N", "ALA", 'A', 1, 0, 0, 0, "N") + "\n" +
               AtomLine("ATOM", 2, " CA", "ALA", 'A', 1, 1.458f, 0, 0, "C") + "\n";
    }
    // The structure of the twin download answered n-th: several MB, each with atoms and a
    // length of its own.
    static std::string Twin(int n)
    {
        std::string text;
        const int atoms = n == 0 ? 40000 : 30000;
        for (int i = 1; i <= atoms; ++i)
            text += AtomLine("ATOM", i, " CA", "ALA", 'A', i % 9999, float(n), float(i % 100), 0, "C") + "\n";
        return text;
    }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }
    int Hanging() const { return m_hanging.load(); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::atomic<int> m_hanging{0};
    int m_twins = 0;
};

bool InDocuments(const std::string& name)
{
    return SB::FileSystem::IsFile(name, SB::Location::Documents);
}

bool InCache(const std::string& name)
{
    return SB::FileSystem::IsFile(name, SB::Location::ProgramData);
}

template <typename Condition> bool WaitFor(Condition condition)
{
    for (int i = 0; i < 300 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
}

class MolecularDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MoleculesTesting::UseResources();
        URLConnectionPool* pool = URLConnectionPool::GetInstance();
        if (pool->GetConnectionCount() == 0)
        {
            URLConnectionSettings settings;
            settings.timeoutSeconds = 20;
            pool->Init(2, settings);
        }
        ConfigManager::SetStringVariable("structureDownloadAddress", m_server.Address() + "/");
        for (const char* name : {"GOOD", "EMPTY", "BROKEN", "HANG", "RESET", "MISSING", "QUEUED", "ENDLESS", "TWIN"})
        {
            SB::FileSystem::Delete(std::string(name) + ".pdb", SB::Location::Documents);
            SB::FileSystem::Delete(std::string(name) + ".bin", SB::Location::ProgramData);
        }
    }
    void TearDown() override { ConfigManager::SetStringVariable("structureDownloadAddress", ""); }

    // Every test has its own Documents and ProgramData: CTest runs the cases side by side.
    LvTest::ScopedLumivoxRoot m_root;
    StructureServer m_server;
    LvTest::ScopedDialogRecorder m_recorder;
};

} // namespace

TEST_F(MolecularDownloaderTest, Answers)
{
    struct Case
    {
        const char* id;
        bool result;
        int state;
        const char* notification; // "" for none
        bool pdbLeft;
    };
    const Case cases[] = {
        {"GOOD", true, 3, "", true},
        {"EMPTY", false, 4, "Failed to download EMPTY.pdb Response: 200", false},
        {"MISSING", false, 4, "Failed to download MISSING.pdb Response: 404", false},
        {"RESET", false, 4, "", false},
        // The file arrived whole; it stays, but no cache file is made of it.
        {"BROKEN", false, 4, "Error parsing", true},
    };
    for (const Case& c : cases)
    {
        m_recorder->Clear();
        MolecularDownloader downloader;
        EXPECT_EQ(downloader.GetParsingPercentage(), 0);
        EXPECT_EQ(downloader.DownloadPDB(c.id), c.result) << c.id;
        EXPECT_EQ(downloader.GetState(), c.state) << c.id;
        const std::vector<std::string> notes = Notifications(*m_recorder);
        if (std::string(c.notification).empty())
            EXPECT_TRUE(notes.empty()) << c.id << ": " << (notes.empty() ? "" : notes[0]);
        else
        {
            ASSERT_EQ(notes.size(), 1u) << c.id;
            EXPECT_EQ(notes[0].rfind(c.notification, 0), 0u) << notes[0];
        }
        EXPECT_EQ(InDocuments(std::string(c.id) + ".pdb"), c.pdbLeft) << c.id;
        EXPECT_FALSE(InDocuments(std::string(c.id) + ".pdb.part")) << c.id;
        EXPECT_EQ(InCache(std::string(c.id) + ".bin"), c.result) << c.id;
    }
    // A cached structure is not downloaded again, whatever the identifier's case.
    MolecularDownloader again;
    ConfigManager::SetStringVariable("structureDownloadAddress", "");
    EXPECT_TRUE(again.DownloadPDB("good"));
    EXPECT_EQ(again.GetState(), 3);
}

// Two downloads of one structure at once (two windows, two processes) each receive into a
// part file of their own: both succeed, and the file that stays is one of the two answers
// whole, never a mixture, with no part file left.
TEST_F(MolecularDownloaderTest, TwoDownloadsToOneFileEachKeepTheirOwnPartFile)
{
    const std::filesystem::path pdb = SB::FileSystem::GetAbsolutePath("TWIN.pdb", SB::Location::Documents);
    // A few rounds: the two answers arrive together, but how their writes meet varies.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        SB::FileSystem::Delete("TWIN.pdb", SB::Location::Documents);
        SB::FileSystem::Delete("TWIN.bin", SB::Location::ProgramData);
        MolecularDownloader first;
        MolecularDownloader second;
        std::future<bool> firstDone = std::async(std::launch::async, [&] { return first.DownloadPDB("TWIN"); });
        std::future<bool> secondDone = std::async(std::launch::async, [&] { return second.DownloadPDB("TWIN"); });
        EXPECT_TRUE(firstDone.get()) << first.GetError();
        EXPECT_TRUE(secondDone.get()) << second.GetError();

        const std::string kept = LvTest::ReadWholeFile(pdb);
        EXPECT_TRUE(kept == StructureServer::Twin(0) || kept == StructureServer::Twin(1))
            << "a mixture of " << kept.size() << " bytes";
        EXPECT_TRUE(InCache("TWIN.bin"));
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pdb.parent_path(), error))
            EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
}

// A failed download never touches a file of the structure's name that was there before.
TEST_F(MolecularDownloaderTest, UsersFileSurvivesAFailure)
{
    const std::filesystem::path mine = SB::FileSystem::GetAbsolutePath("MISSING.pdb", SB::Location::Documents);
    std::filesystem::create_directories(mine.parent_path());
    LvTest::WriteWholeFile(mine, "my own notes");
    MolecularDownloader downloader;
    EXPECT_FALSE(downloader.DownloadPDB("MISSING"));
    EXPECT_EQ(LvTest::ReadWholeFile(mine), "my own notes");
}

TEST_F(MolecularDownloaderTest, RefusedIdentifiersSendNothing)
{
    for (const char* id : {"../../etc/passwd", "a/b", "", "x y", "1abc.pdb", "a\\b"})
    {
        MolecularDownloader downloader;
        EXPECT_FALSE(downloader.DownloadPDB(id)) << id;
        EXPECT_EQ(downloader.GetState(), 4) << id;
    }
    // Without an address nothing is sent either.
    ConfigManager::SetStringVariable("structureDownloadAddress", "");
    MolecularDownloader off;
    EXPECT_FALSE(off.DownloadPDB("GOOD"));
    EXPECT_EQ(off.GetState(), 4);
    EXPECT_FALSE(InDocuments("GOOD.pdb"));
}

// Cancels from another thread: a hanging body while it is received, a request while it waits
// in the queue behind two hanging ones. Each wait ends in state 4 and leaves no file.
TEST_F(MolecularDownloaderTest, Cancels)
{
    MolecularDownloader first;
    MolecularDownloader second;
    MolecularDownloader queued;
    auto a = std::async(std::launch::async, [&] { return first.DownloadPDB("HANG"); });
    auto b = std::async(std::launch::async, [&] { return second.DownloadPDB("HANG"); });
    ASSERT_TRUE(WaitFor([&] { return m_server.Hanging() == 2; }));
    auto c = std::async(std::launch::async, [&] { return queued.DownloadPDB("QUEUED"); });
    ASSERT_TRUE(WaitFor([&] { return queued.GetState() == 1; }));
    queued.Cancel();
    EXPECT_FALSE(c.get());
    EXPECT_EQ(queued.GetState(), 4);
    first.Cancel();
    EXPECT_FALSE(a.get());
    EXPECT_EQ(first.GetState(), 4);
    second.Cancel();
    EXPECT_FALSE(b.get());
    for (const char* name : {"HANG.pdb", "HANG.pdb.part", "QUEUED.pdb", "QUEUED.pdb.part"})
        EXPECT_FALSE(InDocuments(name)) << name;
    EXPECT_TRUE(Notifications(*m_recorder).empty());

    // Cancel while idle shows 5; the next download starts again from 0.
    MolecularDownloader idle;
    idle.Cancel();
    EXPECT_EQ(idle.GetState(), 5);
    EXPECT_TRUE(idle.DownloadPDB("GOOD"));
    EXPECT_EQ(idle.GetState(), 3);
}

TEST_F(MolecularDownloaderTest, LocalLoads)
{
    LvTest::TempDir folder;
    const std::string structure = StructureServer::Structure();
    LvTest::WriteWholeFile(folder / "1abc.pdb", structure);
    LvTest::WriteWholeFile(folder / "2XYZ.PDB", structure);
    LvTest::WriteWholeFile(folder / "3def.txt", structure);
    LvTest::WriteWholeFile(folder / "4ghi.cif",
                           "data_t\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
                           "_atom_site.auth_comp_id\n_atom_site.auth_seq_id\n_atom_site.label_asym_id\n"
                           "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n1 N N ALA 1 A 0 0 0\n");
    SB::FileSystem::Delete("1ABC.bin", SB::Location::ProgramData);
    SB::FileSystem::Delete("4GHI.bin", SB::Location::ProgramData);
    MolecularDownloader downloader;
    EXPECT_TRUE(downloader.LoadPDB((folder / "1abc.pdb").string()));
    EXPECT_EQ(downloader.GetState(), 3);
    EXPECT_EQ(downloader.GetParsingPercentage(), 100);
    EXPECT_TRUE(InCache("1ABC.bin"));
    EXPECT_TRUE(downloader.LoadPDB((folder / "4ghi.cif").string()));
    EXPECT_TRUE(InCache("4GHI.bin"));
    for (const char* name : {"2XYZ.PDB", "3def.txt"})
    {
        m_recorder->Clear();
        EXPECT_FALSE(downloader.LoadPDB((folder / name).string())) << name;
        EXPECT_EQ(downloader.GetState(), 4);
        EXPECT_TRUE(Notifications(*m_recorder).empty());
    }
    // A cache file that cannot be written fails, and no partial file stays.
    const std::filesystem::path blocked = SB::FileSystem::GetAbsolutePath("5JKL.bin", SB::Location::ProgramData);
    std::filesystem::create_directories(blocked / "occupied");
    LvTest::WriteWholeFile(folder / "5jkl.pdb", structure);
    EXPECT_FALSE(downloader.LoadPDB((folder / "5jkl.pdb").string()));
    EXPECT_EQ(downloader.GetState(), 4);
    EXPECT_FALSE(InCache("5JKL.bin.part"));
    std::filesystem::remove_all(blocked);
}

// Cancel and the progress figures from another thread while loads replace their reader.
TEST_F(MolecularDownloaderTest, ProgressAndCancelFromAnotherThread)
{
    LvTest::TempDir folder;
    std::string text;
    for (int serial = 1; serial <= 3000; ++serial)
        text += AtomLine("ATOM", serial, " CA", "ALA", 'A', serial, 0, 0, 0, "C") + "\n";
    LvTest::WriteWholeFile(folder / "big.pdb", text);
    MolecularDownloader downloader;
    std::atomic<bool> done{false};
    std::thread watcher(
        [&]
        {
            while (!done.load())
            {
                const int percent = downloader.GetParsingPercentage();
                EXPECT_GE(percent, 0);
                EXPECT_LE(percent, 100);
                downloader.GetState();
            }
        });
    for (int i = 0; i < 5; ++i)
        downloader.LoadPDB((folder / "big.pdb").string());
    std::thread canceller([&] { downloader.Cancel(); });
    const bool loaded = downloader.LoadPDB((folder / "big.pdb").string());
    canceller.join();
    done = true;
    watcher.join();
    // The cancel lands before, during or after the last load: a finished load shows 3 or the
    // cancel's 5, an interrupted one 4.
    const int state = downloader.GetState();
    if (loaded)
        EXPECT_TRUE(state == 3 || state == 5) << state;
    else
        EXPECT_EQ(state, 4);
}

// Every failure says why, to the caller (GetError) and in the log: the refused identifier or
// file name, the service's answer, the reader's reason with its line, a file without atoms
// (cached as nothing), the cache file.
TEST_F(MolecularDownloaderTest, RefusalsNameTheirReason)
{
    LvTest::TempDir folder;
    LvTest::WriteWholeFile(folder / "3def.txt", StructureServer::Structure());
    LvTest::WriteWholeFile(folder / "6bad.pdb", "REMARK\nATOM      1  N   ALA A   1       1.0\n");
    LvTest::WriteWholeFile(folder / "7bad.cif", "data_t\nloop_\n_atom_site.id\n'unterminated\n");
    // Files that hold no atom: gemmi's chemical component dictionary entry (from which gemmi
    // reads no atom either) and a PDB file of headers.
    const std::string script = std::string("/usr/bin/python3 ") + MOLECULES_SCRIPT + " " + folder.Path().string();
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    const std::string reference = LvTest::ReadWholeFile(folder / "reference.txt");
    ASSERT_NE(reference.find("FILE chem_comp_atp.cif\n"), std::string::npos);
    EXPECT_EQ(reference.find("FILE chem_comp_atp.cif\nATOM"), std::string::npos) << "gemmi reads atoms from it";
    LvTest::WriteWholeFile(folder / "8hdr.pdb", "HEADER    NOTHING YET\nREMARK   1 NO COORDINATES\nEND\n");
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* what;
        std::function<bool(MolecularDownloader&)> load;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"extension", [&](MolecularDownloader& d) { return d.LoadPDB((folder / "3def.txt").string()); },
         "the file name ends in \".txt\", not \".pdb\", \".ent\" or \".cif\""},
        {"short record", [&](MolecularDownloader& d) { return d.LoadPDB((folder / "6bad.pdb").string()); },
         "Error parsing \"" + (folder / "6bad.pdb").string() + "\". ATOM record has invalid line length on line 2."},
        {"missing file", [&](MolecularDownloader& d) { return d.LoadPDB((folder / "none.pdb").string()); },
         "Error parsing \"" + (folder / "none.pdb").string() +
             "\". The file cannot be opened: No such file or directory."},
        {"CIF", [&](MolecularDownloader& d) { return d.LoadPDB((folder / "7bad.cif").string()); },
         "Error parsing \"" + (folder / "7bad.cif").string() + "\"."},
        {"dictionary", [&](MolecularDownloader& d) { return d.LoadPDB((folder / "chem_comp_atp.cif").string()); },
         "it holds no atoms: no _atom_site rows"},
        {"headers", [&](MolecularDownloader& d) { return d.LoadPDB((folder / "8hdr.pdb").string()); },
         "it holds no atoms: no ATOM or HETATM records"},
        {"identifier", [](MolecularDownloader& d) { return d.DownloadPDB("a/b"); },
         "not a structure identifier (letters, digits, '_' and '-' only)"},
        {"status", [](MolecularDownloader& d) { return d.DownloadPDB("MISSING"); }, "answered with status 404"},
        {"downloaded file", [](MolecularDownloader& d) { return d.DownloadPDB("BROKEN"); }, "Error parsing \""},
        {"endless answer", [](MolecularDownloader& d) { return d.DownloadPDB("ENDLESS"); },
         "/download/ENDLESS.pdb was cut off, stalled or past 128 MiB"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MolecularDownloader downloader;
        EXPECT_FALSE(c.load(downloader));
        EXPECT_EQ(downloader.GetState(), MolecularDownloader::STATE_FAILED);
        EXPECT_NE(downloader.GetError().find(c.reason), std::string::npos) << downloader.GetError();
        EXPECT_NE(log.Text().find("was not cached: " + downloader.GetError()), std::string::npos) << log.Text();
        for (const char* name : {"CHEM_COMP_ATP.bin", "8HDR.bin"})
            EXPECT_FALSE(InCache(name)) << name;
        // A success afterwards leaves no reason behind.
        EXPECT_TRUE(downloader.DownloadPDB("GOOD"));
        EXPECT_EQ(downloader.GetError(), "");
    }
    ConfigManager::SetStringVariable("structureDownloadAddress", "");
    MolecularDownloader off;
    EXPECT_FALSE(off.DownloadPDB("OTHER"));
    EXPECT_EQ(off.GetError(), "no structure download address is set");
}
