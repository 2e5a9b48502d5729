#pragma once
// ProjectIO::DBIterator walks the keys of a project's metadata store that begin with one
// prefix, in byte order, over the state of the store when the walk was created. The usual
// walk: construct; while IsValid: skip the entry when IsValueEmpty, otherwise read GetKey and
// deserialise the value from GetValueAsFile; Next.
//
// Copies share one LevelDB iterator (and its position). A walk keeps the store's files open
// until its last copy goes, even when the accessor closes the store meanwhile; callers still
// end their walks before packing the store into the project's archive.
//
// Thread safety: one walk (and its copies) belongs to one thread at a time; separate walks
// may run on separate threads.

#include <memory>
#include <string>

#include "sbframework/sbfilesystem/filehandle.h"

namespace leveldb
{
class Iterator;
}

namespace ProjectIO
{

class DBAccessor;

class DBIterator
{
public:
    // Starts a walk of the accessor's store at the first key not below the prefix. The
    // accessor copy is not kept. On a closed store the walk is empty.
    DBIterator(DBAccessor accessor, const std::string& prefix);

    // The walk stands on a key that begins with the prefix.
    bool IsValid() const;
    // REQUIRES: IsValid().
    void Next();
    // A copy of the current key. REQUIRES: IsValid().
    std::string GetKey() const;
    // The current value has length zero (no record). REQUIRES: IsValid().
    bool IsValueEmpty() const;
    // A read-only in-memory file over the current value's bytes, with an empty path. The bytes
    // are not copied and stay valid until the walk moves. REQUIRES: IsValid().
    SB::FileHandle GetValueAsFile() const;

private:
    // Null on a closed store. Its deleter holds a share of the store, so the store outlives
    // the iterator whichever copy goes last.
    std::shared_ptr<leveldb::Iterator> m_iterator;
    std::string m_prefix;
};

} // namespace ProjectIO
