// Cards in their JSON form: the text parsed, the record filled from it and written back; and
// the text itself as the pose texts of an imported older library.
#include <memory>
#include <string>

#include <json/json.h>

#include "datalibraries/cardrecord.h"
#include "datalibraries/libraryjson.h"
#include "fuzzsupport.h"

int FuzzCardJson(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    Json::Value value;
    const char* text = reinterpret_cast<const char*>(data);
    {
        CardRecord imported;
        imported.PoseFromJson(Json::Value(std::string(text, size)));
        imported.ScenePoseFromJson(Json::Value(std::string(text, size)));
    }
    // As the library reads its JSON file.
    std::string errors;
    if (!LibraryJson::Parse(std::string(text, size), value, errors))
        return 0;
    CardRecord card;
    card.FromJson(value);
    card.ToJson();
    CardRecord posed;
    posed.PoseFromJson(value);
    posed.ScenePoseFromJson(value);
    return 0;
}
