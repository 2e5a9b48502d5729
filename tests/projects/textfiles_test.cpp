// Every text file a project imports, written once as it is and once after a UTF-8 byte-order
// mark (what Windows tools and writers of "utf-8-sig", pandas' among them, put first): each
// reader, called as the project's import calls it, must give the same result for both. The
// file without the mark is the oracle. The results compared are what the import leaves: every
// record of a fresh project store, or the reader's whole output where it keeps none.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "configsettings/configmanager.h"
#include "datalibraries/libraryjson.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/molecules/mmcifreader.h"
#include "foundation/molecules/pdbreader.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbvr/vrscript.h"
#include "metastoretesting.h"
#include "testsupport.h"

namespace
{

namespace fs = std::filesystem;

// One file (and the files it names) and the reader that imports it: the reader gets the
// folder and a fresh store and tells what it read, or why it refused.
struct Reader
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<std::string(const fs::path& folder, ProjectIO::DBAccessor& db)> read;
};

// Every record of the store, keys and bytes (the bytes in hexadecimal).
std::string Records(const ProjectIO::DBAccessor& db)
{
    std::string text;
    char byte[4];
    for (const auto& [key, value] : LvTest::StoreContent(db))
    {
        text += key + " =";
        for (const char c : value)
        {
            std::snprintf(byte, sizeof byte, " %02x", unsigned(static_cast<unsigned char>(c)));
            text += byte;
        }
        text += "\n";
    }
    return text;
}

// The outcome of an import into the store: its records, or that it was refused.
std::string Imported(bool ok, const ProjectIO::DBAccessor& db)
{
    return ok ? Records(db) : std::string("refused");
}

std::string Atoms(const PDBStructure* structure)
{
    if (structure == nullptr)
        return "refused";
    std::string text;
    char line[160];
    for (const Chain& chain : structure->chains)
        for (const Atom& atom : chain.atoms)
        {
            std::snprintf(line, sizeof line, "%.2s %.4s %.4s %llu %g %g %g\n", chain.id, atom.name, atom.residueName,
                          static_cast<unsigned long long>(atom.serial), double(atom.x), double(atom.y), double(atom.z));
            text += line;
        }
    return text;
}

std::string FileText(const fs::path& path)
{
    return LvTest::ReadWholeFile(path);
}

const ProjectIO::CoordinateFrame kFrame;

// The UTF-8 encoding of U+FEFF, as writers put it before a text.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

const std::string kPdbAtoms =
    "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\n"
    "ATOM      2  CA  ALA A   1      11.639   6.071  -5.147  1.00  0.00           C\n"
    "ATOM      3  C   ALA A   1      13.149   5.979  -5.185  1.00  0.00           C\n"
    "END\n";

const std::string kFbxText = "; FBX 7.4.0 project file\n"
                             "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
                             "Objects:  {\n"
                             "\tGeometry: 10, \"Geometry::tri\", \"Mesh\" {\n"
                             "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
                             "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n"
                             "\t}\n"
                             "\tModel: 20, \"Model::tri\", \"Mesh\" {\n\t}\n"
                             "}\n"
                             "Connections:  {\n\tC: \"OO\",10,20\n\tC: \"OO\",20,0\n}\n";

std::vector<Reader> Readers()
{
    return {
        {"SWC import",
         {{"cell.swc", "# from a tracer\n1 1 0 0 0 3 -1\n2 3 1.5 0 0 0.5 1\n3 3 3 0.5 0 0.5 2\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             SWCManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestSWCs({folder / "cell.swc"}, "p", kFrame), db);
         }},
        {"Vaa3D SWC import",
         {{"cell.swc", "1 1 10 10 10 1 -1\n2 3 12 10 10 1 1\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             SWCManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestSWCFromVaa3D(folder / "cell.swc", glm::vec3(100.0f), "p"), db);
         }},
        {"HOC import",
         {{"cell.hoc", "sections[0] {\n\tpt3dadd(0, 0, 0, 2)\n\tpt3dadd(4, 0, 0, 2)\n}\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             SWCManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestHOCs({folder / "cell.hoc"}, "p", kFrame), db);
         }},
        {"MouseLight neuron JSON",
         {{"neuron.json", "{\"neurons\": [{\"axon\": [{\"sampleNumber\": 1, \"structureIdentifier\": 2, \"x\": 5900, "
                          "\"y\": 4000, \"z\": 6800, \"parentNumber\": -1}]}]}"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             SWCManager manager;
             manager.InjectDB(db);
             const bool ok = manager.ImportDragAndDroppedMouseLightJSON((folder / "neuron.json").string());
             return Imported(ok, db) + std::to_string(manager.GetGraph().vertices.size()) + " nodes";
         }},
        {"PDB structure",
         {{"ala.pdb", kPdbAtoms}},
         [](const fs::path& folder, ProjectIO::DBAccessor&)
         {
             PDBReader reader;
             return Atoms(reader.Parse((folder / "ala.pdb").string()));
         }},
        {"mmCIF structure",
         {{"ala.cif", "data_ALA\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
                      "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
                      "_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
                      "ATOM 1 N N ALA A 1 11.104 6.134 -6.504\nATOM 2 C CA ALA A 1 11.639 6.071 -5.147\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor&)
         {
             MMCIFReader reader;
             return Atoms(reader.Parse((folder / "ala.cif").string()));
         }},
        {"OBJ mesh with its MTL file",
         {{"tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nmtllib tri.mtl\nusemtl red\nf 1 2 3\n"},
          {"tri.mtl", "newmtl red\nKd 1 0 0\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             SurfaceMesh scratch(0, "tri", 0);
             return Imported(MeshImporters::ReadOBJMeshes(scratch, folder / "tri.obj", db), db);
         }},
        {"text FBX mesh",
         {{"tri.fbx", kFbxText}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             SurfaceMesh scratch(0, "tri", 0);
             return Imported(MeshImporters::ReadFBXMeshes(scratch, folder / "tri.fbx", db), db);
         }},
        {"CSV table for the plot",
         {{"cells.csv", "area,intensity,kind\n12.5,3,a\n7,4,b\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         { return Imported(MVD::Loader::IngestFromCSV(db, folder / "cells.csv", true), db); }},
        {"counting points CSV",
         {{"points.csv", "color,x,y,z\nRed,1,2,3\nGreen,4,5,6\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             CountingPointManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestCSV(folder / "points.csv", kFrame), db);
         }},
        {"counting points JSON",
         {{"points.json", "{\"countingPoints\": [{\"color\": 0, \"x\": 1, \"y\": 2, \"z\": 3}]}"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             CountingPointManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestJSON(folder / "points.json", kFrame), db);
         }},
        {"measurements CSV",
         {{"measurements.csv", "x1,y1,z1,x2,y2,z2\n0,0,0,3,4,0\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             MeasuringToolManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestCSV(folder / "measurements.csv", kFrame), db);
         }},
        {"onion series CSV",
         {{"onion.csv", "SERIES,COLOR,FRAME,X,Y,Z\n0,Red,0,1,2,3\n0,Red,1,2,2,3\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             OnionTrackingManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestCSV(folder / "onion.csv", kFrame), db);
         }},
        {"point traces JSON",
         {{"traces.json", "{\"traceList\": {\"Red\": [{\"frame\": 0, \"x\": 1, \"y\": 2, \"z\": 3}]}}"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             PointTraceManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestJSON(folder / "traces.json", kFrame), db);
         }},
        {"library JSON",
         {{"library.json", "[{\"name\": \"cells\", \"size\": 3}]"}},
         [](const fs::path& folder, ProjectIO::DBAccessor&)
         {
             Json::Value value;
             std::string error;
             return LibraryJson::Parse(FileText(folder / "library.json"), value, error) ? value.toStyledString()
                                                                                        : "refused: " + error;
         }},
        {"VR script",
         {{"walk.txt", "headset openvr\nmounted 1\nframe 2\nright 0.3 -0.3 -0.8\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor&)
         {
             SB::VR::VRScript script;
             std::string error;
             if (!script.Load((folder / "walk.txt").string(), error))
                 return "refused: " + error;
             return std::to_string(script.GetCommands().size()) + " commands to frame " +
                    std::to_string(script.GetLastFrame());
         }},
    };
}

TEST(TextFiles, AByteOrderMarkReadsAsTheSameFileWithoutIt)
{
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    ConfigManager::m_variables.SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite;4:apical");
    LvTest::TempDir work;
    for (const Reader& reader : Readers())
    {
        SCOPED_TRACE(reader.name);
        std::string results[2];
        // The same paths for both files, each read into a store of its own: a store may keep a
        // file's name or path.
        const fs::path folder = work / reader.name / "files";
        fs::create_directories(folder);
        for (int marked = 0; marked < 2; ++marked)
        {
            for (const auto& [name, text] : reader.files)
                LvTest::WriteWholeFile(folder / name, (marked ? std::string(kByteOrderMark) : std::string()) + text);
            ProjectIO::DBAccessor db = LvTest::OpenStore(work / reader.name / ("store" + std::to_string(marked)));
            results[marked] = reader.read(folder, db);
        }
        EXPECT_FALSE(results[0].empty());
        EXPECT_NE(results[0], "refused");
        EXPECT_EQ(results[0].rfind("refused: ", 0), std::string::npos) << results[0];
        EXPECT_EQ(results[1], results[0]);
    }
}

} // namespace
