#pragma once
// The state of an opened project, as its implementation reports it (GetStatus). The values
// are published to the front end and to scripts.
//
// Thread safety: a plain enumeration.

#include <cstdint>

namespace ProjectIO
{

enum ProjectStatus : int32_t
{
    PS_INVALID = 0,                                             // nothing valid is open (also after a failed open)
    PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_LUMIVOX = 1, // a file of a newer format version
    PS_CONVERSION_WAS_INTERRUPTED = 2,                          // a blocks file whose index was never written
    PS_CONVERTING = 3,                                          // being filled by a conversion
    PS_CONVERSION_DONE = 4, // conversion finished, index written; blocks are served after reopening
    PS_VALID = 5,           // an opened, complete project
};

} // namespace ProjectIO
