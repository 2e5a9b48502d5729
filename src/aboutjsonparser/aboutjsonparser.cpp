/*
 * Loads the licence list from a JSON resource and answers lookups by library name. ParseAboutInfo
 * rebuilds m_list from scratch, and GetLicenseEntry searches it, so a lookup made before the first
 * parse or after a failed one finds nothing. Reading is tolerant: a wrongly typed member becomes
 * an empty string and a list element that is not an object is skipped.
 */
#include "aboutjsonparser/aboutjsonparser.h"

#include <memory>

#include <json/json.h>

#include "misc/jsontext.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{
constexpr const char* LICENSES_FILE = "licenses.json";
}

void AboutJSONParser::ParseAboutInfo()
{
    // Cleared before anything can fail, so an early return leaves an empty list rather than the
    // previous one.
    m_list.clear();
    Print(LOG_INFO, "Reading Licenses JSON file: %s", LICENSES_FILE);
    SB::FileHandle file = SB::FileSystem::OpenFile(LICENSES_FILE, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        Print(LOG_WARNING, "Missing About JSON file: %s", LICENSES_FILE);
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return;
    }
    const std::string text = file.ReadWholeFile();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    std::string errors;
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors))
    {
        Print(LOG_WARNING, "Failed to parse licenses.json: %s", errors.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return;
    }
    // A document of another shape (an array, a number) holds no list rather than throwing.
    if (!root.isObject())
        return;
    // Taking the object by const reference matters: the const operator[] yields a null value for a
    // missing key instead of adding it. A number is not converted either, so "version": 3 reads as
    // "".
    auto text_of = [](const Json::Value& object, const char* key)
    {
        const Json::Value& value = object[key];
        return value.isString() ? value.asString() : std::string();
    };
    LicenseJson head;
    head.version = text_of(root, "version");
    head.revisionDate = text_of(root, "revisionDate");
    // A missing member comes back as null, which is not an array, so the loop is skipped.
    const Json::Value& libraries = root["LumivoxLibs"];
    if (libraries.isArray())
    {
        for (const Json::Value& library : libraries)
        {
            if (!library.isObject())
                continue;
            AboutLicenseEntry entry;
            entry.license = text_of(library, "license");
            entry.name = text_of(library, "name");
            entry.website = text_of(library, "website");
            head.LumivoxLibs.push_back(entry);
            m_list.push_back(entry);
        }
    }
    head.isValid = true;
}

AboutJSONParser::AboutLicenseEntry AboutJSONParser::GetLicenseEntry(const std::string& name) const
{
    // A linear search in file order, so of two entries with the same name the earlier one is
    // returned.
    for (const AboutLicenseEntry& entry : m_list)
        if (entry.name == name)
            return entry;
    return AboutLicenseEntry();
}
