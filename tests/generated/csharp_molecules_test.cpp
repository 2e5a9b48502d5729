// Molecular structures as the front end reaches them: the downloader against a structure
// service of the test's own on 127.0.0.1 (and no request at all while no address is set), local
// loads into the structure cache, and the per-project molecule manager over a real project store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "csharpclient.h"
#include "foundation/molecules/moleculardownloader.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/molecules/pdbstructure.h"
#include "localhttpserver.h"
#include "online/urlconnectionpool.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"

using namespace CSharpClient;

namespace
{

// Calls the exported C functions for structure downloads and the molecule manager by name, as a
// managed front end would, and checks their results against the engine objects behind the returned
// pointers. The fixture blanks the settings involved, and the tests write their files below a root
// of their own. The structure cache joins the two subjects: a load or download fills it, and the
// manager test needs a cached structure in place before it injects a project database. Refused
// arguments are read from one shared recorder, which is cleared before each expected refusal.
const char* const k_null = nullptr;

// An 80-column ATOM record.
std::string AtomLine(int serial, const char* name, float x, const char* element)
{
    char line[96];
    // The widths add up to 80 columns, so x lands in columns 31 to 38 and the element in 77 and
    // 78. An x of 1.458 is written as three blanks and 1.458. Changing one width shifts each field
    // after it.
    std::snprintf(line, sizeof(line), "%-6s%5d %-4s %3s %c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  ", "ATOM",
                  serial, name, "ALA", 'A', 1, x, 0.0f, 0.0f, 1.0, 20.0, element);
    return line;
}

std::string TinyStructure()
{
    // The names carry a leading blank, so the four-wide field reads blank, N, blank, blank, with
    // the element letter in its second column.
    return AtomLine(1, " N", 0.0f, "N") + "\n" + AtomLine(2, " CA", 1.458f, "C") + "\n";
}

class CSharpMolecules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        Recorded().Clear();
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
        // A proxy named in the environment could otherwise receive the requests meant for the
        // loopback server. The final 1 replaces a value that is already set.
        setenv("no_proxy", "127.0.0.1", 1);
        // The application starts the process-wide pool once; the downloader uses it.
        URLConnectionPool* pool = URLConnectionPool::GetInstance();
        // The pool outlives a single test. Init is skipped once it has connections, so the ten
        // second timeout counts only when this fixture is the one that starts the pool.
        if (pool->GetConnectionCount() == 0)
        {
            URLConnectionSettings settings;
            settings.timeoutSeconds = 10;
            pool->Init(2, settings);
        }
        // Settings are process-wide, so the address is emptied here and again in TearDown, which
        // also runs after a failed test.
        ConfigManager::m_variables.SetStringVariable("structureDownloadAddress", "");
        ConfigManager::m_variables.SetBoolVariable("enablePDBInteraction", false);
        ConfigManager::m_variables.SetBoolVariable("pdbChainColoring", false);
    }
    void TearDown() override { ConfigManager::m_variables.SetStringVariable("structureDownloadAddress", ""); }

    std::string WriteFile(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = m_root.Path() / name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned.
        std::ofstream(path) << text;
        return path.string();
    }

    ScopedRoot m_root{"csharp-molecules"};
};

} // namespace

// With no address in the settings nothing is requested; with one, the structure is fetched
// from it, parsed and cached, and a second request is answered from the cache.
TEST_F(CSharpMolecules, DownloadsOnlyFromTheAddressTheSettingsGive)
{
    LvTest::LocalHttpServer m_server;
    void* downloader = Call<void*>("CSharp_new_MolecularDownloader");
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 0);
    EXPECT_FALSE(Call<bool>("CSharp_MolecularDownloader_DownloadPDB", downloader, "TINY"));
    // The states met in these tests are 0 for a new downloader, 3 for success, 4 for failure and 5
    // after a cancel.
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 4);
    EXPECT_TRUE(m_server.Arrivals().empty());

    ConfigManager::m_variables.SetStringVariable("structureDownloadAddress", m_server.Url("/svc"));
    // The downloader adds /download/, the identifier and .pdb to the configured address, so the
    // reply has to be registered under the full path.
    m_server.SetServiceReply("GET", "/svc/download/TINY.pdb", {200, TinyStructure(), "text/plain"});
    m_server.SetServiceReply("GET", "/svc/download/NONE.pdb", {404, "no such structure", "text/plain"});
    EXPECT_TRUE(Call<bool>("CSharp_MolecularDownloader_DownloadPDB", downloader, "TINY"));
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 3);
    const int downloaded = Call<int>("CSharp_MolecularDownloader_GetDownloadPercentage", downloader);
    // Download progress is held only to its range, while parsing has to end at exactly 100.
    EXPECT_TRUE(downloaded >= 0 && downloaded <= 100) << downloaded;
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetParsingPercentage", downloader), 100);
    // A fatal check, because the next line indexes the first request.
    ASSERT_EQ(m_server.ServiceRequests().size(), 1u);
    EXPECT_EQ(m_server.ServiceRequests()[0].target, "/svc/download/TINY.pdb");
    EXPECT_TRUE(SB::FileSystem::IsFile(StructureCacheName("TINY"), SB::Location::ProgramData));
    EXPECT_TRUE(Call<bool>("CSharp_MolecularDownloader_DownloadPDB", downloader, "TINY"));
    EXPECT_EQ(m_server.ServiceRequests().size(), 1u);

    // A missing structure fails; a null identifier is refused before anything is asked.
    EXPECT_FALSE(Call<bool>("CSharp_MolecularDownloader_DownloadPDB", downloader, "NONE"));
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 4);
    Recorded().Clear();
    // The count is taken here instead of written as a number, since the test does not fix how many
    // requests the missing structure caused.
    const size_t asked = m_server.ServiceRequests().size();
    // The named constant makes the argument a const char*; a bare nullptr would be deduced as a
    // type of its own.
    EXPECT_FALSE(Call<bool>("CSharp_MolecularDownloader_DownloadPDB", downloader, k_null));
    EXPECT_EQ(Recorded().Only().message, "null string");
    EXPECT_EQ(m_server.ServiceRequests().size(), asked);
    Call<void>("CSharp_delete_MolecularDownloader", downloader);
}

// A local file is parsed and cached at once; an unknown kind of file fails; a cancel is told.
TEST_F(CSharpMolecules, LocalFilesLoadedPolledAndCancelled)
{
    void* downloader = Call<void*>("CSharp_new_MolecularDownloader");
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetParsingPercentage", downloader), 0);
    const std::string file = WriteFile("local.pdb", TinyStructure());
    EXPECT_TRUE(Call<bool>("CSharp_MolecularDownloader_LoadPDB", downloader, file.c_str()));
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 3);
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetParsingPercentage", downloader), 100);
    // The cache name comes from the file name without its extension, so local.pdb is stored as
    // local.
    EXPECT_TRUE(SB::FileSystem::IsFile(StructureCacheName("local"), SB::Location::ProgramData));

    // The content is the same valid structure as before, so the refusal can only come from the
    // file's name.
    const std::string text = WriteFile("notes.txt", TinyStructure());
    EXPECT_FALSE(Call<bool>("CSharp_MolecularDownloader_LoadPDB", downloader, text.c_str()));
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 4);
    Recorded().Clear();
    EXPECT_FALSE(Call<bool>("CSharp_MolecularDownloader_LoadPDB", downloader, k_null));
    EXPECT_EQ(Recorded().Only().message, "null string");
    Call<void>("CSharp_MolecularDownloader_Cancel", downloader);
    // The cancelled state is reported even though no load is running; the calls before it had
    // already returned.
    EXPECT_EQ(Call<int>("CSharp_MolecularDownloader_GetState", downloader), 5);
    Call<void>("CSharp_delete_MolecularDownloader", downloader);
}

// The manager holds the structures the project's store names and finds cached; its colour,
// placement and null arguments.
TEST_F(CSharpMolecules, ManagerLoadsTheProjectsCachedStructures)
{
    void* downloader = Call<void*>("CSharp_new_MolecularDownloader");
    // The manager test depends on this load. The file is small.pdb while the project key says
    // SMALL, so the two have to meet in the cache despite the different case.
    ASSERT_TRUE(Call<bool>("CSharp_MolecularDownloader_LoadPDB", downloader,
                           WriteFile("small.pdb", TinyStructure()).c_str()));
    Call<void>("CSharp_delete_MolecularDownloader", downloader);
    ProjectIO::Project project = ProjectIO::CreateProject(m_root.Path(), "molecules");
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    // The part of the key after pdb:: is the structure's name, and the stored value is a matrix.
    ASSERT_TRUE(db.SetValue(db.ScopedKey("pdb::SMALL"), glm::mat4(1.0f)));

    void* manager = Call<void*>("CSharp_new_PDBManager", static_cast<void*>(nullptr));
    EXPECT_FALSE(Call<bool>("CSharp_PDBManager_HasPDBs", manager));
    Call<void>("CSharp_PDBManager_InjectDB", manager, &db);
    EXPECT_TRUE(Call<bool>("CSharp_PDBManager_HasPDBs", manager));
    EXPECT_EQ(static_cast<PDBManager*>(manager)->GetStructureNames(), std::vector<std::string>{"SMALL"});

    Atom atom;
    atom.element.red = 48;
    atom.element.green = 80;
    atom.element.blue = 248;
    // The export returns a newly allocated vector that the caller deletes. The channels keep their
    // 0 to 255 scale: 48 becomes 48.0, not 48/255.
    void* colour = Call<void*>("CSharp_PDBManager_GetAtomColor", manager, &atom);
    EXPECT_EQ(*static_cast<glm::vec3*>(colour), glm::vec3(48.0f, 80.0f, 248.0f));
    delete static_cast<glm::vec3*>(colour);

    const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    Call<void>("CSharp_PDBManager_SetTransform", manager, &placement);
    EXPECT_EQ(static_cast<PDBManager*>(manager)->GetTransform(), placement);

    struct Case
    {
        const char* name;
        const char* message;
    };
    for (const Case& c : {Case{"CSharp_PDBManager_SetTransform", "Attempt to dereference null glm::mat4 const"},
                          Case{"CSharp_PDBManager_InjectDB", "Attempt to dereference null ProjectIO::DBAccessor"},
                          Case{"CSharp_PDBManager_GetAtomColor", "Atom const & type is null"}})
    {
        Recorded().Clear();
        Call<void*>(c.name, manager, static_cast<void*>(nullptr));
        EXPECT_EQ(Recorded().Only().message, c.message) << c.name;
    }
    // The refused null matrix must have left the earlier placement as it was.
    EXPECT_EQ(static_cast<PDBManager*>(manager)->GetTransform(), placement);
    EXPECT_TRUE(Call<bool>("CSharp_PDBManager_HasPDBs", manager));
    Call<void>("CSharp_delete_PDBManager", manager);
}
