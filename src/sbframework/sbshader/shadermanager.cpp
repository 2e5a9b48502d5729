/*
 * Finds or builds shader programs by a text key made from file names and defines. Both kinds of
 * request follow one path: form the key, look it up in the shared map, and on a miss open the
 * stage files and let the new Shader build itself. A failed build stays cached too, so it is not
 * tried again until Clear.
 */
#include "sbframework/sbshader/shadermanager.h"

#include <filesystem>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"

namespace SB
{

namespace
{

// Opens a stage file from the resources; a missing vertex, fragment or compute file is
// logged and gives an empty handle, which compiles as an empty text and fails visibly.
FileHandle OpenStage(const std::string& folder, const std::string& name, bool required)
{
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    FileHandle file = FileSystem::OpenFile(path, IFile::FILE_READ, Location::Resources);
    if (required && !file.Valid())
        Print(LOG_WARNING, "Shader file '%s' can not be found", path.generic_string().c_str());
    return file;
}

} // namespace

ShaderManager& ShaderManager::GetInstance()
{
    static ShaderManager manager;
    return manager;
}

void ShaderManager::Clear()
{
    m_cache.clear();
}

// Three strings always select this overload, as the one with defines has no default geometry
// argument.
Shader* ShaderManager::GetShader(const std::string& fragmentFile, const std::string& vertexFile,
                                 const std::string& geometryFile)
{
    return GetShader("", fragmentFile, vertexFile, geometryFile);
}

Shader* ShaderManager::GetShader(const std::string& defines, const std::string& fragmentFile,
                                 const std::string& vertexFile, const std::string& geometryFile)
{
    // Also passed on as the label, so build warnings name the files and defines.
    const std::string key = "FS:" + fragmentFile + ";VS:" + vertexFile + ";GS:" + geometryFile + ";D:" + defines;
    // A miss inserts a null pointer. Map entries do not move, so filling this reference fills the
    // cache.
    std::unique_ptr<Shader>& entry = m_cache[key];
    if (entry)
        return entry.get();

    entry = std::make_unique<Shader>();
    const FileHandle vertex = OpenStage(m_shaderPath, vertexFile, true);
    const FileHandle fragment = OpenStage(m_shaderPath, fragmentFile, true);
    // An empty name gives an invalid handle, which leaves the geometry stage out.
    const FileHandle geometry = geometryFile.empty() ? FileHandle() : OpenStage(m_shaderPath, geometryFile, false);
    entry->LoadFromFiles(defines, key, vertex, fragment, geometry);
    return entry.get();
}

Shader* ShaderManager::GetComputeShader(const std::string& computeFile)
{
    return GetComputeShader("", computeFile);
}

Shader* ShaderManager::GetComputeShader(const std::string& defines, const std::string& computeFile)
{
    // The "CS:" prefix keeps compute keys apart from graphics keys in the same map.
    const std::string key = "CS:" + computeFile + ";D:" + defines;
    std::unique_ptr<Shader>& entry = m_cache[key];
    if (entry)
        return entry.get();

    entry = std::make_unique<Shader>();
    entry->LoadCompute(defines, key, OpenStage(m_shaderPath, computeFile, true));
    return entry.get();
}

} // namespace SB
