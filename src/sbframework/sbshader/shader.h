#pragma once
// SB::Shader is the engine's GLSL program: it compiles the stages of one program from source
// texts (with an optional define list), links them and keeps what drawing code needs every
// frame without asking the driver again: the locations of nine standard vertex attributes,
// the records of twenty standard uniforms (public, read directly by meshes, proxies, the
// quad and the GUI), and a table of every active uniform by name.
//
// A stage that fails to compile is reported on standard output with a numbered listing and
// the driver's log; the program is then not built (GetProgram() is NO_PROGRAM, every slot
// keeps location -1, the table is empty), and Use binds no program. A program that fails to
// link is logged as a warning and likewise left unbuilt. No operation deletes a built
// program: programs live as long as the context. Copies name the same GL program.
//
// Thread safety: none. Every operation runs on the thread that owns the OpenGL context; the
// current-program record of Use is one process-wide value without a lock.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace SB
{

class FileHandle;

class Shader
{
public:
    // The uniform types the engine names; equal to the OpenGL type codes. Other codes the
    // driver reports are stored as they come.
    enum SB_TYPE : uint32_t
    {
        SB_INT = 5124,
        SB_FLOAT = 5126,
        SB_FLOAT_VEC2 = 35664,
        SB_FLOAT_VEC3 = 35665,
        SB_FLOAT_VEC4 = 35666,
        SB_FLOAT_MAT3 = 35675,
        SB_FLOAT_MAT4 = 35676,
        SB_SAMPLER_2D = 35678,
        SB_SAMPLER_3D = 35679,
    };

    // One uniform or attribute slot.
    struct UniformRecord
    {
        int32_t location = -1; // -1 when the program has no such uniform or attribute
        uint32_t type = 0;     // the driver's type code (SB_TYPE and others)
        int32_t count = 0;     // array size (1 for a plain uniform); 0 when absent
    };

    // Stage types (the OpenGL codes).
    static constexpr uint32_t VERTEX_STAGE = 0x8B31;
    static constexpr uint32_t GEOMETRY_STAGE = 0x8DD9;
    static constexpr uint32_t FRAGMENT_STAGE = 0x8B30;
    static constexpr uint32_t COMPUTE_STAGE = 0x91B9;

    // The program name of a shader without a program.
    static constexpr uint32_t NO_PROGRAM = 0xFFFFFFFFu;

    static constexpr int ATTRIBUTE_COUNT = 9;
    static constexpr int BUILTIN_UNIFORM_COUNT = 20;
    // The GLSL names of the attribute slots and built-in uniform records, in member order.
    static const char* const AttributeNames[ATTRIBUTE_COUNT];
    static const char* const BuiltinUniformNames[BUILTIN_UNIFORM_COUNT];

    // Standard vertex attributes (only the location is filled).
    UniformRecord a_pos, a_normal, a_color, a_tangent, a_binormal, a_alpha, a_uv, a_uv2, a_weight;
    // Standard uniforms.
    UniformRecord u_W, u_WV, u_P, u_WVP, u_VP, u_IWVP, u_eyePosition, u_time, u_color, u_rimlight, u_local2dTransform,
        u_textureTransform, u_texture, u_texture2, u_lightmap, u_cubemap, u_focus, u_uv0, u_uvt, u_rand;

    Shader();

    // Reads the vertex and fragment files whole (vertex first; a handle without a valid file
    // reads as an empty text, which fails to compile) and the geometry file when its handle
    // is valid, then LoadFromSources. Returns 0; the outcome shows in GetProgram.
    int LoadFromFiles(const std::string& defines, const std::string& label, const FileHandle& vertexFile,
                      const FileHandle& fragmentFile, const FileHandle& geometryFile);
    // Compiles vertex, geometry (when geometrySource is not null) and fragment stages with
    // the define list, links them and queries attributes and uniforms. Returns 0.
    // REQUIRES: a current context with the entry points loaded.
    int LoadFromSources(const std::string& defines, const std::string& label, const std::string& vertexSource,
                        const std::string& fragmentSource, const std::string* geometrySource = nullptr);
    // Reads the compute file whole and builds a compute program (uniforms only). Returns 0.
    int LoadCompute(const std::string& defines, const std::string& label, const FileHandle& computeFile);
    // The same from a source text.
    int LoadComputeFromSource(const std::string& defines, const std::string& label, const std::string& source);

    // Compiles one stage (VERTEX_STAGE, ...): the define block goes after the version line.
    // Reports warnings and errors on standard output with a numbered listing. Returns the GL
    // shader object, or 0 when the stage failed to compile (the object is then deleted).
    uint32_t CompileStage(uint32_t stageType, const std::string& defines, const std::string& source);
    // Links the program; on failure logs "Error linking program:" with the driver's log,
    // deletes the program and leaves the shader without one.
    void Link(uint32_t program);
    // Fill the attribute slots / the uniform list, table and built-in records (after Link).
    void QueryAttributes();
    void QueryUniforms();

    // Makes the program current unless the current-program record already names it (a
    // shader without a program makes program 0 current).
    void Use();
    // Forgets which program is current, so that the next Use binds again. The application
    // calls it at the end of each frame's drawing, since other code may change the program.
    static void ResetCurrentProgram();
    static uint32_t GetCurrentProgram();

    // The record of a uniform by the driver's name (arrays usually end in "[0]"); location -1,
    // type 0 and count 0 when the program has no such uniform.
    UniformRecord GetParameter(const std::string& name) const;
    // Walks the uniform names in ascending byte order: FirstParameter puts the cursor on the
    // first; NextParameterName writes the cursor's name, returns its record and advances, or
    // returns null at the end without writing.
    void FirstParameter();
    const UniformRecord* NextParameterName(std::string& name);
    int GetParameterCount() const { return int(m_uniformTable.size()); }

    uint32_t GetProgram() const { return m_program; }
    const std::string& GetLabel() const { return m_label; }

private:
    UniformRecord* AttributeSlot(int index);
    UniformRecord* BuiltinSlot(int index);
    void ResetSlots();
    struct StageSource
    {
        uint32_t type;
        const std::string* source;
    };
    void Build(const std::string& defines, const std::string& label, const std::vector<StageSource>& stages);

    uint32_t m_program = NO_PROGRAM;
    std::vector<UniformRecord> m_uniformList;
    std::map<std::string, int32_t> m_uniformTable;
    // The iteration cursor; a copy starts without one, since it walks its own table.
    struct Cursor
    {
        std::map<std::string, int32_t>::const_iterator position;
        bool placed = false;
        Cursor() = default;
        Cursor(const Cursor&) {}
        Cursor& operator=(const Cursor&)
        {
            placed = false;
            return *this;
        }
    };
    Cursor m_cursor;
    std::string m_label;
};

} // namespace SB
