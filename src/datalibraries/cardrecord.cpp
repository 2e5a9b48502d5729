/*
 * Converts a card to and from its two stored forms. The binary form is purely positional, with no
 * field names or version, so Serialise and Deserialise must go through the fields in the same
 * order. The JSON form goes by member name, and reading it updates the record in place: members
 * that are absent leave their fields as they were. Poses may arrive as objects or as JSON text,
 * which Unwrap evens out before the pose readers look inside.
 */
#include "datalibraries/cardrecord.h"

#include <json/json.h>

#include "datalibraries/libraryjson.h"
#include "sbframework/sbserialise.h"

namespace
{

// Written by component, so the stored order does not depend on how glm lays out a quaternion: the
// identity is stored as 0, 0, 0, 1. ReadQuat must keep the same order.
void WriteQuat(SB::FileHandle& file, const glm::quat& q)
{
    SB::Serialise(file, q.x);
    SB::Serialise(file, q.y);
    SB::Serialise(file, q.z);
    SB::Serialise(file, q.w);
}

void ReadQuat(SB::FileHandle& file, glm::quat& q)
{
    SB::Deserialise(file, q.x);
    SB::Deserialise(file, q.y);
    SB::Deserialise(file, q.z);
    SB::Deserialise(file, q.w);
}

Json::Value VectorToJson(const glm::vec3& v)
{
    Json::Value object(Json::objectValue);
    object["X"] = v.x;
    object["Y"] = v.y;
    object["Z"] = v.z;
    return object;
}

Json::Value QuatToJson(const glm::quat& q)
{
    Json::Value object(Json::objectValue);
    object["X"] = q.x;
    object["Y"] = q.y;
    object["Z"] = q.z;
    object["W"] = q.w;
    return object;
}

glm::vec3 VectorFromJson(const Json::Value& object)
{
    // A missing component becomes 0, not the field's earlier value: {"X": 2} reads as (2, 0, 0),
    // for a scale too.
    return glm::vec3(LibraryJson::Float(object, "X", 0.0f), LibraryJson::Float(object, "Y", 0.0f),
                     LibraryJson::Float(object, "Z", 0.0f));
}

glm::quat QuatFromJson(const Json::Value& object)
{
    // Set by name because glm's usual constructor takes w first. A missing W reads as 0, not as
    // the identity's 1.
    glm::quat q;
    q.x = LibraryJson::Float(object, "X", 0.0f);
    q.y = LibraryJson::Float(object, "Y", 0.0f);
    q.z = LibraryJson::Float(object, "Z", 0.0f);
    q.w = LibraryJson::Float(object, "W", 0.0f);
    return q;
}

// A member that is present and not null.
const Json::Value* Present(const Json::Value& object, const char* key)
{
    // The object must be a JSON object or null, since JsonCpp's find rejects other kinds; callers
    // check isObject first. The result points into the object and lasts only as long as it does.
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member != nullptr && !member->isNull() ? member : nullptr;
}

// A JSON argument may be given as the JSON text of the value: parse it in place. Text that
// is not JSON leaves a null value.
Json::Value Unwrap(Json::Value value)
{
    // Only one level is undone: text that parses to another string comes back as a string, which
    // the pose readers then refuse as no object.
    if (!value.isString())
        return value;
    Json::Value parsed;
    std::string error;
    if (!LibraryJson::Parse(value.asString(), parsed, error))
        return Json::Value();
    return parsed;
}

} // namespace

Json::Value CardRecord::ToJson() const
{
    Json::Value root(Json::objectValue);
    root["title"] = m_title;
    root["description"] = m_description;
    root["pose"]["position"] = VectorToJson(m_user_position);
    root["pose"]["rotation"] = QuatToJson(m_user_rotation);
    root["scenePose"]["position"] = VectorToJson(m_scene_position);
    root["scenePose"]["rotation"] = QuatToJson(m_scene_rotation);
    root["scenePose"]["scale"] = VectorToJson(m_scene_scale);
    // Starts as an empty string rather than null, so a card without settings still writes
    // "satelliteData" as "".
    Json::Value settings("");
    if (!m_shaderSettings.empty())
    {
        std::string error;
        Json::Value parsed;
        // Text that is not JSON is kept as text rather than half-parsed.
        settings = LibraryJson::Parse(m_shaderSettings, parsed, error) ? parsed : Json::Value(m_shaderSettings);
    }
    root["satelliteData"] = settings;
    root["name"] = m_projectName;
    root["frame"] = m_currentFrame;
    return root;
}

void CardRecord::FromJson(Json::Value value)
{
    if (!value.isObject())
    {
        m_hasPose = false;
        return;
    }
    for (auto [key, field] : {std::pair<const char*, std::string*>{"title", &m_title},
                              {"description", &m_description},
                              {"name", &m_projectName}})
    {
        const Json::Value* member = Present(value, key);
        if (member != nullptr && member->isString())
            *field = member->asString();
    }
    // Collected apart from m_hasPose, which is overwritten at the end: without a pose in the JSON
    // it becomes false even if it was true. Both pose names are applied in turn, so a "sceneSpec"
    // with only a position keeps the rotation read from "pose".
    bool hasPose = false;
    if (const Json::Value* pose = Present(value, "pose"))
        hasPose = PoseFromJson(*pose);
    // The older name of the same user pose; it wins.
    if (const Json::Value* pose = Present(value, "sceneSpec"))
        hasPose = PoseFromJson(*pose);
    if (const Json::Value* scenePose = Present(value, "scenePose"))
        ScenePoseFromJson(*scenePose);
    if (const Json::Value* settings = Present(value, "satelliteData"))
    {
        // The field holds text, so a structured value is turned back into JSON text; its layout
        // may differ from the text ToJson parsed.
        if (settings->isObject() || settings->isArray())
            m_shaderSettings = LibraryJson::Styled(*settings);
        else
            m_shaderSettings = LibraryJson::AsText(*settings, m_shaderSettings);
    }
    if (Present(value, "frame") != nullptr)
        m_currentFrame = LibraryJson::Int(value, "frame", m_currentFrame);
    m_hasPose = hasPose;
}

bool CardRecord::PoseFromJson(Json::Value value)
{
    // The parameter is the function's own copy, so it can be replaced by its unwrapped form, and
    // the member pointers below stay valid until the return.
    value = Unwrap(std::move(value));
    if (!value.isObject())
        return false;
    bool found = false;
    if (const Json::Value* position = Present(value, "position"))
    {
        m_user_position = VectorFromJson(*position);
        found = true;
    }
    if (const Json::Value* rotation = Present(value, "rotation"))
    {
        m_user_rotation = QuatFromJson(*rotation);
        found = true;
    }
    return found;
}

void CardRecord::ScenePoseFromJson(Json::Value value)
{
    value = Unwrap(std::move(value));
    if (!value.isObject())
        return;
    // Each part is replaced on its own: a scene pose with only a scale leaves position and
    // rotation alone. m_hasPose is not touched here.
    if (const Json::Value* position = Present(value, "position"))
        m_scene_position = VectorFromJson(*position);
    if (const Json::Value* rotation = Present(value, "rotation"))
        m_scene_rotation = QuatFromJson(*rotation);
    if (const Json::Value* scale = Present(value, "scale"))
        m_scene_scale = VectorFromJson(*scale);
}

namespace SB
{

void Serialise(FileHandle file, const CardRecord& card)
{
    // Reordering or inserting a field would make stored cards unreadable. A default record adds up
    // as 68 bytes of placement, 28 for seven empty texts, 4 for the frame and 1 for the flag: 101.
    Serialise(file, card.m_user_position);
    WriteQuat(file, card.m_user_rotation);
    Serialise(file, card.m_scene_position);
    WriteQuat(file, card.m_scene_rotation);
    Serialise(file, card.m_scene_scale);
    Serialise(file, card.m_title);
    Serialise(file, card.m_description);
    Serialise(file, card.m_projectName);
    Serialise(file, card.m_shaderSettings);
    Serialise(file, card.m_imageFilename);
    Serialise(file, card.m_imageDataFull);
    Serialise(file, card.m_imageDataThumbnail);
    Serialise(file, card.m_currentFrame);
    Serialise(file, card.m_hasPose);
    if (!card.m_hasPose)
        return;
    // The whole tail is written even when m_has_2 is false: 1 byte for the flag, 40 for the
    // placement and 8 for two empty texts, 49 in all.
    Serialise(file, card.m_has_2);
    Serialise(file, card.m_position_2);
    WriteQuat(file, card.m_rotation_2);
    Serialise(file, card.m_scale_2);
    Serialise(file, card.m_shaderSettings_2);
    Serialise(file, card.m_projectName_2);
}

void Deserialise(FileHandle file, CardRecord& card)
{
    Deserialise(file, card.m_user_position);
    ReadQuat(file, card.m_user_rotation);
    Deserialise(file, card.m_scene_position);
    ReadQuat(file, card.m_scene_rotation);
    Deserialise(file, card.m_scene_scale);
    Deserialise(file, card.m_title);
    Deserialise(file, card.m_description);
    Deserialise(file, card.m_projectName);
    Deserialise(file, card.m_shaderSettings);
    Deserialise(file, card.m_imageFilename);
    Deserialise(file, card.m_imageDataFull);
    Deserialise(file, card.m_imageDataThumbnail);
    Deserialise(file, card.m_currentFrame);
    Deserialise(file, card.m_hasPose);
    // The optional tail: its absence is no error.
    uint8_t has2 = 0;
    uint64_t read = 0;
    // Read directly because the end of the file is normal here: a card without a pose stops before
    // this byte. The reader does not consult m_hasPose, so a card must be the last thing in its
    // file; a following byte would be taken for the flag.
    if (!file.Read(&has2, 1, &read) || read != 1 || has2 == 0)
        return;
    // Set but never cleared here, which is why the record passed in must be a default one.
    card.m_has_2 = true;
    Deserialise(file, card.m_position_2);
    ReadQuat(file, card.m_rotation_2);
    Deserialise(file, card.m_scale_2);
    Deserialise(file, card.m_shaderSettings_2);
    Deserialise(file, card.m_projectName_2);
}

} // namespace SB
