#pragma once
// SB::ShaderManager is the process-wide cache of programs built from shader files in the
// resources: one SB::Shader per combination of stage files and define list, built on first
// request and kept for the rest of the run. It always returns a program object, also when
// building failed (that object then has no program); the same object comes back for the same
// key. Callers hold plain pointers and never delete them.
//
// Keys: "FS:<fragment>;VS:<vertex>;GS:<geometry>;D:<defines>" and, for compute programs,
// "CS:<compute>;D:<defines>"; names go in unchanged.
//
// Thread safety: none. The manager has no lock; use it on the thread that owns the OpenGL
// context.

#include <map>
#include <memory>
#include <string>

namespace SB
{

class Shader;

class ShaderManager
{
public:
    // The one manager, created on first use; at process exit it deletes its shader objects
    // (not their GL programs).
    static ShaderManager& GetInstance();

    // The folder in front of every shader file name ("shaders/" once start-up has set it).
    void SetShaderPath(const std::string& folder) { m_shaderPath = folder; }
    const std::string& GetShaderPath() const { return m_shaderPath; }

    // The program of a fragment, vertex and (when not empty) geometry file, with no defines.
    Shader* GetShader(const std::string& fragmentFile, const std::string& vertexFile,
                      const std::string& geometryFile = "");
    // The same with a define list (see sbframework/sbshader/shadersource.h).
    Shader* GetShader(const std::string& defines, const std::string& fragmentFile, const std::string& vertexFile,
                      const std::string& geometryFile);
    Shader* GetComputeShader(const std::string& computeFile);
    Shader* GetComputeShader(const std::string& defines, const std::string& computeFile);

    // Forgets every cached program, for the end of the context that built them (their GL
    // programs go with it); later requests build anew in the next context. Pointers handed
    // out before become invalid.
    void Clear();

private:
    ShaderManager() = default;

    std::string m_shaderPath;
    std::map<std::string, std::unique_ptr<Shader>> m_cache;
};

} // namespace SB
