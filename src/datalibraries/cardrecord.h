#pragma once
// CardRecord is one picture card: a picture with its thumbnail, where the viewer stood and
// looked, how the main project and an optional second (attached) project were placed, their
// render settings, the time frame on show, a title and a description. The card manager builds
// it from the scene, stores it and restores the scene from it; the front end reads and writes
// every field and uses the JSON form.
//
// Two external forms (docs/picture-cards.md): the binary form (SB::Serialise/Deserialise;
// what the cards database and card files hold; 101 bytes for a default record, 150 with a
// pose and empty texts) and the JSON form (ToJson/FromJson), which carries neither the second
// project nor the images. Quaternions are x, y, z, w (w last) in both.
//
// Damaged input: a binary read that runs short is reported ("IO Error") and keeps what was
// read; JSON members of the wrong kind are read as absent, never thrown.
//
// Thread safety: a plain value; copies are independent.

#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbfilesystem/filehandle.h"

namespace Json
{
class Value;
}

class CardRecord
{
public:
    CardRecord() = default;

    glm::vec3 m_user_position{0.0f};
    glm::quat m_user_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scene_position{0.0f};
    glm::quat m_scene_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scene_scale{1.0f};
    glm::vec3 m_position_2{0.0f};
    glm::quat m_rotation_2{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scale_2{1.0f};
    std::string m_title;
    std::string m_description;
    std::string m_projectName;
    // "\n" when the card has no second project, as the application writes it.
    std::string m_projectName_2;
    // Render settings as JSON text.
    std::string m_shaderSettings;
    std::string m_shaderSettings_2;
    // Carried and stored; the card manager never fills it.
    std::string m_imageFilename;
    // Base64 of the PNG picture and of its thumbnail.
    std::string m_imageDataFull;
    std::string m_imageDataThumbnail;
    // -1: no frame recorded.
    int32_t m_currentFrame = -1;
    // The user pose and the scene placement are valid.
    bool m_hasPose = false;
    bool m_has_2 = false;

    // {"title", "description", "pose", "scenePose", "satelliteData", "name", "frame"}.
    // "satelliteData" holds the render settings parsed as JSON (the empty text stays "").
    Json::Value ToJson() const;
    // Fills the record from the object form; a value that is no object only clears
    // m_hasPose. Members of the wrong kind count as absent; "satelliteData" given as an
    // object or array (what ToJson writes) is kept as its JSON text.
    void FromJson(Json::Value value);
    // Fills the user pose from {"position", "rotation"} (or the JSON text of one); true when
    // either member was present.
    bool PoseFromJson(Json::Value value);
    // Fills the scene placement from {"position", "rotation", "scale"} (or its JSON text).
    void ScenePoseFromJson(Json::Value value);
};

namespace SB
{
// The binary form at the file's position. The second-project tail follows exactly when
// m_hasPose is set.
void Serialise(FileHandle file, const CardRecord& card);
// Reads into a default record; a missing or zero tail byte means no second project, and
// whatever follows a zero tail byte is not read.
void Deserialise(FileHandle file, CardRecord& card);
} // namespace SB
