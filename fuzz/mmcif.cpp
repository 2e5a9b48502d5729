// mmCIF structures, through the reader the molecule import uses.
#include <string>

#include "foundation/molecules/mmcifreader.h"
#include "fuzzsupport.h"

int FuzzMmcif(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // The text ends at a NUL, as a mapped file ends at the reader's.
    const std::string text(reinterpret_cast<const char*>(data), size);
    MMCIFReader reader;
    reader.ParseText(text.c_str(), int64_t(text.size()), "fuzz.cif");
    return 0;
}
