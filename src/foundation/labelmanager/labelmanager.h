#pragma once
// LabelManager keeps a project's 3-D text labels: the label texts defined for the project's
// experiment ("labels::" records, written by ProjectIO::Project::CreateLabel), a rendered
// texture per text, and the placed copies (instances), each with its position (project
// units) and size factor. Instances are stored under
// "labelInstancesScaled::<text><x>_<y>_<z>_scale:<s>" (numbers with "%f", positions divided
// by "voxelSize"); legacy "labelInstances::" records are migrated, and instances of labels
// no longer defined are deleted, at every load. Edits are written unless "demoMode" is on;
// labels are never shared with the room. Each frame, while "showLabels" is on, every
// instance is drawn as a textured billboard.
//
// Thread safety: engine thread only (the load renders textures on the GL thread).

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class GeometryRenderer;
class ITransformation;
class LabelTextureFactory;
namespace ProjectIO
{
class DBAccessor;
}
namespace SB
{
class Texture;
}

class LabelManager
{
public:
    // One placed label: position (project units), the label's text, size factor.
    struct LabelInstance
    {
        glm::vec3 position = glm::vec3(0.0f);
        std::string text;
        float scale = 0.0f;
    };
    // The older instance record: no size factor.
    struct LegacyLabelInstance
    {
        glm::vec3 position = glm::vec3(0.0f);
        std::string text;
    };
    // A label text's rendered form and its pixel size.
    struct LabelTexture
    {
        std::shared_ptr<SB::Texture> texture;
        glm::ivec2 size = glm::ivec2(0);
    };

    LabelManager();
    ~LabelManager();

    // Rebuilds everything from the store: definitions (line feeds become "<n>", carriage
    // returns go), their textures (word-wrapped to 400 pixels in the style "Large" at 72 dpi;
    // the text engine's resolution is restored afterwards; no texture without a factory or
    // a text engine), the migration and the instances.
    void LoadLabels(const ProjectIO::DBAccessor& store, LabelTextureFactory* factory);
    bool GetLabelsLoaded() const { return m_loaded; }

    // The texture of the label at the index; empty outside the list.
    LabelTexture GetLabel(int index) const;
    // Step through the labels with wrap-around; 0 without labels.
    int NextLabelIndex(int index) const;
    int PreviousLabelIndex(int index) const;
    const std::vector<std::string>& GetLabels() const { return m_labels; }
    const std::vector<LabelInstance>& GetInstances() const { return m_instances; }

    // Places the label at the index (nothing outside the list) and stores it.
    void AddLabelInstance(int labelIndex, const glm::vec3& position, float scale);
    // Removes the first instance at exactly the position and deletes its record.
    void RemoveLabelInstance(const LabelInstance& instance);
    // The nearest instance strictly closer than 0.1 to the world point; empty text when none.
    LabelInstance FindNearestLabelInstance(const glm::vec3& point, ITransformation* transformation) const;

    // One billboard per instance while "showLabels" is on.
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* factory);
    int GetUpdateCount() const { return m_updateCount; }

    // The key of an instance record below "labelInstancesScaled::": text, then the stored
    // (voxel) position and the scale with "%f".
    static std::string InstanceKey(const std::string& text, const glm::vec3& stored, float scale);

private:
    std::unique_ptr<ProjectIO::DBAccessor> m_store;
    std::vector<LabelInstance> m_instances;
    std::vector<std::string> m_labels;
    std::map<std::string, LabelTexture> m_textures;
    bool m_loaded = false;
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<LabelManager::LabelInstance> : std::integral_constant<uint64_t, 20>
{
};
template <> struct EncodedMinBytes<LabelManager::LegacyLabelInstance> : std::integral_constant<uint64_t, 16>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const LabelManager::LabelInstance& l)
{
    SerialiseFields(file, l.position, l.text, l.scale);
}

inline void Deserialise(FileHandle file, LabelManager::LabelInstance& l)
{
    DeserialiseFields(file, l.position, l.text, l.scale);
}

inline void Deserialise(FileHandle file, LabelManager::LegacyLabelInstance& l)
{
    DeserialiseFields(file, l.position, l.text);
}

} // namespace SB
