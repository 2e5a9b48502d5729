// Transfer-function presets files, read as the transfer-function menu reads them: the JSON
// text parsed with the menu's settings, then every preset's points.
#include <string>

#include <json/json.h>

#include "fuzzsupport.h"
#include "menustates/transferfunctionmenustate.h"
#include "misc/jsontext.h"

int FuzzTransferFunctionPresets(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value presets;
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data);
    if (!ParseJsonText(builder, text, text + size, presets, &errors))
        return 0;
    for (const std::string& name : TransferFunctionMenuState::PresetNames(presets))
    {
        TransferFunctionMenuState::ColorPoints colors;
        TransferFunctionMenuState::OpacityPoints opacity;
        TransferFunctionMenuState::ReadPreset(presets, name, colors, opacity);
    }
    return 0;
}
