/*
 * Builds one process-wide table of state item processors from the catalogue, together with the
 * hash that stands for that catalogue. A registry object constructed while the module loads fills
 * the table; the static functions reach it through a check that builds it if it is still empty. An
 * item then passes through ProcessState: its id selects a processor, which reads the value into
 * either the caller's state or the shared scratch state.
 */
#include "statesync/stateprocessorregister.h"

#include <map>
#include <memory>

#include "misc/sha256.h"
#include "sbframework/sbassert.h"
#include "statesync/stateprocessors.h"
#include "statesync/worldstate.h"

namespace
{

// The registry's statics, built on first use so that no order of static initialisation can
// reach them unbuilt.
struct RegistryStatics
{
    std::map<uint32_t, std::unique_ptr<IStateProcessor>> processors;
    std::string hashInput;
    std::string hash;
    StateSync::WorldState scratch;
};

RegistryStatics& Statics()
{
    static RegistryStatics statics;
    return statics;
}

void Build(RegistryStatics& statics)
{
    statics.hashInput.clear();
    for (StateSync::CatalogueEntry& entry : StateSync::CreateCatalogue())
    {
        // Replacing a processor frees the one it replaces.
        statics.processors[entry.id] = std::move(entry.processor);
        // Joined inside this loop because the map sorts by id and would lose the catalogue order,
        // in which OpenedProject (500) comes before Cutplanes (203).
        statics.hashInput += entry.name;
    }
    statics.hashInput += "11";
    statics.hash = sha256(statics.hashInput);
    statics.scratch.Reset();
}

RegistryStatics& BuiltStatics()
{
    RegistryStatics& statics = Statics();
    if (statics.processors.empty())
        Build(statics);
    return statics;
}

// The registry every process has once its module is loaded.
const StateProcessorRegister gModuleRegister;

} // namespace

StateProcessorRegister::StateProcessorRegister()
{
    Build(Statics());
}

bool StateProcessorRegister::ProcessState(StateSync::WorldState* state, SB::FileHandle item, bool redirect)
{
    uint32_t id = 0;
    if (!item.ReadUInt(id))
        return false; // the end of the stream: no item
    const auto& processors = BuiltStatics().processors;
    const auto it = processors.find(id);
    LVASSERT(it != processors.end(), "Unknown state processor type");
    if (it == processors.end())
        return false;
    const IStateProcessor& processor = *it->second;
    if (redirect && processor.IsGlobalState())
    {
        // The value is still read, so the stream ends up at the next item. state is not used on
        // this path and may be null.
        processor.UpdateState(&BuiltStatics().scratch, item);
        return true;
    }
    if (state == nullptr)
        return false;
    processor.UpdateState(state, item);
    state->SetChanged(true);
    return true;
}

bool StateProcessorRegister::IsRegistered(uint32_t type)
{
    return BuiltStatics().processors.count(type) != 0;
}

std::string StateProcessorRegister::GetProcessorHash()
{
    return BuiltStatics().hash;
}

std::string StateProcessorRegister::GetHashInput()
{
    return BuiltStatics().hashInput;
}

StateSync::WorldState& StateProcessorRegister::GetScratchState()
{
    return BuiltStatics().scratch;
}
