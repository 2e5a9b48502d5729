#pragma once
// The catalogue of state items: for each of the 92 item types, in registration order (which
// the processor hash depends on), its id, type name and a new processor of its family.
// Families: state-block field, project transformation, cut planes, slot-indexed block array,
// bit field, whole section, slot-indexed section list, append to a section list, per-mesh
// transformation, voice audio, supplemental image. docs/world-state.md lists every item.
//
// Thread safety: stateless; processors may run on any thread (one world state per thread).

#include <cstdint>
#include <memory>
#include <vector>

#include "statesync/istateprocessor.h"

namespace StateSync
{

struct CatalogueEntry
{
    uint32_t id;
    const char* name;
    std::unique_ptr<IStateProcessor> processor;
};

// A fresh processor for every type, in catalogue order.
std::vector<CatalogueEntry> CreateCatalogue();

} // namespace StateSync
