// The IPC channel of a real engine (a Core on the headless GL context): a pair socket dials
// the listener, sends requests and reads the reply lines and the end marker, while the test
// thread runs the engine's main-thread work as frames would.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <json/json.h>
#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

#include "../projectfileio/blocktesting.h"
#include "capture/saveimage.h"
#include "core/core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "enginefixture.h"
#include "ipc/ipccommand.h"
#include "ipc/nnglistener.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* END_MARKER = "\t";

// A peer of the channel: one pair socket dialled to the listener.
class Peer
{
public:
    explicit Peer(const std::string& path)
    {
        EXPECT_EQ(nng_pair0_open(&m_socket), 0);
        EXPECT_EQ(nng_dial(m_socket, ("ipc://" + path).c_str(), nullptr, 0), 0);
        nng_socket_set_ms(m_socket, NNG_OPT_RECVTIMEO, 60000);
        nng_socket_set_ms(m_socket, NNG_OPT_SENDTIMEO, 5000);
    }
    ~Peer() { Close(); }
    void Close()
    {
        if (m_open)
            nng_close(m_socket);
        m_open = false;
    }
    bool Send(const std::string& bytes)
    {
        return nng_send(m_socket, const_cast<char*>(bytes.data()), bytes.size(), 0) == 0;
    }
    // The reply messages up to and including the end marker (as texts without their NUL),
    // or what came before a time-out.
    std::vector<std::string> Reply()
    {
        std::vector<std::string> messages;
        for (;;)
        {
            char* bytes = nullptr;
            size_t length = 0;
            if (nng_recv(m_socket, &bytes, &length, NNG_FLAG_ALLOC) != 0)
                return messages;
            std::string message(bytes, length);
            nng_free(bytes, length);
            // Every message ends with its NUL.
            EXPECT_TRUE(!message.empty() && message.back() == '\0');
            message.pop_back();
            messages.push_back(message);
            if (message == END_MARKER)
                return messages;
        }
    }

private:
    nng_socket m_socket = NNG_SOCKET_INITIALIZER;
    bool m_open = true;
};

std::string Request(int32_t id, const std::string& text)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &id, 4);
    return bytes + text + '\0';
}

// Five 64 x 48 uint16 slices.
void WriteSeries(const fs::path& folder)
{
    fs::create_directories(folder);
    for (int z = 0; z < 5; ++z)
    {
        Raster slice = Raster::ConstructEmpty(Raster::R16, glm::ivec3(64, 48, 1));
        for (int y = 0; y < 48; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(slice.GetScanLinePtr(y, 0));
            for (int x = 0; x < 64; ++x)
                row[x] = uint16_t(300 * x + 7 * y + 1000 * z);
        }
        char name[32];
        std::snprintf(name, sizeof(name), "slice_%03d.tif", z);
        ASSERT_TRUE(WriteTiffFile(slice, 1, (folder / name).string(), false));
    }
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class IpcTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        TaskManager::GetInstance().Update(); // nothing left over from earlier tests
        // The library file outlives the test: entries of an earlier run must not count.
        VolumeLibrary* library = m_core->GetVolumeLibrary();
        for (const char* name : {"IpcCells", "IpcSecond", "IpcPlain", "IpcEight", "IpcNotEight", "IpcFour", "IpcNotANumber", "IpcTiny", "IpcFourFields",
                                 "IpcKept", "IpcBroken", "IpcGone"})
            if (library->HasEntry(name))
                library->DeleteEntry(name);
        m_socketPath = (m_root.Path() / "socket").string();
        m_listener = std::make_unique<NNGListener>(m_core.get(), m_socketPath);
        ASSERT_TRUE(m_listener->IsListening());
        m_peer = std::make_unique<Peer>(m_socketPath);
    }
    void TearDown() override
    {
        m_peer.reset();
        m_listener.reset();
        m_core.reset();
        TaskManager::GetInstance().Update();
        RenderSchemes::Free();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }

    // Sends one request and runs the engine's main-thread work until the reply has ended.
    std::vector<std::string> Exchange(const std::string& request)
    {
        EXPECT_TRUE(m_peer->Send(request));
        auto reply = std::async(std::launch::async, [this] { return m_peer->Reply(); });
        while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            TaskManager::GetInstance().Update();
        std::vector<std::string> messages = reply.get();
        EXPECT_FALSE(messages.empty());
        if (!messages.empty())
        {
            EXPECT_EQ(messages.back(), END_MARKER);
            messages.pop_back();
        }
        return messages;
    }
    std::vector<std::string> Exchange(int32_t id, const std::string& text) { return Exchange(Request(id, text)); }

    // A converted project filed in the engine's library.
    void File(const std::string& name)
    {
        const fs::path lvg =
            LvTest::CreateFinishedProject(m_root.Path() / "filed", name, Raster::R8, glm::ivec3(8), 1, 0);
        VolumeLibrary* library = m_core->GetVolumeLibrary();
        library->PutEntry(library->CreateEntryFromPath(lvg.string(), name));
    }
    // Waits (at most 10 s) until the listener holds a peer, or holds none; whether it came.
    bool PeerHeld(bool held)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_listener->HasPeer() != held && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_listener->HasPeer() == held;
    }
    VoxelProject* Main() { return BaseProject::ToVoxelProject(m_core->GetProject()); }

    LvTest::TempDir m_root;
    // A library file of the test's own: parallel test processes would otherwise rewrite one.
    LvTest::ScopedLumivoxRoot m_lumivoxRoot;
    std::unique_ptr<Core> m_core;
    std::string m_socketPath;
    std::unique_ptr<NNGListener> m_listener;
    std::unique_ptr<Peer> m_peer;
};

TEST_F(IpcTest, MalformedRequestsAreAnsweredAndTheListenerServesOn)
{
    struct stat status{};
    ASSERT_EQ(stat(m_socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string noText("\x00\x00\x00\x00", 4);
    for (const std::string& request : {std::string(), std::string("\x01", 1), noText, Request(7, "x"),
                                       Request(-1, ""), Request(4, "x")})
    {
        SCOPED_TRACE(request.size());
        const std::vector<std::string> lines = Exchange(request);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("ERROR: ", 0), 0u) << lines[0];
    }
    // The last payload byte is dropped, whatever it is.
    std::string unterminated(4, '\0');
    unterminated += "abc";
    EXPECT_EQ(Exchange(unterminated), std::vector<std::string>{"No project named ab was found."});
    // Without a project, the shader settings are refused with a line.
    EXPECT_EQ(Exchange(IPCCommand::IPC_EXPORT_SHADER_SETTINGS, (m_root.Path() / "s.bin").string()),
              std::vector<std::string>{"Cannot export shader settings because no project is open."});
    EXPECT_EQ(Exchange(IPCCommand::IPC_IMPORT_SHADER_SETTINGS, (m_root.Path() / "s.bin").string()),
              std::vector<std::string>{"Cannot import shader settings because no project is open."});
    EXPECT_FALSE(fs::exists(m_root.Path() / "s.bin"));
}

// An engine that cannot take the channel runs on without it, and its log says so at the warning
// level: beside an engine that serves the path (its lock held, or its lock file gone), or on a
// path no socket can have (longer than a Unix socket's name may be). The one listening serves on.
TEST_F(IpcTest, AnEngineThatCannotListenWarnsAndRunsOn)
{
    // The peer comes after the second engines: the channel must still take one then.
    m_peer.reset();
    ASSERT_TRUE(PeerHeld(false));
    const std::string tooLong = (m_root.Path() / std::string(120, 'p')).string();
    for (const std::string& path : {m_socketPath, std::string("lock gone"), tooLong})
    {
        SCOPED_TRACE(path);
        if (path == "lock gone")
            fs::remove(m_socketPath + ".lock");
        LvTest::ScopedLogCapture log;
        {
            NNGListener second(m_core.get(), path == "lock gone" ? m_socketPath : path);
            EXPECT_FALSE(second.IsListening());
        }
        const std::string told = log.Text();
        EXPECT_EQ(told.find("E: "), std::string::npos) << told;
        // Other threads of the engine may log beside it: the warning need not be the first line.
        EXPECT_NE(told.find("W: "), std::string::npos) << told;
        // A path too long for a local socket is named as such, not as the library's "Address invalid".
        if (path == tooLong)
            EXPECT_NE(told.find("W: The IPC channel at " + tooLong + ": the path is " + std::to_string(tooLong.size()) +
                                " bytes long"),
                      std::string::npos)
                << told;
        else
            EXPECT_NE(told.find("Another engine serves the IPC channel at " + m_socketPath), std::string::npos)
                << told;
    }
    m_peer = std::make_unique<Peer>(m_socketPath);
    ASSERT_TRUE(PeerHeld(true));
    EXPECT_EQ(Exchange(IPCCommand::IPC_EXPORT_SHADER_SETTINGS, (m_root.Path() / "s.bin").string()),
              std::vector<std::string>{"Cannot export shader settings because no project is open."});
}

TEST_F(IpcTest, RequestsPastTheLargestAreRefusedInOneLine)
{
    // The largest request is still read: its text is the project's name.
    const std::string longest(NNGListener::MAX_REQUEST_BYTES - 5, 'n');
    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, longest),
              std::vector<std::string>{"No project named " + longest + " was found."});
    for (const size_t extra : {size_t(1), size_t(100000)})
    {
        const std::vector<std::string> lines =
            Exchange(IPCCommand::IPC_OPEN_PROJECT, std::string(NNGListener::MAX_REQUEST_BYTES - 5 + extra, 'n'));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "ERROR: a request may hold at most " + std::to_string(NNGListener::MAX_REQUEST_BYTES) +
                                " bytes; " + std::to_string(NNGListener::MAX_REQUEST_BYTES + extra) + " bytes arrived.");
    }
    // The channel serves on.
    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcGone"),
              std::vector<std::string>{"No project named IpcGone was found."});
}

TEST_F(IpcTest, OpenNamesLibraryProjectsAndWaitsForTheRequestedOne)
{
    File("IpcCells");
    File("IpcSecond");
    struct Row
    {
        const char* text;
        const char* line;
    };
    // The first missing name is the one reported, even when the second is missing too.
    for (const Row& row : {Row{"IpcNope\tIpcNope2", "No project named IpcNope was found."},
                           Row{"IpcCells\tIpcNope2", "No project named IpcNope2 was found."},
                           Row{"", "No project named  was found."}})
    {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, row.text), std::vector<std::string>{row.line});
        EXPECT_EQ(m_core->GetProject(), nullptr);
    }

    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcSecond"), std::vector<std::string>{"Opened project IpcSecond."});
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "IpcSecond");
    // With a project already open the command still waits for the one it asked for; a third
    // name is ignored.
    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcCells\tIpcSecond\tIgnored"),
              std::vector<std::string>{"Opened project IpcCells and project IpcSecond."});
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "IpcCells");
    EXPECT_NE(m_core->GetAttachedProject(), nullptr);
}

TEST_F(IpcTest, ShaderSettingsGoOutAndComeBackAndBadFilesChangeNothing)
{
    File("IpcCells");
    ASSERT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcCells"), std::vector<std::string>{"Opened project IpcCells."});
    RenderSchemes* schemes = Main()->GetRenderSchemes();
    ASSERT_NE(schemes, nullptr);
    const Json::Value exported = schemes->Serialize();

    const fs::path file = m_root.Path() / "settings.bin";
    EXPECT_EQ(Exchange(IPCCommand::IPC_EXPORT_SHADER_SETTINGS, file.string()),
              std::vector<std::string>{"Exported shader settings to \"" + file.string() + "\"."});
    const std::string bytes = LvTest::ReadWholeFile(file);
    ASSERT_GE(bytes.size(), 4u);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, bytes.size() - 4);
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(bytes.find('\n'), bytes.size() - 1); // one line

    // Another render, then the file brings the exported state back.
    schemes->SetCurrentRenderID((schemes->GetCurrentRenderID() + 1) % schemes->GetRenderCount());
    ASSERT_NE(schemes->Serialize(), exported);
    EXPECT_EQ(Exchange(IPCCommand::IPC_IMPORT_SHADER_SETTINGS, file.string()),
              std::vector<std::string>{"Loaded shader settings from \"" + file.string() + "\"."});
    EXPECT_EQ(schemes->Serialize(), exported);

    schemes->SetCurrentRenderID((schemes->GetCurrentRenderID() + 1) % schemes->GetRenderCount());
    const Json::Value changed = schemes->Serialize();
    const std::string json = bytes.substr(4);
    const auto counted = [](uint32_t n, const std::string& text)
    {
        std::string out(4, '\0');
        std::memcpy(out.data(), &n, 4);
        return out + text;
    };
    struct Row
    {
        const char* what;
        std::string content;
    };
    for (const Row& row : {Row{"short", std::string("\x05\x00", 2)},
                           Row{"count past the end", counted(uint32_t(json.size() + 1), json)},
                           Row{"negative count", counted(0x80000000u, json)},
                           Row{"not JSON", counted(5, "{\"a\":")},
                           Row{"not an object", counted(2, "42")},
                           // The JSON library throws past its nesting limit.
                           Row{"nested too deep", counted(5000, std::string(5000, '['))}})
    {
        SCOPED_TRACE(row.what);
        const fs::path bad = m_root.Path() / "bad.bin";
        LvTest::WriteWholeFile(bad, row.content);
        const std::vector<std::string> lines = Exchange(IPCCommand::IPC_IMPORT_SHADER_SETTINGS, bad.string());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("The shader settings file \"" + bad.string() + "\"", 0), 0u) << lines[0];
        EXPECT_EQ(schemes->Serialize(), changed);
    }
    const fs::path missing = m_root.Path() / "missing.bin";
    EXPECT_EQ(Exchange(IPCCommand::IPC_IMPORT_SHADER_SETTINGS, missing.string()),
              std::vector<std::string>{"Could not open shader settings JSON file at \"" + missing.string() + "\"."});
    const fs::path unwritable = m_root.Path() / "no-such-folder" / "s.bin";
    EXPECT_EQ(Exchange(IPCCommand::IPC_EXPORT_SHADER_SETTINGS, unwritable.string()),
              std::vector<std::string>{"Could not open file \"" + unwritable.string() + "\" for writing."});
}

TEST_F(IpcTest, CreateConvertsASeriesFilesItAndSetsTheVoxelSize)
{
    const fs::path series = m_root.Path() / "series";
    WriteSeries(series);
    const std::string reference = (series / "slice_002.tif").string();
    const fs::path projects = m_root.Path() / "projects";
    struct Row
    {
        const char* name;
        const char* eightBit; // nullptr: four fields only
        const char* voxelSize;
        const char* voxelLine; // nullptr: none
        glm::vec3 voxel;
        ProjectIO::DataType type;
    };
    const glm::vec3 unit(1.0f);
    for (const Row& row :
         {Row{"IpcPlain", "", "0.5,0.5,2", "Voxel size set to (0.5, 0.5, 2).", glm::vec3(0.5f, 0.5f, 2.0f),
              ProjectIO::UINT16},
          Row{"IpcEight", "8", "", nullptr, unit, ProjectIO::UINT8},
          Row{"IpcNotEight", "08", "1,2",
              "Voxel size was not applied; not enough comma-separated dimensions were found.", unit,
              ProjectIO::UINT16},
          Row{"IpcFour", "8 ", "1,2,3,4", "Voxel size set to (1, 2, 3).", glm::vec3(1, 2, 3), ProjectIO::UINT16},
          Row{"IpcNotANumber", "", "1,x,3", "Voxel size was not applied; \"x\" is not a positive number.", unit,
              ProjectIO::UINT16},
          Row{"IpcTiny", "", "1,1e-90,3", "Voxel size was not applied; \"1e-90\" is too small for a voxel size.", unit,
              ProjectIO::UINT16},
          Row{"IpcFourFields", nullptr, nullptr, "Voxel size was not applied; the request has no voxel-size field.",
              unit, ProjectIO::UINT16}})
    {
        SCOPED_TRACE(row.name);
        std::string text = reference + "\t" + projects.string() + "\t" + row.name + "\t" +
                           (row.eightBit != nullptr ? row.eightBit : "");
        if (row.voxelSize != nullptr)
            text += std::string("\t") + row.voxelSize;
        const std::vector<std::string> lines = Exchange(IPCCommand::IPC_CREATE_PROJECT, text);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Found 5 file(s) from which to create the project.");
        size_t at = 1;
        if (row.type == ProjectIO::UINT8)
        {
            EXPECT_EQ(lines[at++], "Marked for downsampling to 8-bit.");
        }
        size_t progress = 0;
        while (at < lines.size() && lines[at].rfind("Creating project: ", 0) == 0)
            ++at, ++progress;
        EXPECT_GE(progress, 1u);
        ASSERT_LT(at + 1, lines.size());
        EXPECT_EQ(lines[at], "Finished creating project.");
        EXPECT_EQ(lines[at + 1], std::string("Added project \"") + row.name + "\" to library.");
        if (row.voxelLine != nullptr)
        {
            ASSERT_EQ(lines.size(), at + 3);
            EXPECT_EQ(lines[at + 2], row.voxelLine);
        }
        else
            EXPECT_EQ(lines.size(), at + 2);

        // Listed, and the project holds the series.
        VolumeLibrary* library = m_core->GetVolumeLibrary();
        ASSERT_TRUE(library->HasEntry(row.name));
        const fs::path lvg = projects / row.name / (std::string(row.name) + ".lvg");
        EXPECT_EQ(fs::path(library->GetEntry(row.name).path), lvg);
        EXPECT_EQ(library->GetEntry(row.name).dataType, GetDataTypeAsString(ProjectIO::UINT16));
        ProjectIO::Project project = ProjectIO::OpenProject(lvg);
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        const glm::ivec3 extent = project.GetProjectDimensionsInUnitVoxels();
        EXPECT_EQ(glm::ivec2(extent), glm::ivec2(64, 48));
        EXPECT_GE(extent.z, 5); // whole blocks
        EXPECT_EQ(project.GetDataType(), row.type);
        EXPECT_EQ(project.GetVoxelSize(), row.voxel);
        project.Close();
    }

    // Creating again replaces the project, but not with a user's file beside it: that is
    // named, and kept with the project.
    const std::string request = reference + "\t" + projects.string() + "\tIpcPlain\t\t";
    const fs::path folder = projects / "IpcPlain";
    const std::string blocks = LvTest::ReadWholeFile(folder / "IpcPlain.lvg");
    LvTest::WriteWholeFile(folder / "notes.txt", "x");
    const std::vector<std::string> refused = Exchange(IPCCommand::IPC_CREATE_PROJECT, request);
    EXPECT_TRUE(Contains(refused, "Could not replace the folder \"" + folder.string() + "\": " + folder.string() +
                                      " holds files that are no part of the project \"IpcPlain\": notes.txt; "
                                      "nothing was removed"))
        << ::testing::PrintToString(refused);
    EXPECT_EQ(LvTest::ReadWholeFile(folder / "notes.txt"), "x");
    EXPECT_EQ(LvTest::ReadWholeFile(folder / "IpcPlain.lvg"), blocks);
    fs::remove(folder / "notes.txt");
    const std::vector<std::string> again = Exchange(IPCCommand::IPC_CREATE_PROJECT, request);
    EXPECT_TRUE(Contains(again, "Finished creating project."));
}

TEST_F(IpcTest, CreateChecksEverythingBeforeItReplacesAFolder)
{
    const fs::path series = m_root.Path() / "series";
    WriteSeries(series);
    const std::string reference = (series / "slice_000.tif").string();
    const fs::path projects = m_root.Path() / "projects";
    // What a careless request could delete.
    fs::create_directories(projects / "IpcKept");
    LvTest::WriteWholeFile(projects / "keep.txt", "keep");
    LvTest::WriteWholeFile(projects / "IpcKept" / "kept.txt", "kept");
    LvTest::WriteWholeFile(m_root.Path() / "notes.txt", "not an image");
    struct Row
    {
        std::string reference;
        std::string name;
        std::string line;
    };
    const std::string badName = " must be one folder name (not empty, \".\" or \"..\", without a slash).";
    const std::string missing = (series / "missing.tif").string();
    for (const Row& row :
         {Row{reference, "", "The project name \"\"" + badName}, Row{reference, ".", "The project name \".\"" + badName},
          Row{reference, "..", "The project name \"..\"" + badName},
          Row{reference, "IpcKept/..", "The project name \"IpcKept/..\"" + badName},
          Row{missing, "IpcKept", "The file at \"" + missing + "\" could not be found."},
          Row{(m_root.Path() / "notes.txt").string(), "IpcKept",
              "The format of the specified files is not yet supported for project creation."}})
    {
        SCOPED_TRACE(row.name + " " + row.reference);
        EXPECT_EQ(Exchange(IPCCommand::IPC_CREATE_PROJECT,
                           row.reference + "\t" + projects.string() + "\t" + row.name + "\t\t"),
                  std::vector<std::string>{row.line});
        EXPECT_EQ(LvTest::ReadWholeFile(projects / "keep.txt"), "keep");
        EXPECT_EQ(LvTest::ReadWholeFile(projects / "IpcKept" / "kept.txt"), "kept");
    }
    EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry("IpcKept"));

    // A series that cannot be converted is reported and not listed.
    LvTest::WriteWholeFile(series / "slice_003.tif", "not a TIFF");
    const std::vector<std::string> lines =
        Exchange(IPCCommand::IPC_CREATE_PROJECT, reference + "\t" + projects.string() + "\tIpcBroken\t\t");
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(Contains(lines, "Finished creating project."));
    EXPECT_TRUE(lines.back().rfind("Creating the project failed: ", 0) == 0 ||
                lines.back() == "The TIFF series could not be read.")
        << lines.back();
    EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry("IpcBroken")) << ::testing::PrintToString(lines);
}

// A file named like a TIFF that no reader takes: the reply ends with its reason and the end
// marker, nothing is made or replaced, and the next request is served.
TEST_F(IpcTest, CreateFromAFileThatIsNoTiffEndsItsReplyAndLeavesNoFolder)
{
    const fs::path fake = m_root.Path() / "fake.tif";
    LvTest::WriteWholeFile(fake, "not a TIFF at all, just a name that looks like one");
    const fs::path projects = m_root.Path() / "new" / "projects"; // neither folder exists yet
    fs::create_directories(m_root.Path() / "kept" / "IpcKept");
    LvTest::WriteWholeFile(m_root.Path() / "kept" / "IpcKept" / "kept.txt", "kept");
    for (const fs::path& folder : {projects, m_root.Path() / "kept"})
    {
        SCOPED_TRACE(folder.string());
        const std::string name = folder == projects ? "IpcBroken" : "IpcKept";
        const std::vector<std::string> lines =
            Exchange(IPCCommand::IPC_CREATE_PROJECT, fake.string() + "\t" + folder.string() + "\t" + name + "\t\t");
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("Creating the project failed: ", 0), 0u) << lines[0];
        EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry(name));
    }
    EXPECT_FALSE(fs::exists(m_root.Path() / "new"));
    EXPECT_EQ(LvTest::ReadWholeFile(m_root.Path() / "kept" / "IpcKept" / "kept.txt"), "kept");
    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcNope"),
              std::vector<std::string>{"No project named IpcNope was found."});
}

// A series whose later slices are damaged opens, then fails while it converts: the reply ends
// with the failure and the end marker, and none of the folders the creation made remain.
TEST_F(IpcTest, ASeriesThatFailsWhileConvertingLeavesNoFolder)
{
    struct Row
    {
        const char* what;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Row> rows = {
        {"a slice that is no TIFF", [](const fs::path& slice) { LvTest::WriteWholeFile(slice, "not a TIFF"); }},
        {"a slice cut in half",
         [](const fs::path& slice)
         {
             const std::string bytes = LvTest::ReadWholeFile(slice);
             LvTest::WriteWholeFile(slice, bytes.substr(0, bytes.size() / 2));
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const fs::path series = m_root.Path() / "damaged";
        fs::remove_all(series);
        WriteSeries(series);
        row.damage(series / "slice_003.tif");
        const fs::path projects = m_root.Path() / "made" / "projects";
        const std::vector<std::string> lines = Exchange(
            IPCCommand::IPC_CREATE_PROJECT, (series / "slice_000.tif").string() + "\t" + projects.string() + "\tIpcBroken\t\t");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "Found 5 file(s) from which to create the project.");
        EXPECT_FALSE(Contains(lines, "Finished creating project.")) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines.back().rfind("Creating the project failed: ", 0), 0u) << ::testing::PrintToString(lines);
        EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry("IpcBroken"));
        EXPECT_FALSE(fs::exists(m_root.Path() / "made"));
    }
}

// The settings commands take their path from the first field, as every text of the channel
// is split at tabs: what follows a tab never becomes part of a file name.
TEST_F(IpcTest, SettingsPathsAreTheFirstFieldOnly)
{
    File("IpcCells");
    ASSERT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcCells"), std::vector<std::string>{"Opened project IpcCells."});
    RenderSchemes* schemes = Main()->GetRenderSchemes();
    ASSERT_NE(schemes, nullptr);
    const Json::Value exported = schemes->Serialize();
    const fs::path file = m_root.Path() / "settings.bin";
    EXPECT_EQ(Exchange(IPCCommand::IPC_EXPORT_SHADER_SETTINGS, file.string() + "\tjunk\t"),
              std::vector<std::string>{"Exported shader settings to \"" + file.string() + "\"."});
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_FALSE(fs::exists(file.string() + "\tjunk\t"));
    schemes->SetCurrentRenderID((schemes->GetCurrentRenderID() + 1) % schemes->GetRenderCount());
    EXPECT_EQ(Exchange(IPCCommand::IPC_IMPORT_SHADER_SETTINGS, file.string() + "\t" + file.string()),
              std::vector<std::string>{"Loaded shader settings from \"" + file.string() + "\"."});
    EXPECT_EQ(schemes->Serialize(), exported);
}

// A peer speaking the channel's transport by hand, over a plain Unix socket: the greeting
// of a pair peer, then whatever bytes a test writes. Unlike the IPC library's own socket, it
// can leave at a moment of the test's choosing without waiting on the library's shutdown.
class RawPeer
{
public:
    explicit RawPeer(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const char greeting[8] = {0, 'S', 'P', 0, 0, 0x10, 0, 0};
        EXPECT_EQ(::write(m_fd, greeting, 8), 8);
        char answer[8];
        EXPECT_EQ(::recv(m_fd, answer, 8, MSG_WAITALL), 8);
    }
    ~RawPeer() { Leave(); }
    void Write(const std::string& bytes)
    {
        EXPECT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // A whole message: its type byte, its length (8 bytes, most significant first), its body.
    void WriteMessage(const std::string& body)
    {
        std::string header(9, '\0');
        header[0] = 1;
        for (int i = 0; i < 8; ++i)
            header[size_t(8 - i)] = char(uint64_t(body.size()) >> (8 * i) & 0xff);
        Write(header + body);
    }
    // Whether the listener began a reply within 10 s (waits for its first byte).
    bool ReplyBegun()
    {
        const timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char byte;
        return ::recv(m_fd, &byte, 1, 0) == 1;
    }
    // Whether the listener closed the connection (waits for it).
    bool Closed()
    {
        char byte;
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }
    void Leave()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

TEST_F(IpcTest, APeerThatGoesAwayCostsItsReplyNotTheListener)
{
    const fs::path series = m_root.Path() / "series";
    WriteSeries(series);
    m_peer.reset();
    ASSERT_TRUE(PeerHeld(false));
    // The peer leaves once its command has begun to answer (a peer leaving before the
    // channel has read its request takes the request with it).
    RawPeer gone(m_socketPath);
    ASSERT_TRUE(PeerHeld(true));
    gone.WriteMessage(Request(IPCCommand::IPC_CREATE_PROJECT,
                              (series / "slice_000.tif").string() + "\t" + (m_root.Path() / "p").string() + "\tIpcGone\t\t"));
    ASSERT_TRUE(gone.ReplyBegun());
    gone.Leave();
    // The next peer dials once the listener has seen the first one leave: until then the
    // channel's protocol refuses a second connection, and what it sent would be lost.
    ASSERT_TRUE(PeerHeld(false));
    // A new peer is served once the first command has ended.
    m_peer = std::make_unique<Peer>(m_socketPath);
    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcNope"),
              std::vector<std::string>{"No project named IpcNope was found."});
    EXPECT_TRUE(m_core->GetVolumeLibrary()->HasEntry("IpcGone"));
}

TEST_F(IpcTest, APeerThatStopsHalfWayThroughARequestIsClosedAndTheNextIsServed)
{
    m_peer.reset();
    m_listener.reset();
    m_listener = std::make_unique<NNGListener>(m_core.get(), m_socketPath, 300);
    ASSERT_TRUE(m_listener->IsListening());
    const LvTest::ScopedLogCapture log;
    RawPeer half(m_socketPath);
    // The first bytes of a message that announces 100.
    half.Write(std::string{1, 0, 0, 0, 0, 0, 0, 0, 100} + "half sent.");
    // The channel's one place is taken until the half request's time has run out; then the
    // next peer is served.
    EXPECT_TRUE(half.Closed());
    ASSERT_TRUE(PeerHeld(false));
    m_peer = std::make_unique<Peer>(m_socketPath);
    EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcNope"),
              std::vector<std::string>{"No project named IpcNope was found."});
    EXPECT_NE(log.Text().find("IPC: a peer sent no whole request within 300 ms; its connection is closed."),
              std::string::npos)
        << log.Text();
}

// A program that connects and hangs up before the handshake is through (a probe, a peer that
// crashed) costs nothing: the next peer is heard.
TEST_F(IpcTest, AConnectionThatHangsUpDuringItsHandshakeLeavesTheChannelServing)
{
    m_peer.reset();
    ASSERT_TRUE(PeerHeld(false));
    for (const std::string& sent : {std::string(), std::string("\0SP", 3)})
    {
        SCOPED_TRACE(sent.size());
        const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::write(raw, sent.data(), sent.size()), ssize_t(sent.size()));
        ::close(raw);
        m_peer = std::make_unique<Peer>(m_socketPath);
        ASSERT_TRUE(PeerHeld(true));
        EXPECT_EQ(Exchange(IPCCommand::IPC_OPEN_PROJECT, "IpcNope"),
                  std::vector<std::string>{"No project named IpcNope was found."});
        m_peer.reset();
        ASSERT_TRUE(PeerHeld(false));
    }
}

TEST_F(IpcTest, TheListenerStopsWhileACommandWaitsForTheEngine)
{
    File("IpcCells");
    // The engine runs no frames: the open command waits for main-thread work that never runs.
    ASSERT_TRUE(m_peer->Send(Request(IPCCommand::IPC_OPEN_PROJECT, "IpcCells")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_listener.reset();
    // Its queued work finds the engine gone and only ends the command.
    TaskManager::GetInstance().Update();
    EXPECT_EQ(m_core->GetProject(), nullptr);
}

} // namespace
