// The shared world state's section table in its stored form (as peers and the take store
// hand it over), with every section read as its own type.
#include "fuzzsupport.h"
#include "worldsections.h"

int FuzzWorldState(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    FuzzSupport::WorldState::SectionTable table;
    table.Read(FuzzSupport::Over(data, size));
    FuzzSupport::ReadEverySection(table);
    return 0;
}
