#pragma once
// AboutJSONParser reads "licenses.json" from the resources into the list of libraries the
// program is built from, each with its licence text and web site, for the front end's About
// box. The application owns one and fills it during its initialisation.
//
// The file: an object with "version" and "revisionDate" (strings) and "LumivoxLibs", an
// array of objects with the string members "name", "license" and "website"; a missing member
// reads as the empty string. A missing or unparsable file leaves the list empty and logs one
// warning with its location line.
//
// Thread safety: none; one thread at a time (the engine thread fills it, the front end reads
// it between frames).

#include <string>
#include <vector>

class AboutJSONParser
{
public:
    struct AboutLicenseEntry
    {
        std::string name;
        std::string license;
        std::string website;
    };
    using AboutLicenseList = std::vector<AboutLicenseEntry>;

    // Empties the list, then reads "licenses.json" from the resources.
    void ParseAboutInfo();
    // A copy of the list, in the file's order.
    AboutLicenseList GetLicenseList() const { return m_list; }
    // The first entry whose name equals name exactly, or an entry of empty strings.
    AboutLicenseEntry GetLicenseEntry(const std::string& name) const;

private:
    // The parsed head of the file; built while reading and discarded afterwards.
    struct LicenseJson
    {
        std::string version;
        std::string revisionDate;
        AboutLicenseList LumivoxLibs;
        bool isValid = false;
    };

    AboutLicenseList m_list;
};
