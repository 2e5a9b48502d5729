// Project archives (zip, with the engine's scrambled and LZ4 entries), through the archive
// reader every project and resource archive is opened with.
#include <string>

#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"

int FuzzZip(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // The seeds' scrambled entries use this key.
    SB::ZipReader reader(SB::FileHandle(new MemoryFileNoCopy(data, size), "fuzz.zip"), "fuzz key");
    if (!reader.IsValid())
        return 0;
    for (int id = -1; id <= reader.GetEntryCount(); ++id)
    {
        SB::FileHandle entry = reader.OpenFileById(id);
        if (entry.Valid())
            entry.ReadWholeFile();
    }
    reader.FileExists("folder/stored.txt");
    reader.OpenFile("hidden/scrambled.bin");
    reader.GetDirectory("hidden");
    return 0;
}
