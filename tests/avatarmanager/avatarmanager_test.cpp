#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <httplib.h>
#include <tiny_gltf.h>

#include "avatarmanager/avatarmanager.h"
#include "avatarmanager/avatarmodel.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "online/urlconnectionpool.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "scopedenv.h"
#include "statesync/worldstate.h"
#include "sbframework/vrworldtransform.h"
#include "testsupport.h"
#include "vrwidgets/dronecamera.h"
#include "localhttpserver.h"

namespace fs = std::filesystem;

namespace
{

// The test figures, written once per process by the generator script into a folder of their
// own (not below a test's private root, which goes with the test).
struct FigureFolder
{
    FigureFolder()
    {
        char name[] = "/tmp/lumivox-figures-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MAKE_FIGURES + " " + path.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    ~FigureFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& Figures()
{
    static const FigureFolder folder;
    return folder.path;
}

bool ParseAndCheck(const fs::path& file, std::string& problem)
{
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    if (!loader.LoadBinaryFromFile(&model, &error, &warning, file.string()))
    {
        problem = "parse: " + error;
        return false;
    }
    return Avatar::CheckAvatarModel(model, problem);
}

// A loopback server of figure files: /figures/<name> answers with the test figure, anything
// else with 404. It records the paths asked for.
class FigureServer
{
public:
    FigureServer()
    {
        m_figure = LvTest::ReadWholeFile(Figures() / "figure.glb");
        // One request per connection, so that stopping never waits for idle keep-alives.
        m_server.Get(R"(/figures/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_arrivals.push_back(request.path);
            }
            response.set_content(m_figure, "model/gltf-binary");
        });
        m_port = LvTest::ServeInBackground(m_server, m_thread);
    }
    ~FigureServer()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::vector<std::string> Arrivals() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }
    const std::string& Figure() const { return m_figure; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_figure;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_arrivals;
};

void StartHttpPool()
{
    setenv("no_proxy", "127.0.0.1", 1);
    URLConnectionPool* pool = URLConnectionPool::GetInstance();
    if (pool->GetConnectionCount() == 0)
        pool->Init(2, URLConnectionSettings());
}

} // namespace

TEST(AvatarNames, FileNamesCarryTheLastSegmentAndTheVersion)
{
    struct Case
    {
        const char* address;
        int version;
        const char* name;
    };
    const Case cases[] = {
        {"https://figures.example.org/u/abc.glb", 7, "abc.7.glb"},
        {"https://figures.example.org/u/abc.glb", 0, "abc.0.glb"},
        {"https://figures.example.org/u/abc", 7, "abc7.glb"},
        // A dot only in the host name: the whole last segment.
        {"https://figures.example.org/abc", 255, "abc255.glb"},
        {"C:\\figures\\me.v2.glb", 12, "me.v2.12.glb"},
        {"plain", 3, "plain3.glb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Avatar::GetFileName(c.address, uint8_t(c.version)), c.name) << c.address;
}

TEST(AvatarNames, OnlyHttpAddressesOfPlainFilesAreFetched)
{
    struct Case
    {
        std::string address;
        bool fetchable;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a.glb", true},
        {"HTTPS://figures.example.org/u/abc.glb", true},
        {"file:///etc/passwd", false},
        {"ftp://figures.example.org/a.glb", false},
        {"figures.example.org/a.glb", false},
        {"", false},
        {"http://figures.example.org/a\n.glb", false},
        {"http://figures.example.org/" + std::string(3000, 'a') + ".glb", false},
        // The last segment ".." still names a file inside the folder ("..0.glb").
        {"http://figures.example.org/..", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Avatar::IsFetchableAddress(c.address), c.fetchable) << c.address;
}

TEST(AvatarExpressions, EmotionsBlinkAndVoice)
{
    struct Case
    {
        int emotion;
        std::array<int32_t, 4> targets;
        glm::vec4 weights;
        bool blink;
    };
    const Case cases[] = {
        {0, {0, 2, 0, 0}, {2, 0, 0, 0}, true},          {1, {0, 2, 1, 0}, {2, 0, 0.45f, 0}, true},
        {2, {0, 2, 30, 40}, {2, 0, 0.5f, 0.5f}, true},  {3, {0, 30, 41, 42}, {2, 0.75f, 0.5f, 0.5f}, false},
        {4, {0, 2, 1, 0}, {2, 0, 0.45f, 0}, true},      {5, {0, 2, 0, 0}, {2, 1, 0, 0}, false},
        {7, {0, 2, 0, 0}, {2, 0, 0, 0}, true},          {-1, {0, 2, 0, 0}, {2, 0, 0, 0}, true},
    };
    for (const Case& c : cases)
    {
        const Avatar::Expression e = Avatar::GetExpression(c.emotion);
        EXPECT_EQ(e.targets, c.targets) << c.emotion;
        EXPECT_EQ(e.weights, c.weights) << c.emotion;
        EXPECT_EQ(e.blink, c.blink) << c.emotion;
    }
    // The eyes close from 0.4 s to 0.2 s left and open again until 0.
    for (auto [timer, weight] : {std::pair{0.2f, 1.0f}, {0.1f, 0.5f}, {0.5f, 0.0f}, {0.3f, 0.5f}, {0.0f, 0.0f}})
        EXPECT_NEAR(Avatar::BlinkWeight(timer), weight, 1e-6f) << timer;
    for (auto [level, x] : {std::pair{0.3f, 1.2f}, {0.5f, 2.0f}, {0.9f, 2.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}})
        EXPECT_NEAR(Avatar::VoiceWeight(2.0f, level), x, 1e-6f) << level;
}

TEST(AvatarModels, TheTestFigurePassesAndEveryHostileOneIsRefused)
{
    std::string problem;
    EXPECT_TRUE(ParseAndCheck(Figures() / "figure.glb", problem)) << problem;
    int hostile = 0;
    for (const auto& entry : fs::directory_iterator(Figures()))
    {
        if (entry.path().filename().string().rfind("hostile-", 0) != 0)
            continue;
        ++hostile;
        problem.clear();
        EXPECT_FALSE(ParseAndCheck(entry.path(), problem)) << entry.path().filename();
        EXPECT_FALSE(problem.empty()) << entry.path().filename();
    }
    EXPECT_GE(hostile, 10);
}

TEST(AvatarModels, AnIndependentReaderSeesTheFiguresNodesAndMeshes)
{
    if (std::system("command -v assimp > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "assimp (assimp-utils) is not installed";
    const std::string command = "assimp info " + (Figures() / "figure.glb").string() + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_NE(output.find("Nodes:              4"), std::string::npos) << output;
    EXPECT_NE(output.find("Meshes:             3"), std::string::npos) << output;
    EXPECT_NE(output.find("Textures (embed.):  2"), std::string::npos) << output;
    // Targets: the tinygltf reader the engine uses, against what the generator wrote.
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    ASSERT_TRUE(loader.LoadBinaryFromFile(&model, &error, &warning, (Figures() / "figure.glb").string()));
    EXPECT_EQ(model.meshes[0].primitives[0].targets.size(), 43u);
    EXPECT_TRUE(model.accessors[size_t(model.meshes[0].primitives[0].targets[1].at("POSITION"))].sparse.isSparse);
}

namespace
{

constexpr int SIZE = 64;

class AvatarDrawTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        // The program record of the previous test's context would skip binding a program
        // that happens to get the same name in this one.
        SB::Shader::ResetCurrentProgram();
        StartHttpPool();
        m_fbo = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_fbo->Init(SIZE, SIZE, true, false, true, false), 0);
        // A camera 1 m in front of the figure's head, looking back at it along -z.
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.LookAt(glm::vec3(0.0f, 0.0f, 0.0f));
        m_camera.SetFieldOfView(30.0f, 1.0f);
        m_camera.SetNearFar(0.05f, 10.0f);
        m_camera.Update();
    }
    void TearDown() override
    {
        m_fbo.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
    void InstallOwnFigure(const fs::path& file)
    {
        const fs::path folder = SB::FileSystem::GetAbsolutePath(AvatarManager::FOLDER, SB::Location::LocalAppData);
        fs::create_directories(folder);
        fs::copy_file(file, folder / "avatar.glb", fs::copy_options::overwrite_existing);
    }
    // Draws the own figure with its head at the origin and returns the pixels.
    std::vector<uint8_t> DrawOwn(AvatarManager& avatars, float level, int emotion)
    {
        m_fbo->Bind();
        glViewport(0, 0, SIZE, SIZE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        // Placed so that the head mesh (0.5 above the figure's root, which stands 0.648
        // below the transform) is centred on the origin.
        const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.048f, 0.0f));
        avatars.Draw(m_camera, -1, placement, level, emotion);
        return ReadPixels(m_fbo->GetFramebuffer(), SIZE, SIZE);
    }
    // Pixels where the head's texture shows (red with some green; the hair has none).
    static int RedPixels(const std::vector<uint8_t>& pixels)
    {
        int count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i] > 100 && pixels[i + 1] > 30;
        return count;
    }
    static std::array<uint8_t, 4> At(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const size_t i = size_t(y * SIZE + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    LvTest::ScopedLumivoxRoot m_root;
    SB::Camera m_camera;
    std::unique_ptr<SB::FBO> m_fbo;
};

} // namespace

TEST_F(AvatarDrawTest, TheOwnFigureDrawsItsMeshesWithTheMouthFollowingTheVoice)
{
    InstallOwnFigure(Figures() / "figure.glb");
    AvatarManager avatars(nullptr);
    EXPECT_FALSE(avatars.HasUserAvatar(-1));
    avatars.AddModel(-1, "");
    avatars.WaitForWork();
    ASSERT_TRUE(avatars.HasUserAvatar(-1));

    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.0f);
    std::vector<uint8_t> silent = DrawOwn(avatars, 0.0f, Avatar::NEUTRAL);
    stats.EndFrame(0.0f);
    // Head and hair; the hands are never drawn. Two triangles each.
    EXPECT_EQ(stats.GetDrawCalls(), 2);
    EXPECT_EQ(stats.GetTriangles(), 4);
    EXPECT_TRUE(LvTest::GLTest::DrainGLErrors().empty());

    // The head's texture (red 200) fills the middle; its top edge sits near the top of the
    // quad, which the mouth target pulls down to nothing at full voice.
    // The head's texture is red; the mouth target pulls the quad's top edge down to its
    // bottom at full voice, so nothing of the head is left.
    const std::vector<uint8_t> speaking = DrawOwn(avatars, 0.5f, Avatar::NEUTRAL);
    EXPECT_EQ(RedPixels(speaking), 0);
    EXPECT_GT(RedPixels(silent), 10) << "the head is drawn at the placement";
    const std::vector<uint8_t> murmuring = DrawOwn(avatars, 0.15f, Avatar::NEUTRAL);
    EXPECT_GT(RedPixels(murmuring), 0);
    EXPECT_LT(RedPixels(murmuring), RedPixels(silent));
}

TEST_F(AvatarDrawTest, EveryBufferViewReachesTheGpuAsTheModelCheckSawIt)
{
    InstallOwnFigure(Figures() / "figure.glb");
    AvatarManager avatars(nullptr);
    // Three loads, each replacing the last one's buffers: one waited for at once, then two
    // queued before one wait.
    for (int round = 0; round < 3; ++round)
    {
        avatars.AddModel(-1, "");
        if (round != 1)
            avatars.WaitForWork();
    }
    ASSERT_EQ(avatars.GetOwnLoadsSucceeded(), 3u);
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    ASSERT_TRUE(loader.LoadBinaryFromFile(&model, &error, &warning, (Figures() / "figure.glb").string()));
    ASSERT_GE(model.bufferViews.size(), 10u);
    int sparse = 0;
    for (size_t v = 0; v < model.bufferViews.size(); ++v)
    {
        const std::vector<uint8_t> expected = Avatar::ViewBytes(model, int32_t(v));
        const uint32_t buffer = avatars.GetViewBuffer(-1, int32_t(v));
        ASSERT_NE(buffer, 0u) << "view " << v;
        std::vector<uint8_t> held(expected.size());
        glBindBuffer(GL_COPY_READ_BUFFER, buffer);
        GLint64 size = -1;
        glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        ASSERT_EQ(size, GLint64(expected.size())) << "view " << v;
        if (!held.empty())
            glGetBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(held.size()), held.data());
        EXPECT_EQ(held, expected) << "view " << v;
        sparse += Avatar::FirstSparseAccessor(model, int32_t(v)) >= 0;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_EQ(sparse, 1) << "the sparse target's view carries its substituted vertex";
    EXPECT_EQ(avatars.GetViewBuffer(-1, int32_t(model.bufferViews.size())), 0u);
    EXPECT_EQ(avatars.GetViewBuffer(3, 0), 0u);
    EXPECT_TRUE(LvTest::GLTest::DrainGLErrors().empty());
}

TEST_F(AvatarDrawTest, WeightsFollowTheExpressionBlinkAndVoice)
{
    InstallOwnFigure(Figures() / "figure.glb");
    AvatarManager avatars(nullptr);
    avatars.AddModel(-1, "");
    avatars.WaitForWork();
    ASSERT_TRUE(avatars.HasUserAvatar(-1));
    // The head carries the targets; its weights are those of the draw's expression, x times
    // twice the level, y from the blink clock where the expression blinks.
    struct Case
    {
        int emotion;
        float level;
        float blinkTimer;
        std::array<int32_t, 4> targets;
        glm::vec4 weights;
    };
    const Case cases[] = {
        {Avatar::NEUTRAL, 0.3f, 0.1f, {0, 2, 0, 0}, {1.2f, 0.5f, 0.0f, 0.0f}},
        {Avatar::NEUTRAL, 0.5f, 0.2f, {0, 2, 0, 0}, {2.0f, 1.0f, 0.0f, 0.0f}},
        {Avatar::HAPPY, -1.0f, 0.5f, {0, 2, 1, 0}, {0.0f, 0.0f, 0.45f, 0.0f}},
        {Avatar::ANGRY, 0.3f, 0.1f, {0, 30, 41, 42}, {1.2f, 0.75f, 0.5f, 0.5f}},
        {Avatar::INACTIVE, 0.3f, 0.1f, {0, 2, 0, 0}, {1.2f, 1.0f, 0.0f, 0.0f}},
        {7, 0.3f, 0.2f, {0, 2, 0, 0}, {1.2f, 1.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        avatars.SetBlinkTimer(-1, c.blinkTimer);
        DrawOwn(avatars, c.level, c.emotion);
        EXPECT_EQ(avatars.GetTargetIndices(), c.targets) << c.emotion;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(avatars.GetLastTargetWeights()[i], c.weights[i], 1e-5f) << c.emotion << " weight " << i;
    }
    const std::vector<uint32_t> errors = LvTest::GLTest::DrainGLErrors();
    EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0u : errors[0]);
}

TEST_F(AvatarDrawTest, HostileFiguresLoadAsFailuresAndDrawNothing)
{
    LvTest::ScopedLogCapture log;
    for (const auto& entry : fs::directory_iterator(Figures()))
    {
        if (entry.path().filename().string().rfind("hostile-", 0) != 0)
            continue;
        InstallOwnFigure(entry.path());
        AvatarManager avatars(nullptr);
        log.Clear();
        avatars.AddModel(-1, "");
        avatars.WaitForWork();
        EXPECT_FALSE(avatars.HasUserAvatar(-1)) << entry.path().filename();
        EXPECT_NE(log.Text().find("Failed to load the avatar."), std::string::npos) << entry.path().filename();
        DrawOwn(avatars, 0.5f, Avatar::NEUTRAL);
    }
    // An own file that cannot be read is refused with the reason: an empty one (a cut download),
    // and a folder in its place.
    const fs::path own = SB::FileSystem::GetAbsolutePath(AvatarManager::OWN_FILE, SB::Location::LocalAppData);
    const std::pair<const char*, std::function<void()>> unreadable[] = {
        {"it is empty", [&] { std::ofstream(own, std::ios::binary | std::ios::trunc).close(); }},
        {"it is a folder, not a file",
         [&]
         {
             fs::remove(own);
             fs::create_directories(own);
         }},
    };
    for (const auto& [reason, make] : unreadable)
    {
        make();
        AvatarManager avatars(nullptr);
        log.Clear();
        avatars.AddModel(-1, "");
        avatars.WaitForWork();
        EXPECT_FALSE(avatars.HasUserAvatar(-1)) << reason;
        EXPECT_NE(log.Text().find(reason), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("Failed to load the avatar."), std::string::npos) << reason;
        fs::remove(own);
    }
    // Without an own file (a user who never chose a figure) nothing loads and nothing is
    // reported.
    fs::remove(SB::FileSystem::GetAbsolutePath(AvatarManager::OWN_FILE, SB::Location::LocalAppData));
    AvatarManager avatars(nullptr);
    log.Clear();
    avatars.AddModel(-1, "");
    avatars.WaitForWork();
    EXPECT_FALSE(avatars.HasUserAvatar(-1));
    EXPECT_EQ(log.Text().find("Failed"), std::string::npos);
}

// A figure whose geometry needs an extension no reader here implements is refused naming it;
// one that only uses it is drawn from its uncompressed views.
TEST_F(AvatarDrawTest, AFigureRequiringAnUnreadExtensionIsRefusedNamingIt)
{
    LvTest::ScopedLogCapture log;
    InstallOwnFigure(Figures() / "draco-required.glb");
    {
        AvatarManager avatars(nullptr);
        avatars.AddModel(-1, "");
        avatars.WaitForWork();
        EXPECT_FALSE(avatars.HasUserAvatar(-1));
        EXPECT_NE(log.Text().find("Err: the file requires the glTF extension KHR_draco_mesh_compression, which this "
                                  "reader does not implement"),
                  std::string::npos)
            << log.Text();
        EXPECT_NE(log.Text().find("Failed to load the avatar."), std::string::npos);
    }
    log.Clear();
    InstallOwnFigure(Figures() / "draco-used.glb");
    AvatarManager avatars(nullptr);
    avatars.AddModel(-1, "");
    avatars.WaitForWork();
    EXPECT_TRUE(avatars.HasUserAvatar(-1)) << log.Text();
    EXPECT_EQ(log.Text().find("Failed"), std::string::npos) << log.Text();
}

TEST_F(AvatarDrawTest, OwnDownloadsStoreTheAddressAndCountTheVersion)
{
    FigureServer server;
    AvatarManager avatars(nullptr);
    const std::string address = server.Url("/figures/me.glb");
    struct Step
    {
        std::string storedAddress;
        int storedVersion;
        std::string download;
        int expectedVersion;
    };
    const Step steps[] = {
        {address, 0, address, 1},
        {address, 1, address, 2},
        {address, 255, address, 0},
        {"https://elsewhere.example.org/old.glb", 9, address, 0},
    };
    for (const Step& step : steps)
    {
        ConfigManager::m_variables.SetStringVariable("avatarGlbURL", step.storedAddress);
        ConfigManager::m_variables.SetIntVariable("avatarGlbVersion", step.storedVersion);
        ASSERT_TRUE(avatars.DownloadAvatar(step.download, 77, -1, false));
        EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), address);
        EXPECT_EQ(ConfigManager::GetIntVariable("avatarGlbVersion"), step.expectedVersion);
    }
    EXPECT_EQ(LvTest::ReadWholeFile(SB::FileSystem::GetAbsolutePath(AvatarManager::OWN_FILE, SB::Location::LocalAppData)),
              server.Figure());
    avatars.WaitForWork();
    EXPECT_TRUE(avatars.HasUserAvatar(-1));

    // Refused addresses and failed transfers write nothing and keep the settings.
    for (const std::string& bad : {std::string("file:///etc/passwd"), std::string("http://127.0.0.1:1/none.glb")})
    {
        EXPECT_FALSE(avatars.DownloadAvatar(bad, 0, 3, true)) << bad;
        EXPECT_FALSE(fs::exists(SB::FileSystem::GetAbsolutePath(fs::path(AvatarManager::FOLDER) /
                                                                     Avatar::GetFileName(bad, 0),
                                                                 SB::Location::LocalAppData)))
            << bad;
    }
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), address);
}

namespace
{

class AvatarRoomTest : public AvatarDrawTest
{
protected:
    void SetUp() override
    {
        AvatarDrawTest::SetUp();
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
    }
    void TearDown() override
    {
        m_core.reset();
        AvatarDrawTest::TearDown();
    }
    void Publish(const std::vector<std::string>& addresses, const std::vector<uint8_t>& versions)
    {
        StateSync::WorldState& world = *m_core->GetWorldState();
        std::vector<std::string> all(32);
        std::copy(addresses.begin(), addresses.end(), all.begin());
        world.SetSection(StateSync::WorldState::SECTION_USER_AVATAR_URLS, all);
        for (size_t i = 0; i < versions.size(); ++i)
            world.SetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::USER_AVATAR_VERSIONS + uint32_t(i), versions[i]);
        world.SetChanged(true);
    }
    // Frames until the work in flight has ended (bounded).
    void Settle(AvatarManager& avatars)
    {
        for (int frame = 0; frame < 50; ++frame)
        {
            avatars.Update(0.01f);
            avatars.WaitForWork();
            if (avatars.GetDownloadingMask() == 0 && avatars.GetLoadingMask() == 0)
            {
                avatars.Update(0.01f);
                if (avatars.GetDownloadingMask() == 0 && avatars.GetLoadingMask() == 0)
                    return;
            }
        }
    }

    std::unique_ptr<Core> m_core;
};

} // namespace

TEST_F(AvatarRoomTest, TheRoomsFiguresAreFetchedOncePerAddressAndVersion)
{
    FigureServer server;
    AvatarManager& avatars = *m_core->GetAvatarManager();
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    const std::string abc = server.Url("/figures/abc.glb");
    Publish({"", abc, "", abc, server.Url("/figures/lonely.glb"), "file:///etc/passwd"}, {0, 7, 0, 7, 1, 0});

    // Outside a room and without a narration, the scan does not run.
    client.SetUserId(-1);
    Settle(avatars);
    EXPECT_TRUE(server.Arrivals().empty());

    // Own slot 2; slots 1, 2, 3 and 5 occupied; slot 4 is not.
    client.SetUserId(2);
    client.SetClientSlots((1u << 1) | (1u << 2) | (1u << 3) | (1u << 5));
    m_core->GetWorldState()->SetChanged(true);
    Settle(avatars);
    // Slots 1 and 3 share a file: one of them fetches, the other waits and then takes it.
    EXPECT_EQ(avatars.GetSlotKey(1), "abc.7.glb");
    EXPECT_TRUE(avatars.HasUserAvatar(1));
    EXPECT_FALSE(avatars.HasUserAvatar(4)) << "an unoccupied slot is not fetched";
    EXPECT_FALSE(avatars.HasUserAvatar(5)) << "a file address is never fetched";
    for (const std::string& path : server.Arrivals())
        EXPECT_EQ(path, "/figures/abc.glb");
    EXPECT_TRUE(fs::exists(SB::FileSystem::GetAbsolutePath("avatars/abc.7.glb", SB::Location::LocalAppData)));
    m_core->GetWorldState()->SetChanged(true);
    Settle(avatars);
    EXPECT_EQ(avatars.GetSlotKey(3), "abc.7.glb");
    const size_t fetched = server.Arrivals().size();
    EXPECT_GE(fetched, 1u);
    EXPECT_LE(fetched, 2u);

    // The same address again is served from disk; a new version fetches anew.
    Publish({"", abc, "", abc}, {0, 8, 0, 7});
    Settle(avatars);
    m_core->GetWorldState()->SetChanged(true);
    Settle(avatars);
    EXPECT_EQ(avatars.GetSlotKey(1), "abc.8.glb");
    EXPECT_EQ(avatars.GetSlotKey(3), "abc.7.glb");
    EXPECT_EQ(server.Arrivals().size(), fetched + 1);

    // Slot 0, the presenter of a narration, needs no occupancy and loses its figure with its
    // address.
    client.SetUserId(-1);
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_PLAYING);
    Publish({abc}, {7});
    Settle(avatars);
    EXPECT_EQ(avatars.GetSlotKey(0), "abc.7.glb");
    Publish({""}, {7});
    Settle(avatars);
    EXPECT_FALSE(avatars.HasUserAvatar(0));
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_IDLE);
}

TEST_F(AvatarRoomTest, AUsersFigureIsDrawnAtTheirHeadInsteadOfTheMarker)
{
    FigureServer server;
    AvatarManager& avatars = *m_core->GetAvatarManager();
    m_core->GetMultiplayerClient()->SetUserId(2);
    m_core->GetMultiplayerClient()->SetClientSlots((1u << 1) | (1u << 2));
    Publish({"", server.Url("/figures/abc.glb")}, {0, 7});
    Settle(avatars);
    ASSERT_TRUE(avatars.HasUserAvatar(1));
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.048f, 0.0f));
    m_fbo->Bind();
    glViewport(0, 0, SIZE, SIZE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    avatars.Draw(m_camera, 1, head, 0.0f, Avatar::HAPPY);
    const std::vector<uint8_t> pixels = ReadPixels(m_fbo->GetFramebuffer(), SIZE, SIZE);
    EXPECT_GT(RedPixels(pixels), 10);
    EXPECT_TRUE(LvTest::GLTest::DrainGLErrors().empty());
}

TEST_F(AvatarDrawTest, TheStudioCameraAsksForTheOwnFigureOnceItIsLoaded)
{
    InstallOwnFigure(Figures() / "figure.glb");
    Core core(glm::ivec2(72, 72));
    AvatarManager* avatars = core.GetAvatarManager();
    DroneCamera* drone = core.GetDroneCamera();
    ASSERT_NE(avatars, nullptr);
    ASSERT_NE(drone, nullptr);
    drone->SetDroneEnabled(true);
    drone->Update();
    // Without the figure the presenter is the plain marker.
    EXPECT_FALSE(drone->GetShouldDrawAvatarMesh());
    avatars->AddModel(-1, "");
    avatars->WaitForWork();
    ASSERT_TRUE(avatars->HasUserAvatar(-1));
    drone->Update();
    EXPECT_TRUE(drone->GetShouldDrawAvatarMesh());
    // Standing where the viewer's head is.
    const glm::vec3 head = core.GetVRWorldTransform()->GetWorldHeadPosition();
    EXPECT_EQ(glm::vec3(drone->GetAvatarPose()[3]), head);
    drone->SetDroneEnabled(false);
    drone->Update();
    EXPECT_FALSE(drone->GetShouldDrawAvatarMesh());
}
