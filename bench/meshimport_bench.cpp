// Mesh file import beside a peer reading the same file in the same run, in processor time
// (the machine may be shared; the peer's command-line tool counts its process's time) and in
// triangles per second:
// - a binary FBX of 100,000 triangles (a textured grid of quads with normals and UVs, written
//   by meshfixtures.py --bench) loaded by the FBX reader (read, record tree, triangulation)
//   and imported whole into a store, beside `assimp info` on that file (goal: at most 1x its
//   time);
// - the OBJ of the same grid read by our OBJ reader beside tinyobjloader's LoadObj (goal: at
//   most 1.5x);
// - the GLB of the same grid parsed into the import's streams beside tinygltf's
//   LoadBinaryFromFile alone (goal: at most 1.3x), and imported whole into a store;
// - a STEP file of spheres and tori (written by the CAD kernel) imported into a store beside
//   the kernel's own read, transfer and mesh calls with the same settings (goal: at most 1.1x).
//   The import reads through the engine's STEP reader process, kept between imports: its
//   processor time per import is the counter reader_ms, to be added to the import's own.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <BRepBuilderAPI_Transform.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>
#include <tiny_gltf.h>
#include <tiny_obj_loader.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "benchfolder.h"
#include "benchstore.h"
#include "childprocesses.h"
#include "foundation/fbxreader/fbxreader.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/objfilereader.h"
#include "foundation/meshset/surfacemesh.h"
#include "projectfileio/dbaccessor.h"

namespace
{

// 250 x 200 quads: 100,000 triangles.
constexpr int QUADS_X = 250;
constexpr int QUADS_Y = 200;
constexpr int64_t GRID_TRIANGLES = 2 * QUADS_X * QUADS_Y;

struct Models
{
    Bench::TempFolder folder{"lumivox-meshimport-bench-", true};
    std::filesystem::path fbx, obj, glb, step;
    ProjectIO::DBAccessor store;
    int64_t stepTriangles = 0;
    bool ready = false;

    Models()
    {
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MESH_FIXTURES + " --bench " +
                                    std::to_string(QUADS_X) + " " + std::to_string(QUADS_Y) + " " +
                                    (folder.path / "models").string();
        if (std::system(command.c_str()) != 0)
            return;
        fbx = folder.path / "models" / "grid.fbx";
        obj = folder.path / "models" / "grid.obj";
        glb = folder.path / "models" / "grid.glb";
        step = folder.path / "models" / "shapes.step";
        if (!WriteStep())
            return;
        store = Bench::OpenStore(folder.path / "meta");
        ready = true;
    }

    // Nine spheres and nine tori, one root each.
    bool WriteStep() const
    {
        STEPControl_Writer writer;
        for (int i = 0; i < 9; ++i)
        {
            gp_Trsf move;
            move.SetTranslation(gp_Vec(120.0 * (i % 3), 120.0 * (i / 3), 0.0));
            writer.Transfer(BRepBuilderAPI_Transform(BRepPrimAPI_MakeSphere(40.0).Shape(), move).Shape(),
                            STEPControl_AsIs);
            move.SetTranslation(gp_Vec(120.0 * (i % 3), 120.0 * (i / 3), 150.0));
            writer.Transfer(BRepBuilderAPI_Transform(BRepPrimAPI_MakeTorus(40.0, 12.0).Shape(), move).Shape(),
                            STEPControl_AsIs);
        }
        return writer.Write(step.c_str()) == IFSelect_RetDone;
    }
};

Models& GetModels()
{
    static Models models;
    return models;
}

// Skips the benchmark when the models could not be written.
bool Ready(benchmark::State& state)
{
    if (GetModels().ready)
        return true;
    state.SkipWithError("the benchmark models were not written");
    return false;
}

void CountTriangles(benchmark::State& state, int64_t triangles)
{
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["triangles"] = double(triangles);
}

// Imports the file into the store as one mesh; false when nothing was stored.
bool Import(bool (*importer)(SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&),
            const std::filesystem::path& file)
{
    SurfaceMesh scratch(0, "bench", 0);
    return importer(scratch, file, GetModels().store);
}

// --- FBX ------------------------------------------------------------------------------------

void BM_FBXLoad(benchmark::State& state)
{
    if (!Ready(state))
        return;
    int64_t triangles = 0;
    for (auto _ : state)
    {
        // The whole file read, as the importer reads it.
        std::FILE* file = std::fopen(GetModels().fbx.c_str(), "rb");
        std::vector<uint8_t> bytes(std::filesystem::file_size(GetModels().fbx));
        const size_t read = file != nullptr ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (file != nullptr)
            std::fclose(file);
        FBXR::Scene* scene = FBXR::Load(bytes.data(), int32_t(read), uint32_t(FBXR::LoadFlags::Triangulate),
                                        nullptr, nullptr);
        if (scene == nullptr)
        {
            state.SkipWithError(FBXR::LastError);
            return;
        }
        triangles = scene->GetMeshCount() > 0 && scene->GetMesh(0)->GetGeometry() != nullptr
                        ? scene->GetMesh(0)->GetGeometry()->GetIndexCount() / 3
                        : 0;
        scene->Destroy();
    }
    CountTriangles(state, triangles);
}

void BM_FBXImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        if (!Import(MeshImporters::ReadFBXMeshes, GetModels().fbx))
        {
            state.SkipWithError("the FBX grid was not imported");
            return;
        }
    CountTriangles(state, GRID_TRIANGLES);
}

double ChildSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The anchor: the peer's command-line reader on the same file, timed by its process's user
// and system time (its start included).
void BM_AssimpInfo(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const std::string command = "assimp info " + GetModels().fbx.string() + " >/dev/null 2>&1";
    for (auto _ : state)
    {
        const double before = ChildSeconds();
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("assimp info failed (assimp-utils installed?)");
            return;
        }
        state.SetIterationTime(ChildSeconds() - before);
    }
    CountTriangles(state, GRID_TRIANGLES);
}

// --- OBJ ------------------------------------------------------------------------------------

void BM_ObjReader(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const std::string folder = GetModels().obj.parent_path().string() + "/";
    int64_t triangles = 0;
    for (auto _ : state)
    {
        ObjContent content;
        std::string error;
        if (!ReadObjFile(GetModels().obj.string(), folder, content, error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        triangles = 0;
        for (const ObjShape& shape : content.shapes)
            triangles += int64_t(shape.indices.size() / 3);
    }
    CountTriangles(state, triangles);
}

// The anchor: tinyobjloader's LoadObj, triangulating, on the same file.
void BM_TinyObjLoadObj(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const std::string folder = GetModels().obj.parent_path().string() + "/";
    int64_t triangles = 0;
    for (auto _ : state)
    {
        tinyobj::attrib_t attributes;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warning, error;
        if (!tinyobj::LoadObj(&attributes, &shapes, &materials, &warning, &error, GetModels().obj.c_str(),
                              folder.c_str(), true))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        triangles = 0;
        for (const tinyobj::shape_t& shape : shapes)
            triangles += int64_t(shape.mesh.indices.size() / 3);
    }
    CountTriangles(state, triangles);
}

// --- GLB ------------------------------------------------------------------------------------

void BM_GLBParse(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
    {
        MeshImporters::MeshStreams streams;
        Raster texture;
        if (!MeshImporters::ReadGLTFStreams(GetModels().glb, "bench", streams, texture))
        {
            state.SkipWithError("the GLB grid was refused");
            return;
        }
        benchmark::DoNotOptimize(streams.indices.data());
    }
    CountTriangles(state, GRID_TRIANGLES);
}

void BM_GLBImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        if (!Import(MeshImporters::ReadGLTFMeshes, GetModels().glb))
        {
            state.SkipWithError("the GLB grid was not imported");
            return;
        }
    CountTriangles(state, GRID_TRIANGLES);
}

// The anchor: tinygltf's binary load alone (the importer's own first step).
void BM_TinyGltfLoadBinary(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
    {
        tinygltf::TinyGLTF loader;
        loader.SetPreserveImageChannels(true);
        tinygltf::Model model;
        std::string error, warning;
        if (!loader.LoadBinaryFromFile(&model, &error, &warning, GetModels().glb.string(), tinygltf::REQUIRE_VERSION))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(model.buffers.data());
    }
    CountTriangles(state, GRID_TRIANGLES);
}

// --- STEP -----------------------------------------------------------------------------------

// The processor seconds of this process's STEP readers so far.
double ReaderSeconds()
{
    double seconds = 0.0;
    for (const pid_t reader : LvTest::ChildProcessesRunning("lumivox-stepreader"))
    {
        clockid_t clock;
        timespec used{};
        if (::clock_getcpuclockid(reader, &clock) == 0 && ::clock_gettime(clock, &used) == 0)
            seconds += double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
    }
    return seconds;
}

void BM_STEPImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    // The reader started (the engine's first STEP import pays that once).
    if (!Import(MeshImporters::ReadSTEPMeshes, GetModels().step))
    {
        state.SkipWithError("the STEP shapes were not imported");
        return;
    }
    double readerSeconds = 0.0;
    for (auto _ : state)
    {
        const double before = ReaderSeconds();
        if (!Import(MeshImporters::ReadSTEPMeshes, GetModels().step))
        {
            state.SkipWithError("the STEP shapes were not imported");
            return;
        }
        readerSeconds += ReaderSeconds() - before;
    }
    state.counters["reader_ms"] = benchmark::Counter(readerSeconds * 1e3, benchmark::Counter::kAvgIterations);
    CountTriangles(state, GetModels().stepTriangles);
}

// The anchor: the kernel's read, transfer of every root, one mesher run per shape with the
// importer's settings and a walk over the faces' triangles gathering their corners.
void BM_OcctReadAndMesh(benchmark::State& state)
{
    if (!Ready(state))
        return;
    int64_t triangles = 0;
    for (auto _ : state)
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(GetModels().step.c_str()) != IFSelect_RetDone)
        {
            state.SkipWithError("the kernel did not read the STEP file");
            return;
        }
        reader.TransferRoots();
        std::vector<float> corners;
        for (int s = 1; s <= reader.NbShapes(); ++s)
        {
            const TopoDS_Shape shape = reader.Shape(s);
            BRepMesh_IncrementalMesh mesher(shape, 1.0, false, 0.5, false);
            for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
            {
                TopLoc_Location location;
                const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
                if (mesh.IsNull())
                    continue;
                for (int t = 1; t <= mesh->NbTriangles(); ++t)
                {
                    int a, b, c;
                    mesh->Triangle(t).Get(a, b, c);
                    for (const int corner : {a, b, c})
                    {
                        const gp_Pnt point = mesh->Node(corner).Transformed(location.Transformation());
                        corners.insert(corners.end(), {float(point.X()), float(point.Y()), float(point.Z())});
                    }
                }
            }
        }
        triangles = int64_t(corners.size() / 9);
        benchmark::DoNotOptimize(corners.data());
    }
    GetModels().stepTriangles = triangles;
    CountTriangles(state, triangles);
}

} // namespace

BENCHMARK(BM_FBXLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FBXImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpInfo)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ObjReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyObjLoadObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLBParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLBImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyGltfLoadBinary)->Unit(benchmark::kMillisecond);
// The anchor first, so that the import's figure carries the triangle count.
BENCHMARK(BM_OcctReadAndMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_STEPImport)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
