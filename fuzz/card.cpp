// Picture cards in their stored binary form, through the reader the card library uses.
#include <json/value.h>

#include "datalibraries/cardrecord.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/memoryfile.h"

int FuzzCard(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    CardRecord card;
    SB::Deserialise(SB::FileHandle(new MemoryFileNoCopy(data, size), "fuzz.card"), card);
    card.ToJson();
    return 0;
}
