// Presentation files, through the reader the presentation library uses.
#include <string>

#include "fuzzsupport.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/memoryfile.h"

int FuzzPresentation(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    PresentationFile record;
    SB::FileHandle file(new MemoryFileNoCopy(data, size), "fuzz.lvp");
    if (record.Read(file))
    {
        // An accepted file is read whole: it writes back to exactly its bytes.
        FUZZ_REQUIRE(record.ToBytes() == std::string(reinterpret_cast<const char*>(data), size));
    }
    return 0;
}
