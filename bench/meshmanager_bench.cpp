// The mesh manager's four paths over 16 meshes of 65,536 vertices and 130,050 triangles each
// (a rippled grid, 16-bit indices, about a million vertices in all), on this machine's OpenGL
// (llvmpipe, headless EGL), in a real store. Each iteration times the path and its anchor back
// to back; "ratio" is the path's time over the anchor's:
// - loading the stored meshes (InjectDB, LoadMeshIndex, LoadMeshColorsAndMeta, the pool's
//   decoding and the uploads until WaitForWorkers returns), beside the same geometry records
//   read, decoded and uploaded by a plain loop ("ratio"; the records' reading and decoding are
//   the loading's own work too) and, for scale, a raw upload of the same vertices and indices
//   (glBufferData of each mesh's two arrays, glFinish; "raw_upload_ms");
// - new meshes handed over (QueueNewMesh of each, uploaded by WaitForWorkers), beside the
//   same raw upload;
// - keeping them (QueueSaveNewMeshes until WaitForWorkers returns), beside each mesh's two
//   arrays compressed by LZ4's high-compression coder at level 9 (as the geometry records
//   are) and put into a store of their own;
// - exporting them as OBJ files (ExportOBJ), beside the same "v" and "f" lines written by
//   fprintf.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>

#include "benchanchor.h"
#include "benchfolder.h"
#include "benchstore.h"
#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Meshes = 16;
constexpr int Side = 256;

const Bench::TempFolder& Folder()
{
    static const Bench::TempFolder folder("lumivox-meshmanager-bench-", true);
    return folder;
}

// Grid mesh m: Side x Side vertices (position and a packed byte normal), two triangles per cell.
std::shared_ptr<SurfaceMesh> Grid(int m)
{
    auto mesh = std::make_shared<SurfaceMesh>("grid" + std::to_string(m));
    std::vector<float> vertices;
    vertices.reserve(size_t(Side) * Side * 4);
    const int8_t up[4] = {0, 0, 127, 0};
    float normal;
    std::memcpy(&normal, up, 4);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x)
            vertices.insert(vertices.end(), {float(x), float(y), float(m) + 0.5f * std::sin(0.1f * float(x + y)), normal});
    std::vector<uint16_t> indices;
    indices.reserve(size_t(Side - 1) * (Side - 1) * 6);
    for (int y = 0; y + 1 < Side; ++y)
        for (int x = 0; x + 1 < Side; ++x)
        {
            const auto i = uint16_t(y * Side + x);
            indices.insert(indices.end(), {i, uint16_t(i + 1), uint16_t(i + Side), uint16_t(i + 1),
                                           uint16_t(i + Side + 1), uint16_t(i + Side)});
        }
    mesh->SetVertices(std::move(vertices), 4);
    mesh->SetIndices16(std::move(indices));
    mesh->SetBoundingBox(glm::vec3(0.0f, 0.0f, float(m) - 0.5f), glm::vec3(float(Side - 1), float(Side - 1), float(m) + 0.5f));
    return mesh;
}

const std::vector<std::shared_ptr<SurfaceMesh>>& Grids()
{
    static const std::vector<std::shared_ptr<SurfaceMesh>> grids = [] {
        std::vector<std::shared_ptr<SurfaceMesh>> made;
        for (int m = 0; m < Meshes; ++m)
            made.push_back(Grid(m));
        return made;
    }();
    return grids;
}

// Every grid's vertices and indices in two new buffers, then glFinish; the buffers go again.
void RawUpload()
{
    std::vector<GLuint> buffers(size_t(Meshes) * 2);
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (int m = 0; m < Meshes; ++m)
    {
        const SurfaceMesh& mesh = *Grids()[size_t(m)];
        glBindBuffer(GL_ARRAY_BUFFER, buffers[size_t(m) * 2]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.GetVertices().size() * 4), mesh.GetVertices().data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[size_t(m) * 2 + 1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.GetIndices16().size() * 2), mesh.GetIndices16().data(),
                     GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glFinish();
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
}

// Every stored grid's geometry record read, its two arrays decoded and uploaded into two new
// buffers, then glFinish; the buffers go again.
void ReadDecodeUpload(ProjectIO::DBAccessor& db)
{
    std::vector<GLuint> buffers(size_t(Meshes) * 2);
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    std::vector<uint8_t> vertices, indices;
    for (int m = 0; m < Meshes; ++m)
    {
        MeshGeometryRecord record;
        if (!db.GetValue(db.ScopedKey(MeshRecords::GEOMETRY + Grids()[size_t(m)]->GetName()), record) ||
            !MeshRecords::DecodeBlock(record.vertexData, record.vertexBytes, vertices) ||
            !MeshRecords::DecodeBlock(record.indexData, record.indexBytes, indices))
            continue;
        glBindBuffer(GL_ARRAY_BUFFER, buffers[size_t(m) * 2]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[size_t(m) * 2 + 1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size()), indices.data(), GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glFinish();
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
}

// A store holding every grid as saved meshes, made once.
ProjectIO::DBAccessor& StoredGrids()
{
    static ProjectIO::DBAccessor db = [] {
        ProjectIO::DBAccessor store = Bench::OpenStore(Folder().path / "stored");
        for (const std::shared_ptr<SurfaceMesh>& grid : Grids())
        {
            auto copy = std::make_shared<SurfaceMesh>(grid->GetName());
            std::vector<float> vertices = grid->GetVertices();
            std::vector<uint16_t> indices = grid->GetIndices16();
            copy->SetVertices(std::move(vertices), 4);
            copy->SetIndices16(std::move(indices));
            copy->SetBoundingBox(glm::vec3(0.0f), glm::vec3(float(Side)));
            copy->SaveToDB(store, glm::vec3(200.0f), glm::mat4(1.0f));
        }
        return store;
    }();
    return db;
}

// Loads every stored grid with a manager of its own, as opening a project does; false when
// some mesh did not load.
bool LoadStored(ProjectIO::DBAccessor& db)
{
    MeshManager manager;
    auto set = std::make_shared<MeshSet>(nullptr, false);
    manager.InjectDB(db);
    manager.LoadMeshIndex(set);
    manager.LoadMeshColorsAndMeta(set, "");
    manager.WaitForWorkers();
    glFinish();
    return set->GetMeshList().size() == size_t(Meshes);
}

void BM_LoadStoredMeshes(benchmark::State& state)
{
    ProjectIO::DBAccessor& db = StoredGrids();
    // One untimed round of each side first, so that the fresh pages the first round takes
    // from the system are not charged to whichever side runs first.
    LoadStored(db);
    ReadDecodeUpload(db);
    RawUpload();
    double loadSeconds = 0, plainSeconds = 0, rawSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (!LoadStored(db))
            state.SkipWithError("not every stored mesh loaded");
        loadSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        ReadDecodeUpload(db);
        plainSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        RawUpload();
        rawSeconds += Bench::Seconds(Clock::now() - start);
    }
    Bench::ReportRatio(state, "load", loadSeconds, "read_decode_upload", plainSeconds);
    state.counters["raw_upload_ms"] = 1000 * rawSeconds / double(state.iterations());
}
BENCHMARK(BM_LoadStoredMeshes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// New meshes (copies of the grids, appended as a creation makes them) handed to a manager over
// a fresh set and uploaded; returns the manager's time.
double HandOver(MeshManager& manager, std::shared_ptr<MeshSet>& set, int round)
{
    set = std::make_shared<MeshSet>(nullptr, false);
    manager.LoadMeshIndex(set);
    std::vector<std::shared_ptr<SurfaceMesh>> made;
    for (const std::shared_ptr<SurfaceMesh>& grid : Grids())
    {
        auto mesh = std::make_shared<SurfaceMesh>(grid->GetName() + "-" + std::to_string(round));
        std::vector<float> vertices = grid->GetVertices();
        std::vector<uint16_t> indices = grid->GetIndices16();
        mesh->SetVertices(std::move(vertices), 4);
        mesh->SetIndices16(std::move(indices));
        mesh->SetBoundingBox(glm::vec3(0.0f), glm::vec3(float(Side)));
        mesh->SetAppended(true);
        made.push_back(mesh);
    }
    const auto start = Clock::now();
    manager.AddPendingTasks(Meshes);
    for (size_t m = 0; m < made.size(); ++m)
        manager.QueueNewMesh(set, made[m]->GetName(), made[m], int(m));
    manager.WaitForWorkers();
    glFinish();
    return Bench::Seconds(Clock::now() - start);
}

void BM_NewMeshesUploaded(benchmark::State& state)
{
    ProjectIO::DBAccessor db = Bench::OpenStore(Folder().path / "new");
    MeshManager manager;
    manager.InjectDB(db);
    int round = 0;
    // One untimed round of both first: the first buffers this process makes take fresh pages
    // from the system, which whichever side ran first would otherwise pay alone, and the
    // manager starts its workers with its first task.
    {
        std::shared_ptr<MeshSet> set;
        HandOver(manager, set, round++);
        set->PopAppendedMeshes();
        RawUpload();
    }
    double handSeconds = 0, rawSeconds = 0;
    for (auto _ : state)
    {
        std::shared_ptr<MeshSet> set;
        handSeconds += HandOver(manager, set, round++);
        set->PopAppendedMeshes();

        const auto start = Clock::now();
        RawUpload();
        rawSeconds += Bench::Seconds(Clock::now() - start);
    }
    Bench::ReportRatio(state, "new_meshes", handSeconds, "raw_upload", rawSeconds);
}
BENCHMARK(BM_NewMeshesUploaded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_KeepNewMeshes(benchmark::State& state)
{
    ProjectIO::DBAccessor db = Bench::OpenStore(Folder().path / "kept");
    ProjectIO::DBAccessor anchorDb = Bench::OpenStore(Folder().path / "kept-anchor");
    MeshManager manager;
    manager.InjectDB(db);
    double keepSeconds = 0, rawSeconds = 0;
    int round = 0;
    for (auto _ : state)
    {
        std::shared_ptr<MeshSet> set;
        HandOver(manager, set, round);
        auto start = Clock::now();
        manager.QueueSaveNewMeshes(set);
        manager.WaitForWorkers();
        keepSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        for (const std::shared_ptr<SurfaceMesh>& grid : Grids())
        {
            for (const auto& [bytes, size, kind] :
                 {std::tuple<const void*, size_t, const char*>{grid->GetVertices().data(), grid->GetVertices().size() * 4, "v"},
                  std::tuple<const void*, size_t, const char*>{grid->GetIndices16().data(), grid->GetIndices16().size() * 2, "i"}})
            {
                std::string block(size_t(LZ4_compressBound(int(size))), '\0');
                block.resize(size_t(
                    LZ4_compress_HC(static_cast<const char*>(bytes), block.data(), int(size), int(block.size()), 9)));
                anchorDb.PutRaw(grid->GetName() + "-" + std::to_string(round) + kind, block);
            }
        }
        rawSeconds += Bench::Seconds(Clock::now() - start);
        ++round;
    }
    Bench::ReportRatio(state, "keep", keepSeconds, "lz4_put", rawSeconds);
}
BENCHMARK(BM_KeepNewMeshes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExportOBJ(benchmark::State& state)
{
    MeshManager manager;
    manager.InjectDB(StoredGrids());
    std::vector<std::string> names;
    std::vector<fs::path> paths;
    for (const std::shared_ptr<SurfaceMesh>& grid : Grids())
    {
        names.push_back(grid->GetName());
        paths.push_back(Folder().path / (grid->GetName() + ".obj"));
    }
    double exportSeconds = 0, printfSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (!manager.ExportOBJ(names, paths))
            state.SkipWithError("the export failed");
        exportSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        for (const std::shared_ptr<SurfaceMesh>& grid : Grids())
        {
            FILE* file = std::fopen((Folder().path / (grid->GetName() + "-anchor.obj")).c_str(), "w");
            const std::vector<float>& v = grid->GetVertices();
            for (size_t i = 0; i + 3 < v.size(); i += 4)
                std::fprintf(file, "v %f %f %f\n", double(v[i]), double(v[i + 1]), double(v[i + 2]));
            const std::vector<uint16_t>& f = grid->GetIndices16();
            for (size_t i = 0; i + 2 < f.size(); i += 3)
                std::fprintf(file, "f %d %d %d\n", f[i] + 1, f[i + 1] + 1, f[i + 2] + 1);
            std::fclose(file);
        }
        printfSeconds += Bench::Seconds(Clock::now() - start);
    }
    Bench::ReportRatio(state, "export", exportSeconds, "fprintf", printfSeconds);
}
BENCHMARK(BM_ExportOBJ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksInGL(argc, argv, [] {
        Folder(); // the private root before the settings are read
        ConfigManager::LoadConfig();
    });
}
