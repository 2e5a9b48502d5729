// lumivox-packresources: packs folder trees into a zip archive with the engine's own
// ZipWriter, as the engine's resource archive "data.sb" (and test archives) are made. Every
// folder is added before what it contains; entries go in byte order of their paths, so the
// same input always gives the same archive. Hidden files and folders (names starting with
// ".") are left out.
//
// usage: lumivox-packresources [--method 0|8|30] [--key TEXT] [--scramble] [--exclude NAME]...
//                              [--add ARCHIVE_NAME=FILE]... OUTPUT FOLDER [FOLDER ...]
//
// The archive is written next to OUTPUT and renamed over it only once it is complete, so a
// failed run never leaves an archive that looks whole. Exit status 0 on success, 1 on any
// failure, 2 on bad usage.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/zipwriter.h"

namespace fs = std::filesystem;

namespace
{

struct Options
{
    int method = 8;
    std::string key;
    bool scramble = false;
    std::set<std::string> excluded;
    fs::path output;
    std::vector<fs::path> folders;
    std::map<std::string, fs::path> files; // archive name -> file on disk
};

int Usage(const char* message)
{
    std::fprintf(stderr,
                 "lumivox-packresources: %s\n"
                 "usage: lumivox-packresources [--method 0|8|30] [--key TEXT] [--scramble] [--exclude NAME]...\n"
                 "                             [--add ARCHIVE_NAME=FILE]... OUTPUT FOLDER [FOLDER ...]\n",
                 message);
    return 2;
}

bool IsHidden(const fs::path& relative)
{
    for (const fs::path& part : relative)
        if (part.native().size() > 0 && part.native()[0] == '.' && part != "." && part != "..")
            return true;
    return false;
}

// Adds name and every folder above it to folders ("a/b/c.txt" gives "a/" and "a/b/").
void AddParents(const std::string& name, std::set<std::string>& folders)
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        folders.insert(name.substr(0, slash + 1));
}

// Collects the folders and files below each input folder. False on a clash or an unreadable
// folder.
bool Collect(Options& options, std::set<std::string>& folders)
{
    for (const fs::path& root : options.folders)
    {
        std::error_code error;
        fs::recursive_directory_iterator walk(root, error);
        if (error)
        {
            std::fprintf(stderr, "lumivox-packresources: cannot read %s: %s\n", root.c_str(), error.message().c_str());
            return false;
        }
        for (const fs::directory_entry& item : walk)
        {
            const fs::path relative = item.path().lexically_relative(root);
            if (IsHidden(relative) || options.excluded.count(relative.filename().string()))
                continue;
            const std::string name = relative.generic_string();
            if (item.is_directory())
            {
                folders.insert(name + "/");
                continue;
            }
            if (!options.files.emplace(name, item.path()).second)
            {
                std::fprintf(stderr, "lumivox-packresources: %s is given twice\n", name.c_str());
                return false;
            }
        }
    }
    for (const auto& [name, path] : options.files)
        AddParents(name, folders);
    return true;
}

bool Pack(const Options& options, const std::set<std::string>& folders, const fs::path& target)
{
    SB::FileHandle archive(new SB::DiskFile(target, SB::IFile::FILE_WRITE), target);
    if (!archive.Valid())
    {
        std::fprintf(stderr, "lumivox-packresources: cannot create %s\n", target.c_str());
        return false;
    }
    ZipWriter writer(archive, options.key.c_str());
    // A set orders "a/" before "a/b/": every folder comes after the one holding it.
    for (const std::string& folder : folders)
        if (!writer.AddDirectory(folder.c_str(), options.scramble))
            return false;
    for (const auto& [name, path] : options.files)
    {
        SB::FileHandle source(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
        if (!source.Valid())
        {
            std::fprintf(stderr, "lumivox-packresources: cannot open %s\n", path.c_str());
            return false;
        }
        if (!writer.AddFile(name, source, options.method, options.scramble))
            return false;
    }
    return writer.Finish();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--method" && hasValue)
        {
            const std::string value = argv[++i];
            if (value != "0" && value != "8" && value != "30")
                return Usage("the method is 0, 8 or 30");
            options.method = std::stoi(value);
        }
        else if (argument == "--key" && hasValue)
            options.key = argv[++i];
        else if (argument == "--scramble")
            options.scramble = true;
        else if (argument == "--exclude" && hasValue)
            options.excluded.insert(argv[++i]);
        else if (argument == "--add" && hasValue)
        {
            const std::string value = argv[++i];
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                return Usage("--add takes ARCHIVE_NAME=FILE");
            options.files[value.substr(0, equals)] = value.substr(equals + 1);
        }
        else if (argument.rfind("--", 0) == 0)
            return Usage(("unknown or incomplete option " + argument).c_str());
        else
            positional.push_back(argument);
    }
    if (positional.size() < 2)
        return Usage("an output and at least one folder are needed");
    options.output = positional[0];
    options.folders.assign(positional.begin() + 1, positional.end());

    std::set<std::string> folders;
    if (!Collect(options, folders))
        return 1;

    const fs::path partial = options.output.string() + ".partial";
    std::error_code error;
    if (!Pack(options, folders, partial))
    {
        std::fprintf(stderr, "lumivox-packresources: writing %s failed\n", options.output.c_str());
        fs::remove(partial, error);
        return 1;
    }
    fs::rename(partial, options.output, error);
    if (error)
    {
        std::fprintf(stderr, "lumivox-packresources: cannot rename %s: %s\n", partial.c_str(), error.message().c_str());
        fs::remove(partial, error);
        return 1;
    }
    return 0;
}
