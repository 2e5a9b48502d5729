// The answer of the STEP reader process for one file, as the engine reads it from the reader's
// socket. The STEP file itself is read by the CAD kernel inside that process, where a fault of
// the kernel cannot reach the engine; what the engine parses is this answer (stepanswer.h).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "foundation/meshset/stepanswer.h"
#include "fuzzsupport.h"

int FuzzStepAnswer(const uint8_t* data, size_t size)
{
    using namespace MeshImporters;
    FuzzSupport::Quiet();
    const auto path = FuzzSupport::WriteScratchFile("answer.bin", data, size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_REQUIRE(fd >= 0);
    static const std::atomic<bool> never{false};
    StepAnswer::Pipe pipe{fd, never};
    std::vector<float> positions;
    std::string reason;
    uint32_t emptyFaces = 0;
    const bool read = StepAnswer::Read(pipe, positions, reason, emptyFaces);
    ::close(fd);
    FUZZ_REQUIRE(read == !positions.empty());
    FUZZ_REQUIRE(read || emptyFaces == 0);
    FUZZ_REQUIRE(positions.size() % 9 == 0);
    FUZZ_REQUIRE(positions.size() * sizeof(float) <= size);
    FUZZ_REQUIRE(reason.size() <= StepAnswer::MAX_REASON);
    return 0;
}
