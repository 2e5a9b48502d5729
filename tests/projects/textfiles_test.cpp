// Every text file a project imports, written as it is, with CR LF and with lone CR line ends
// (Windows tools, classic Mac tools), after a UTF-8 byte-order mark (what
// Windows tools and writers of "utf-8-sig", pandas' among them, put first), and in UTF-16 of
// either byte order after its mark (Windows tools' "Unicode" text; Python's codecs write these
// copies, as pandas' encoding="utf-16" does), and in UTF-16 without the mark (R's
// fileEncoding = "UTF-16LE", pandas' "utf-16-le"): each reader, called as the project's import calls
// it, must give the same result for all of them. The file in plain UTF-8 is the oracle. The
// results compared are what the import leaves: every record of a fresh project store, or the
// reader's whole output where it keeps none. Broken UTF-16 (an odd byte count, an unpaired
// surrogate) is refused, saying so.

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

// The text with every line feed written as the given line end.
std::string LineEnds(const std::string& text, const std::string& end)
{
    std::string out;
    for (const char c : text)
        out += c == '\n' ? end : std::string(1, c);
    return out;
}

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
         {{"cell.hoc", "// a stick cell\ncreate sections[2]\nsoma.append()\nsections[0] {\n\tpt3dadd(0, 0, 0, 2)\n"
                       "\tpt3dadd(4, 0, 0, 2)\n}\ndendrite.append()\nconnect sections[1](0), sections[0](1)\n"
                       "sections[1] {\n\tpt3dadd(4, 0, 0, 1)\n\tpt3dadd(9, 0, 0, 1)\n}\n"}},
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
             const PDBStructure* structure = reader.Parse((folder / "ala.pdb").string());
             return structure != nullptr ? Atoms(structure) : "refused: " + reader.GetError();
         }},
        {"mmCIF structure",
         {{"ala.cif", "data_ALA\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
                      "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
                      "_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
                      "ATOM 1 N N ALA A 1 11.104 6.134 -6.504\nATOM 2 C CA ALA A 1 11.639 6.071 -5.147\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor&)
         {
             MMCIFReader reader;
             const PDBStructure* structure = reader.Parse((folder / "ala.cif").string());
             return structure != nullptr ? Atoms(structure) : "refused: " + reader.GetError();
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
        {"point traces CSV",
         {{"traces.csv", "color,frame,x,y,z\nRed,0,1,2,3\nRed,1,2,2,3\n"}},
         [](const fs::path& folder, ProjectIO::DBAccessor& db)
         {
             PointTraceManager manager;
             manager.InjectDB(db);
             return Imported(manager.IngestCSV(folder / "traces.csv", kFrame), db);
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

// Writes, for every file below the folder "plain", its text in UTF-16 after the mark into the
// folders "utf-16-le" and "utf-16-be" beside it, at the same relative path.
const char* const kUtf16Writer = R"PY(
import os, sys
root = sys.argv[1]
for folder, _, names in os.walk(os.path.join(root, 'plain')):
    for name in names:
        source = os.path.join(folder, name)
        text = open(source, encoding='utf-8', newline='').read()
        for codec in ('utf-16-le', 'utf-16-be'):
            target = os.path.join(root, codec, os.path.relpath(source, os.path.join(root, 'plain')))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            open(target, 'wb').write(('\ufeff' + text).encode(codec))
)PY";

TEST(TextFiles, AByteOrderMarkReadsAsTheSameFileWithoutIt)
{
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    ConfigManager::m_variables.SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite;4:apical");
    LvTest::TempDir work;
    const std::vector<Reader> readers = Readers();
    for (const Reader& reader : readers)
    {
        fs::create_directories(work / "plain" / reader.name);
        for (const auto& [name, text] : reader.files)
            LvTest::WriteWholeFile(work / "plain" / reader.name / name, text);
    }
    std::string output;
    ASSERT_EQ(LvTest::RunPythonScript(work.Path(), kUtf16Writer, work.Path().string(), output), 0) << output;

    // The bytes of a reader's file in each encoding; the broken ones stand for the first file.
    struct Encoding
    {
        const char* name;
        std::function<std::string(const std::string& reader, const std::string& file)> bytes;
        // The reason a broken encoding is refused with; empty for one that reads.
        const char* refusal;
    };
    const auto written = [&](const char* codec)
    { return [&, codec](const std::string& reader, const std::string& file)
      { return LvTest::ReadWholeFile(work / codec / reader / file); }; };
    const Encoding encodings[] = {
        {"UTF-8", written("plain"), ""},
        {"UTF-8 after its mark",
         [&](const std::string& reader, const std::string& file)
         { return kByteOrderMark + LvTest::ReadWholeFile(work / "plain" / reader / file); },
         ""},
        {"UTF-16 LE", written("utf-16-le"), ""},
        {"UTF-16 BE", written("utf-16-be"), ""},
        // Without the mark, as R's fileEncoding = "UTF-16LE" and Python's "utf-16-le" write it.
        {"UTF-16 LE without its mark",
         [&](const std::string& reader, const std::string& file)
         { return LvTest::ReadWholeFile(work / "utf-16-le" / reader / file).substr(2); },
         ""},
        {"UTF-16 BE without its mark",
         [&](const std::string& reader, const std::string& file)
         { return LvTest::ReadWholeFile(work / "utf-16-be" / reader / file).substr(2); },
         ""},
        // Line ends as Windows tools and classic Mac tools write them.
        {"CR LF line ends",
         [&](const std::string& reader, const std::string& file)
         { return LineEnds(LvTest::ReadWholeFile(work / "plain" / reader / file), "\r\n"); },
         ""},
        {"lone CR line ends",
         [&](const std::string& reader, const std::string& file)
         { return LineEnds(LvTest::ReadWholeFile(work / "plain" / reader / file), "\r"); },
         ""},
        {"UTF-16 LE with a byte missing",
         [&](const std::string& reader, const std::string& file)
         {
             const std::string bytes = LvTest::ReadWholeFile(work / "utf-16-le" / reader / file);
             return bytes.substr(0, bytes.size() - 1);
         },
         "is UTF-16 text (byte-order mark FF FE) with an odd number of bytes"},
        {"UTF-16 BE with an unpaired surrogate",
         [&](const std::string& reader, const std::string& file)
         { return LvTest::ReadWholeFile(work / "utf-16-be" / reader / file) + std::string("\xD8\x00", 2); },
         "is UTF-16 text (byte-order mark FE FF) with an unpaired surrogate D800"},
    };
    for (const Reader& reader : readers)
    {
        SCOPED_TRACE(reader.name);
        std::string oracle;
        // The same paths for every encoding, each read into a store of its own: a store may keep
        // a file's name or path.
        const fs::path folder = work / "read" / reader.name / "files";
        fs::create_directories(folder);
        int number = 0;
        for (const Encoding& encoding : encodings)
        {
            SCOPED_TRACE(encoding.name);
            const bool broken = *encoding.refusal != '\0';
            for (const auto& [name, text] : reader.files)
            {
                // Only the first file of a broken encoding is broken; the files it names read.
                const bool intact = broken && name != reader.files.front().first;
                LvTest::WriteWholeFile(folder / name, intact ? text : encoding.bytes(reader.name, name));
            }
            ProjectIO::DBAccessor db =
                LvTest::OpenStore(work / "read" / reader.name / ("store" + std::to_string(number++)));
            LvTest::ScopedLogCapture log;
            const std::string result = reader.read(folder, db);
            if (oracle.empty())
            {
                oracle = result;
                EXPECT_FALSE(oracle.empty());
                EXPECT_NE(oracle, "refused");
                EXPECT_EQ(oracle.rfind("refused: ", 0), std::string::npos) << oracle;
            }
            else if (!broken)
            {
                EXPECT_EQ(result, oracle);
            }
            else
            {
                EXPECT_EQ(result.rfind("refused", 0), 0u) << result;
                EXPECT_NE((result + log.Text()).find(encoding.refusal), std::string::npos) << result << log.Text();
            }
        }
    }
}

} // namespace
