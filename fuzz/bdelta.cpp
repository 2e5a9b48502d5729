// Binary deltas of the world state as a peer receives them, applied to a fixed old state.
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "multiplayer/bdelta.h"

int FuzzBinaryDelta(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // The seeds' deltas were computed against this text.
    static const std::string old = []
    {
        std::string text(3000, '\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + (i * 7 + i / 13) % 8);
        return text;
    }();
    uint8_t* out = nullptr;
    uint64_t outSize = 0;
    const int code =
        ApplyBinaryDelta(reinterpret_cast<const uint8_t*>(old.data()), old.size(), data, size, &out, &outSize);
    FUZZ_REQUIRE((code == 0) == (out != nullptr));
    std::free(out);
    return 0;
}
