// Every glTF, GLB, OBJ and FBX file of assimp's own test models (Debian's assimp-testmodels)
// imported through the mesh manager, as the host's --import-mesh imports it, beside assimp's
// triangle count; or refused, or read otherwise, with the reason assimpsweep.txt gives. Text
// glTF is not read (binary glTF only): so that the binary reader meets those models too, each
// text glTF 2.0 file is also packed into binary glTF by packgltf.py (glTF's binary layout, its
// JSON kept as written) and imported beside assimp's reading of the text.
//
// The fair count: `assimp info FILE -tri -sbpt`, which runs exactly assimp's triangulation and
// its split by primitive type (no other step: its default steps would also turn degenerate
// triangles into lines and points, which the engine keeps), summed over the meshes of
// triangles. Points and lines are not triangles; each mesh counts once, however many nodes
// place it, as the engine stores each mesh of a file once. Where the counts are equal, the
// stored box is also the box of each mesh's own box as assimp reads it (`assimp dump`: the
// positions in the mesh's own coordinates, no node's transform applied), since the meshes are
// stored in their own coordinates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "meshfixturetesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "testsupport.h"

namespace
{

const std::filesystem::path MODELS = "/usr/share/assimp/models";

// What the table says of one file.
struct Expected
{
    // "equal": assimp's count; "refused": nothing stored, the log saying reason; "not read": a
    // format the import leaves aside (nothing stored, nothing tried); "triangles N": N
    // triangles stored where assimp counts otherwise, for the reason given.
    std::string outcome;
    size_t triangles = 0;
    std::string reason;
};

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Rows "path | outcome | reason" below the models' folder; '#' starts a comment line.
std::map<std::string, Expected> ReadTable(const std::filesystem::path& file)
{
    std::map<std::string, Expected> table;
    std::istringstream lines(LvTest::ReadWholeFile(file));
    for (std::string line; std::getline(lines, line);)
    {
        if (Trim(line).empty() || Trim(line)[0] == '#')
            continue;
        const size_t bar = line.find('|');
        const size_t second = line.find('|', bar + 1);
        EXPECT_NE(second, std::string::npos) << line;
        if (second == std::string::npos)
            continue;
        Expected expected;
        expected.outcome = Trim(line.substr(bar + 1, second - bar - 1));
        expected.reason = Trim(line.substr(second + 1));
        if (expected.outcome.rfind("triangles ", 0) == 0)
        {
            expected.triangles = std::stoul(expected.outcome.substr(10));
            expected.outcome = "triangles";
        }
        EXPECT_TRUE(expected.outcome == "equal" || expected.outcome == "refused" || expected.outcome == "not read" ||
                    expected.outcome == "triangles")
            << line;
        EXPECT_TRUE(expected.outcome == "equal" || !expected.reason.empty()) << "a row without its reason: " << line;
        table[Trim(line.substr(0, bar))] = expected;
    }
    return table;
}

// The corpus: every file of the four formats in assimp's folders of them and in its folder of
// invalid files, relative to the models' folder.
std::vector<std::string> Corpus()
{
    std::vector<std::string> files;
    for (const char* folder : {"glTF2", "glTF", "OBJ", "FBX", "invalid"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(MODELS / folder))
        {
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (entry.is_regular_file() &&
                (extension == ".glb" || extension == ".gltf" || extension == ".obj" || extension == ".fbx"))
                files.push_back(entry.path().lexically_relative(MODELS).string());
        }
    std::sort(files.begin(), files.end());
    return files;
}

// assimp's triangles after its triangulation (see the head of this file); -1 when it does not
// read the file.
long AssimpTriangles(const std::filesystem::path& path)
{
    FILE* output = ::popen(("assimp info '" + path.string() + "' -tri -sbpt 2>/dev/null").c_str(), "r");
    if (output == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;)
        text.append(buffer, n);
    const int status = ::pclose(output);
    if (status != 0 || text.find("Node hierarchy:") == std::string::npos)
        return -1;
    // "    3 (name): [vertices / bones / faces | triangle]"
    static const std::regex mesh(R"(\[\d+ / \d+ / (\d+) \| triangle\])");
    long triangles = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), mesh), end; m != end; ++m)
        triangles += std::stol((*m)[1].str());
    return triangles;
}

std::string Text(const std::pair<glm::vec3, glm::vec3>& box)
{
    char text[160];
    std::snprintf(text, sizeof text, "(%g %g %g)-(%g %g %g)", double(box.first.x), double(box.first.y),
                  double(box.first.z), double(box.second.x), double(box.second.y), double(box.second.z));
    return text;
}

// One import of the sweep: its table row, the file imported, and the corpus file whose
// assimp count is its oracle.
struct Item
{
    std::string row;
    std::filesystem::path path;
    size_t source;
};

TEST(AssimpModelSweep, EveryModelImportsWithAssimpsTrianglesOrItsListedReason)
{
    ASSERT_TRUE(std::filesystem::is_directory(MODELS / "glTF2")) << "assimp-testmodels is not installed";
    const std::map<std::string, Expected> table = ReadTable(std::filesystem::path(LUMIVOX_ASSIMP_SWEEP_TABLE));
    const std::vector<std::string> files = Corpus();
    ASSERT_GT(files.size(), 90u);

    // assimp's counts in a few processes at once, while the engine imports.
    std::vector<long> peer(files.size(), -1);
    std::vector<std::pair<glm::vec3, glm::vec3>> peerBox(files.size());
    std::vector<size_t> peerMeshes(files.size(), 0);
    std::vector<std::thread> peers;
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    LvTest::TempDir dumps;
    for (size_t w = 0; w < workers; ++w)
        peers.emplace_back([&, w] {
            for (size_t i = w; i < files.size(); i += workers)
            {
                peer[i] = AssimpTriangles(MODELS / files[i]);
                const auto boxes =
                    MeshFixtures::AssimpMeshBoxes(MODELS / files[i], dumps / (std::to_string(i) + ".xml"));
                peerMeshes[i] = boxes.size();
                peerBox[i] = MeshFixtures::Union(boxes);
            }
        });

    std::vector<Item> items;
    for (size_t i = 0; i < files.size(); ++i)
        items.push_back({files[i], MODELS / files[i], i});
    // The text files packed in one run of the packer: the n-th file given as <n>/<name>.glb.
    LvTest::TempDir folder;
    std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_PACK_GLTF + " " + (folder / "packed").string();
    for (const std::string& file : files)
        if (std::filesystem::path(file).extension() == ".gltf")
            command += " '" + (MODELS / file).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    for (size_t i = 0, n = 0; i < files.size(); ++i)
    {
        if (std::filesystem::path(files[i]).extension() != ".gltf")
            continue;
        const std::filesystem::path packed = folder / "packed" / std::to_string(n++) /
                                             std::filesystem::path(files[i]).filename().replace_extension(".glb");
        if (std::filesystem::exists(packed))
            items.push_back({"packed " + files[i], packed, i});
    }
    for (const Item& item : items)
        EXPECT_TRUE(table.count(item.row) != 0) << item.row << " is not in the table";
    for (const auto& [row, expected] : table)
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&row = row](const Item& item) { return item.row == row; }))
            << row << " is not installed";

    // The engine's imports one after another, each with the log lines it wrote.
    ProjectIO::DBAccessor db = LvTest::OpenStore(folder / "meta");
    MeshManager manager;
    manager.InjectDB(db);
    std::vector<long> stored(items.size(), -1);
    std::vector<std::pair<glm::vec3, glm::vec3>> storedBox(items.size());
    std::vector<std::string> logs(items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        const std::string name = items[i].path.filename().string();
        db.Delete("meshes::" + name);
        db.Delete("meshMeta::" + name);
        const LvTest::ScopedLogCapture log;
        manager.ImportMeshes({items[i].path});
        logs[i] = log.Text();
        MeshGeometryRecord record;
        if (db.GetValue(db.ScopedKey("meshes::" + name), record))
        {
            stored[i] = db.GetValue(db.ScopedKey("meshMeta::" + name), std::pair<int32_t, int32_t>(-1, -1)).second;
            storedBox[i] = {record.boundsMin, record.boundsMax};
        }
    }
    for (std::thread& thread : peers)
        thread.join();

    std::map<std::string, size_t> outcomes;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto row = table.find(items[i].row);
        if (row == table.end())
            continue;
        const Expected& expected = row->second;
        const long assimp = peer[items[i].source];
        SCOPED_TRACE(items[i].row + ": assimp " + std::to_string(assimp) + ", stored " + std::to_string(stored[i]));
        ++outcomes[expected.outcome];
        if (expected.outcome == "equal")
        {
            EXPECT_GT(assimp, 0);
            EXPECT_EQ(stored[i], assimp) << logs[i];
            // The meshes are stored in their own coordinates: the stored box is the box of
            // the meshes' own boxes as assimp reads them (to a part in 10^5 of the box's size).
            const auto& [low, high] = peerBox[items[i].source];
            const float tolerance = 1e-5f * std::max(1.0f, glm::length(high - low));
            const bool same = peerMeshes[items[i].source] > 0 &&
                              glm::all(glm::lessThanEqual(glm::abs(storedBox[i].first - low), glm::vec3(tolerance))) &&
                              glm::all(glm::lessThanEqual(glm::abs(storedBox[i].second - high), glm::vec3(tolerance)));
            EXPECT_TRUE(same) << "stored box " << Text(storedBox[i]) << ", assimp's meshes' "
                              << Text(peerBox[items[i].source]);
        }
        else if (expected.outcome == "triangles")
        {
            EXPECT_EQ(stored[i], long(expected.triangles)) << logs[i];
            EXPECT_NE(assimp, long(expected.triangles)) << "assimp agrees now: the row should say equal";
        }
        else
        {
            EXPECT_EQ(stored[i], -1) << logs[i];
            if (expected.outcome == "refused")
            {
                EXPECT_NE(logs[i].find(expected.reason), std::string::npos) << logs[i];
            }
        }
    }
    for (const auto& [outcome, count] : outcomes)
        std::printf("%s: %zu files\n", outcome.c_str(), count);
}

} // namespace
