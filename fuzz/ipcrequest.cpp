// Requests of the IPC channel as the listener hands them on: the framing (command id, text,
// terminating byte) and size checked, the command chosen, and a create request's fields read
// and checked as the command reads them before it touches any file. No command runs: their
// work is the engine's (opening projects, converting series), not the request's parsing.
#include <cmath>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "ipc/ipccommand.h"
#include "ipc/nnglistener.h"
#include "sbframework/sbfilesystem/checkedwrite.h"

int FuzzIpcRequest(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // An engine link without an engine: a command that ran would only finish with a line.
    static const IPCEnginePtr engine = std::make_shared<IPCEngine>();
    std::vector<uint8_t> payload;
    const IPCCommandPtr command = NNGListener::Accept(size == 0 ? nullptr : data, size, engine, payload);
    FUZZ_REQUIRE(command != nullptr);
    if (payload.empty())
    {
        // A refusal is one line and the end.
        FUZZ_REQUIRE(command->HasOutput());
        FUZZ_REQUIRE(command->PopOutput().rfind("ERROR: ", 0) == 0);
        FUZZ_REQUIRE(command->IsDone());
        return 0;
    }
    FUZZ_REQUIRE(size >= 5 && size <= NNGListener::MAX_REQUEST_BYTES && payload.size() == size - 4);
    const std::string text = IPCCommand::PayloadText(payload.data(), payload.size());
    FUZZ_REQUIRE(!IPCCommand::SplitFields(text).empty());
    CreateProjectCommand::Request request;
    if (CreateProjectCommand::ReadRequest(text, request).empty())
        FUZZ_REQUIRE(SB::IsPlainFileName(request.name));
    glm::vec3 voxel(0.0f);
    if (CreateProjectCommand::ReadVoxelSize(request.voxelSize, voxel).empty())
        FUZZ_REQUIRE(voxel.x > 0.0f && voxel.y > 0.0f && voxel.z > 0.0f && std::isfinite(voxel.x) &&
                     std::isfinite(voxel.y) && std::isfinite(voxel.z));
    return 0;
}
