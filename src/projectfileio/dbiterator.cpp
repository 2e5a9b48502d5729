/*
 * Finds a key range by seeking to the prefix and ending at the first key without it, which works
 * because byte order keeps keys sharing a prefix side by side.
 */
#include "projectfileio/dbiterator.h"

#include <leveldb/iterator.h>

#include "projectfileio/dbaccessor.h"
#include "projectfileio/dbaccessorstate.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace ProjectIO
{

DBIterator::DBIterator(DBAccessor accessor, const std::string& prefix) : m_prefix(prefix)
{
    std::shared_ptr<leveldb::DB> db = accessor.m_state->db;
    if (!db)
        return;
    // The deleter captures db by value, so the database cannot be destroyed before this iterator.
    m_iterator = std::shared_ptr<leveldb::Iterator>(db->NewIterator(leveldb::ReadOptions()),
                                                    [db](leveldb::Iterator* it) { delete it; });
    m_iterator->Seek(m_prefix);
}

bool DBIterator::IsValid() const
{
    // The null test comes first: a walk over a closed store has no iterator to ask.
    return m_iterator && m_iterator->Valid() && KeyHasPrefix(m_iterator->key(), m_prefix);
}

void DBIterator::Next()
{
    m_iterator->Next();
}

std::string DBIterator::GetKey() const
{
    return m_iterator->key().ToString();
}

bool DBIterator::IsValueEmpty() const
{
    return m_iterator->value().empty();
}

SB::FileHandle DBIterator::GetValueAsFile() const
{
    const leveldb::Slice value = m_iterator->value();
    return SB::FileHandle(new MemoryFileNoCopy(value.data(), value.size()), std::filesystem::path());
}

} // namespace ProjectIO
