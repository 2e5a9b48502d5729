#pragma once

// What the reader's sources share: the failure record and the walk of a record's properties.

#include "foundation/fbxreader/fbxreader.h"

namespace FBXR
{

// Records why a parse stopped; the false to return.
inline bool Fail(const char* reason)
{
    LastError = reason;
    return false;
}

inline const Property* FirstProperty(const Record* record)
{
    return record != nullptr ? record->firstProperty : nullptr;
}

} // namespace FBXR
