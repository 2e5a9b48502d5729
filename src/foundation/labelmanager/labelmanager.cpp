/*
 * Keeps a project's text labels and the copies of them placed in the room. Loading fills a list of
 * label texts, a texture per text and the placed instances, while converting old records and
 * dropping those whose label is gone. Positions are stored divided by the voxel size and held in
 * memory multiplied by it, so loading, adding and removing must all convert the same way. Label
 * indices refer to the loaded list, so loading has to come before adding. Update then draws the
 * instances as billboards.
 */
#include "foundation/labelmanager/labelmanager.h"

#include <cstdio>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/annotationstore.h"
#include "projects/baseproject.h"
#include "projects/roomsizes.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

const char* const InstancePrefix = "labelInstancesScaled::";
const char* const LegacyPrefix = "labelInstances::";

std::string Fixed(float value)
{
    // The longest float in this format, a negative one with 39 digits before the point and six
    // after, takes 48 characters with the terminator, so 64 is enough.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", double(value));
    return text;
}

std::string PositionKey(const std::string& text, const glm::vec3& p)
{
    // Text "Door" at (1, 2.5, 0) gives "Door1.000000_2.500000_0.000000". Changing the format would
    // orphan records already saved under such keys.
    return text + Fixed(p.x) + "_" + Fixed(p.y) + "_" + Fixed(p.z);
}

// The text engine's resolution for the duration of a scope.
class ScopedDPI
{
public:
    // The old resolution is read in the initialiser, before the body overwrites it.
    ScopedDPI(int32_t x, int32_t y) : m_saved(TextEngine::GetInstance().GetDPI()) { TextEngine::GetInstance().SetDPI(x, y); }
    ~ScopedDPI() { TextEngine::GetInstance().SetDPI(m_saved.x, m_saved.y); }
    // A copy would restore the resolution a second time, at the end of its own lifetime.
    ScopedDPI(const ScopedDPI&) = delete;
    ScopedDPI& operator=(const ScopedDPI&) = delete;

private:
    glm::ivec2 m_saved;
};

} // namespace

LabelManager::LabelManager() : m_store(std::make_unique<ProjectIO::DBAccessor>()) {}

LabelManager::~LabelManager() = default;

std::string LabelManager::InstanceKey(const std::string& text, const glm::vec3& stored, float scale)
{
    // The position must be in stored units, not room units, or the key won't match the saved
    // record.
    return PositionKey(text, stored) + "_scale:" + Fixed(scale);
}

void LabelManager::LoadLabels(const ProjectIO::DBAccessor& store, LabelTextureFactory* factory)
{
    m_loaded = true;
    *m_store = store;
    m_labels.clear();
    m_textures.clear();
    m_instances.clear();
    std::vector<std::pair<std::string, std::string>> definitions;
    m_store->GetStringsWithPrefix(m_store->ScopedKey("labels::"), definitions);
    {
        TextEngine& engine = TextEngine::GetInstance();
        const ScopedDPI dpi(72, 72);
        const int32_t style = engine.GetFontStyle("Large");
        for (const auto& [key, definition] : definitions)
        {
            std::string text;
            for (char c : definition)
            {
                // Line breaks become the "<n>" marker and carriage returns vanish, so "a\r\nb"
                // turns into "a<n>b".
                if (c == '\n')
                    text += "<n>";
                else if (c != '\r')
                    text += c;
            }
            LabelTexture texture;
            if (engine.IsInitialised())
            {
                const std::string wrapped = engine.GetWordWrappedString(text, 400, style);
                texture.size = engine.MeasureText(wrapped, glm::ivec4(255), style);
                if (factory != nullptr)
                    texture.texture = factory->GetLabel(wrapped, glm::vec4(255.0f), glm::vec4(0.01f), style,
                                                        texture.size, true);
            }
            // The label is registered even when the text engine isn't initialised and its texture
            // stays empty. The passes below treat an entry in m_textures as proof that the label
            // is defined, and would otherwise delete its instances.
            m_labels.push_back(text);
            m_textures[text] = texture;
        }
    }

    // Legacy instances of defined labels become scaled records; every legacy key goes.
    for (const auto& [key, legacy] :
         Annotations::ReadRecords<LegacyLabelInstance>(*m_store, m_store->ScopedKey(LegacyPrefix)))
    {
        if (m_textures.count(legacy.text) != 0)
        {
            // Legacy records carry no scale, so they get 0.0005. This pass comes before the scaled
            // read below so that converted instances are loaded too.
            const LabelInstance instance{legacy.position, legacy.text, 0.0005f};
            m_store->SetValue(m_store->ScopedKey(InstancePrefix + InstanceKey(legacy.text, legacy.position, 0.0005f)),
                              instance);
        }
        m_store->Delete(LegacyPrefix + PositionKey(legacy.text, legacy.position));
    }
    const glm::vec3 voxelSize = Annotations::VoxelSize(*m_store);
    for (auto [key, instance] :
         Annotations::ReadRecords<LabelInstance>(*m_store, m_store->ScopedKey(InstancePrefix)))
    {
        if (m_textures.count(instance.text) == 0)
        {
            // The key is rebuilt from the position as stored, so this has to happen before the
            // voxel size is multiplied in.
            m_store->Delete(InstancePrefix + InstanceKey(instance.text, instance.position, instance.scale));
            continue;
        }
        instance.position *= voxelSize;
        m_instances.push_back(instance);
    }
}

LabelManager::LabelTexture LabelManager::GetLabel(int index) const
{
    if (index < 0 || index >= int(m_labels.size()))
        return LabelTexture();
    const auto found = m_textures.find(m_labels[size_t(index)]);
    return found != m_textures.end() ? found->second : LabelTexture();
}

int LabelManager::NextLabelIndex(int index) const
{
    const int count = int(m_labels.size());
    // The second modulo keeps negative indices in range: with 3 labels, 2 wraps to 0, and -5 gives
    // -4 % 3 = -1, then 2.
    return count == 0 ? 0 : ((index + 1) % count + count) % count;
}

int LabelManager::PreviousLabelIndex(int index) const
{
    const int count = int(m_labels.size());
    return count == 0 ? 0 : ((index + count - 1) % count + count) % count;
}

void LabelManager::AddLabelInstance(int labelIndex, const glm::vec3& position, float scale)
{
    if (labelIndex < 0 || labelIndex >= int(m_labels.size()))
        return;
    const std::string& text = m_labels[size_t(labelIndex)];
    // The instance appears in memory even in demo mode or with a closed store; only the saving is
    // skipped.
    m_instances.push_back({position, text, scale});
    const glm::vec3 stored = position / Annotations::VoxelSize(*m_store);
    if (!ConfigManager::GetBoolVariable("demoMode") && m_store->IsOpen())
        m_store->SetValue(m_store->ScopedKey(InstancePrefix + InstanceKey(text, stored, scale)),
                          LabelInstance{stored, text, scale});
}

void LabelManager::RemoveLabelInstance(const LabelInstance& instance)
{
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it)
    {
        // Positions are compared exactly, so pass an instance obtained from this manager. Only the
        // first match goes, whatever its text or scale.
        if (it->position != instance.position)
            continue;
        if (!ConfigManager::GetBoolVariable("demoMode") && m_store->IsOpen())
            m_store->DeletePrefix(InstancePrefix +
                                  InstanceKey(it->text, it->position / Annotations::VoxelSize(*m_store), it->scale));
        // Erasing invalidates the iterator, so the key is built beforehand and the loop ends here.
        m_instances.erase(it);
        return;
    }
}

LabelManager::LabelInstance LabelManager::FindNearestLabelInstance(const glm::vec3& point,
                                                                   ITransformation* transformation) const
{
    LabelInstance result;
    float best = 3.4028235e38f;
    for (const LabelInstance& instance : m_instances)
    {
        const glm::vec3 world =
            transformation != nullptr ? transformation->LocalToWorld(instance.position) : instance.position;
        const float d = glm::distance(world, point);
        if (d < best && d < 0.1f)
        {
            // The returned position stays untransformed, which is what RemoveLabelInstance
            // compares against. With nothing closer than 0.1, the result is a default instance.
            result = instance;
            best = d;
        }
    }
    return result;
}

void LabelManager::Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory*)
{
    ++m_updateCount;
    if (project == nullptr || renderer == nullptr || !ConfigManager::GetBoolVariable("showLabels"))
        return;
    ITransformation* transformation = project->GetTransformation();
    const float fit = transformation->GetUnitScale();
    const float scale = transformation->GetScale();
    // Labels grow with the room: a unit scale of 0.5 and a current scale of 1 give 2, so an
    // instance scale of 0.0005 is drawn at 0.001 per pixel.
    const float ratio = fit != 0.0f ? scale / fit : 0.0f;
    // An instance's scale is the room's size of one pixel of its text.
    for (const LabelInstance& instance : m_instances)
    {
        const LabelTexture& texture = m_textures[instance.text];
        renderer->SetTexture(texture.texture, texture.size, texture.size / 2);
        renderer->AddVertex(instance.position, LabelBillboardSize(transformation, instance.scale * ratio, texture.size),
                            255, 255, 255, 255);
        // Each instance may use a different texture, so its billboard is ended before the next
        // texture is set.
        renderer->EndBillboards();
    }
}
