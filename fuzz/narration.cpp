// Narration files (".lvn") and the recorded stream they carry, through the checks and the
// reader the narration library and the player use.
#include <string>

#include "fuzzsupport.h"
#include "narration/narrationfile.h"

int FuzzNarration(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    NarrationFile record;
    if (ReadNarrationFileBytes(bytes, record))
    {
        // An accepted file is read whole: it writes back to exactly its bytes.
        FUZZ_REQUIRE(NarrationFileBytes(record) == bytes);
        CheckNarrationStream(record.narration.recording, record.narration.narrationDurationSeconds);
    }
    // The player checks a stream on its own too (one kept apart from its file).
    CheckNarrationStream(ViewOfBytes(bytes), 60);
    return 0;
}
