// Streams of world-state items as a peer sends them, applied by the state processors.
#include "fuzzsupport.h"
#include "worldsections.h"

int FuzzStateItems(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    FuzzSupport::WorldState state;
    state.Reset();
    SB::FileHandle items = FuzzSupport::Over(data, size);
    for (int i = 0; i < 200 && StateProcessorRegister::ProcessState(&state, items, i % 2 == 0); ++i)
    {
    }
    FuzzSupport::ReadEverySection(state.GetSections());
    return 0;
}
