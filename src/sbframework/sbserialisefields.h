#pragma once
// Field-by-field encoding of plain records: a record's SB::Serialise and SB::Deserialise
// overloads name its stored fields once each, in order, through these two calls, and every
// field is written or read by its own overload (found in SB at the point of use).
//
// Thread safety: as sbserialise.h.

#include "sbframework/sbserialise.h"

namespace SB
{

template <typename... Fields> void SerialiseFields(FileHandle file, const Fields&... fields)
{
    (Serialise(file, fields), ...);
}

// A value too short for the record is reported ("IO Error"); fields not read keep their values.
template <typename... Fields> void DeserialiseFields(FileHandle file, Fields&... fields)
{
    (Deserialise(file, fields), ...);
}

} // namespace SB
