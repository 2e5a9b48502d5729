#pragma once
// StateSync::WorldState is the scene state shared by the users of a room, kept in sections
// of serialised bytes in memory. So far it holds the user-geometry section: a list of
// texts, one per user slot (32 slots), each the geometry that user drew in the last frame,
// serialised as a list of strings (signed 32-bit count, then each text as a signed 32-bit
// length and its bytes). The section arrives from peers, so reading it is bounded by the
// bytes present.
//
// Thread safety: none; used on the engine thread.

#include <cstdint>
#include <string>
#include <vector>

namespace StateSync
{

class WorldState
{
public:
    static constexpr int USER_SLOT_COUNT = 32;

    // The user-geometry list. False, leaving texts empty, when the section is empty; a
    // damaged section yields what could be read (possibly fewer than 32 texts).
    bool GetUserGeometry(std::vector<std::string>& texts) const;
    // Replaces the whole section with the list (any length).
    void SetUserGeometry(const std::vector<std::string>& texts);
    // Stores the text of one slot 0 to 31, extending the list to 32 entries as needed.
    // Other slots are ignored.
    void SetUserGeometry(int slot, const std::string& text);
    // The section's serialised bytes (what is sent and recorded).
    const std::string& GetUserGeometrySection() const { return m_userGeometry; }
    void SetUserGeometrySection(const std::string& bytes) { m_userGeometry = bytes; }

    // The render values (JSON text) of the opened and of the attached project; empty until
    // written.
    const std::string& GetShaderUniforms() const { return m_shaderUniforms; }
    void SetShaderUniforms(const std::string& text) { m_shaderUniforms = text; }
    const std::string& GetAttachedShaderUniforms() const { return m_attachedShaderUniforms; }
    void SetAttachedShaderUniforms(const std::string& text) { m_attachedShaderUniforms = text; }
    // The active render variant of the main and of the attached project; -1 until shared.
    int32_t GetShaderVariant() const { return m_shaderVariant; }
    void SetShaderVariant(int32_t variant) { m_shaderVariant = variant; }
    int32_t GetAttachedShaderVariant() const { return m_attachedShaderVariant; }
    void SetAttachedShaderVariant(int32_t variant) { m_attachedShaderVariant = variant; }

private:
    std::string m_userGeometry;
    std::string m_shaderUniforms;
    std::string m_attachedShaderUniforms;
    int32_t m_shaderVariant = -1;
    int32_t m_attachedShaderVariant = -1;
};

} // namespace StateSync
