// The project metadata's mesh file operations: a private mesh manager over the experiment's
// store runs one import or OBJ export at a time on its own thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/meshset/meshmanager.h"
#include "projectfileio/projectmeta.h"

namespace
{

// Items separated by carriage returns and line feeds, empty items kept ("a\r\nb" gives a, "",
// b), so that names and paths at one position stay paired.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> items(1);
    for (const char c : text)
    {
        if (c == '\r' || c == '\n')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

std::vector<std::filesystem::path> Paths(const std::vector<std::string>& items)
{
    return std::vector<std::filesystem::path>(items.begin(), items.end());
}

// A new manager over the store in place of the held one. The held one's run is waited for
// to its end first: its destructor would cancel it.
void ReplaceMeshIO(std::shared_ptr<MeshManager>& held, const ProjectIO::DBAccessor& store)
{
    if (held != nullptr)
        held->JoinMeshIO();
    held = std::make_shared<MeshManager>();
    held->InjectDB(store);
}

} // namespace

bool ProjectMeta::ImportMeshOBJs(const std::string& experiment, const std::string& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    ReplaceMeshIO(m_meshIO, m_dbAccessor);
    m_meshIO->StartMeshImport(Paths(SplitLines(paths)));
    return true;
}

bool ProjectMeta::ImportMeshOBJsSync(const std::string& experiment, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    ReplaceMeshIO(m_meshIO, m_dbAccessor);
    return m_meshIO->ImportMeshes(Paths(paths));
}

bool ProjectMeta::ExportMeshOBJs(const std::string& experiment, const std::string& names, const std::string& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    ReplaceMeshIO(m_meshIO, m_dbAccessor);
    m_meshIO->StartNamedMeshImport(SplitLines(names), Paths(SplitLines(paths)));
    return true;
}

void ProjectMeta::CancelMeshIO()
{
    if (m_meshIO != nullptr)
        m_meshIO->CancelMeshIO();
}

float ProjectMeta::GetMeshIOPercentage()
{
    if (m_meshIO == nullptr)
        return 0.0f;
    const float percentage = m_meshIO->GetMeshIOPercentage();
    if (percentage >= 100.0f)
    {
        m_meshIO->JoinMeshIO();
        m_meshIOSucceeded = m_meshIO->GetMeshIOSucceeded();
        m_meshIO.reset();
    }
    return percentage;
}

std::string ProjectMeta::GetMeshIOName()
{
    return m_meshIO != nullptr ? m_meshIO->GetMeshIOName() : std::string();
}

std::pair<int, int> ProjectMeta::GetMeshIOItemizedProgress()
{
    return m_meshIO != nullptr ? m_meshIO->GetMeshIOItemizedProgress() : std::pair<int, int>(0, 0);
}
