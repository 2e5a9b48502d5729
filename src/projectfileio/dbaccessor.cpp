/*
 * Keeps a project's metadata as key and value records in a LevelDB store, reached through the
 * shared state in m_state. SetPath and then Open come before any read or write; on a closed store
 * those fail or give the default. Records of an experiment have keys of the form
 * "experiment::key", while the registry of experiments and the name of the current one lie outside
 * that scheme. Changes to a whole range of keys are gathered in one write batch, so that a reader
 * finds either the old range or the new one.
 */
#include "projectfileio/dbaccessor.h"

#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>

#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessorstate.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"

namespace ProjectIO
{

namespace
{

const char* const RegistryPrefix = "::dirs::";
const char* const CurrentExperimentKey = "currentExp";
const char* const DefaultExperiment = "default";

// Adds a Delete of every key under the prefix to the batch, but for the keys that putAgain
// (when given) names.
void AddRangeDeletion(leveldb::Iterator& it, const std::string& prefix, leveldb::WriteBatch& batch,
                      const DBAccessor::KeyTest& putAgain = nullptr)
{
    // The deletes only go into the batch, so the store does not change under the iterator. A key
    // that putAgain names gets no delete and keeps its old value unless the caller puts a new one.
    for (it.Seek(prefix); it.Valid() && KeyHasPrefix(it.key(), prefix); it.Next())
        if (!putAgain || !putAgain(std::string_view(it.key().data(), it.key().size())))
            batch.Delete(it.key());
}

// Adds the deletes and then what fill puts to the batch and writes it: all of it lands or none.
bool WriteBatchWith(leveldb::DB& db, leveldb::WriteBatch& batch, const std::vector<std::string>& deletes,
                    const std::function<void(const DBAccessor::RawPut& put)>& fill)
{
    // A batch is applied in order, so a key that is both deleted and put ends up stored with the
    // put value.
    for (const std::string& key : deletes)
        batch.Delete(key);
    // The batch copies key and value at once, so the views that fill passes need to live only for
    // the call.
    fill([&batch](std::string_view key, std::string_view value)
         { batch.Put(leveldb::Slice(key.data(), key.size()), leveldb::Slice(value.data(), value.size())); });
    return db.Write(leveldb::WriteOptions(), &batch).ok();
}

// A fill that puts each (full key, bytes) pair of the list.
std::function<void(const DBAccessor::RawPut& put)> PutEach(const std::vector<std::pair<std::string, std::string>>& puts)
{
    // The list is captured by reference: the returned function must not outlive it. The callers
    // here use it up within the same call.
    return [&puts](const DBAccessor::RawPut& put)
    {
        for (const auto& [key, value] : puts)
            put(key, value);
    };
}

} // namespace

DBAccessor::DBAccessor() : m_state(std::make_shared<DBAccessorState>()) {}

void DBAccessor::SetPath(const std::filesystem::path& folder)
{
    m_state->folder = folder;
}

std::filesystem::path DBAccessor::GetPath() const
{
    return m_state->folder;
}

bool DBAccessor::IsOpen() const
{
    return m_state->db != nullptr;
}

bool DBAccessor::Open(const leveldb::Options& options, std::string& error)
{
    // A second open would replace the state's store while others may be using it; call Close
    // first.
    if (m_state->db)
    {
        error = "The metadata store in " + m_state->folder.string() + " is open already.";
        return false;
    }
    m_state->options = options;
    if (m_state->options.create_if_missing && m_state->folder.has_parent_path())
    {
        // LevelDB creates the store's own folder but not the folders above it.
        std::error_code ignored;
        // The error can be ignored because a missing parent folder makes the open below fail, and
        // that failure is reported.
        std::filesystem::create_directories(m_state->folder.parent_path(), ignored);
    }
    leveldb::DB* db = nullptr;
    const leveldb::Status status =
        leveldb::DB::Open(m_state->options, SB::FileSystem::GetNativePathString(m_state->folder), &db);
    if (!status.ok())
    {
        error = status.ToString();
        delete db;
        return false;
    }
    m_state->db.reset(db);
    return true;
}

// Does nothing on a closed store, so it may be called twice. LevelDB needs every iterator gone
// before its store is deleted, so a callback of VisitPrefix or VisitPrefixBytes must not call
// this.
void DBAccessor::Close()
{
    // A close waits for a table being written from the records in memory, but then drops
    // that table and keeps the records in the log, which the next open reads and writes into
    // a table again: a large record was packed twice and written three times. Writing the
    // records out before closing keeps the table. The range names no stored key (the keys
    // are text), so that nothing beyond the records in memory is compacted.
    if (m_state->db)
    {
        const leveldb::Slice beyondEveryKey("\xff\xff\xff\xff");
        m_state->db->CompactRange(&beyondEveryKey, &beyondEveryKey);
    }
    m_state->db.reset();
}

bool DBAccessor::PutRaw(const std::string& key, std::string_view value)
{
    if (!m_state->db)
        return false;
    return m_state->db->Put(leveldb::WriteOptions(), key, leveldb::Slice(value.data(), value.size())).ok();
}

bool DBAccessor::GetRaw(const std::string& key, std::string& value) const
{
    if (!m_state->db)
        return false;
    // Read into a local string first, so that the caller's value is unchanged when the key is
    // missing or the read fails.
    std::string found;
    if (!m_state->db->Get(leveldb::ReadOptions(), key, &found).ok())
        return false;
    value.swap(found);
    return true;
}

// LevelDB reports success for a key that is not there, so true means that the key is absent now,
// not that it existed.
bool DBAccessor::DeleteRaw(const std::string& key)
{
    if (!m_state->db)
        return false;
    return m_state->db->Delete(leveldb::WriteOptions(), key).ok();
}

// True as well when no key has the prefix: the batch is then empty. The key range is taken as
// given, without the experiment's name; DeletePrefix adds that.
bool DBAccessor::DeleteRawPrefix(const std::string& prefix)
{
    if (!m_state->db)
        return false;
    leveldb::WriteBatch batch;
    {
        std::unique_ptr<leveldb::Iterator> it(m_state->db->NewIterator(leveldb::ReadOptions()));
        AddRangeDeletion(*it, prefix, batch);
    }
    return m_state->db->Write(leveldb::WriteOptions(), &batch).ok();
}

bool DBAccessor::CopyRawPrefix(const std::string& from, const std::string& to)
{
    if (!m_state->db)
        return false;
    // Equal prefixes need no copy, and the next test would refuse them.
    if (from == to)
        return true;
    // True when the source prefix begins with the target prefix. Copying "a::b::" to "a::" would
    // delete the source keys with the target range. An empty target prefix covers the whole store
    // and is refused too.
    if (from.compare(0, to.size(), to) == 0)
    {
        Print(LOG_WARNING, "Refused to copy the keys under \"%s\" to \"%s\": the target range holds the source.",
              from.c_str(), to.c_str());
        return false;
    }
    // One iterator reads one implicit snapshot: the target range is cleared and the copies
    // are made in the same batch, so a target inside the source is read as it was before.
    leveldb::WriteBatch batch;
    {
        std::unique_ptr<leveldb::Iterator> it(m_state->db->NewIterator(leveldb::ReadOptions()));
        AddRangeDeletion(*it, to, batch);
        std::string newKey;
        // Copying "a::" to "a::b::" puts "a::x" at "a::b::x" and the old "a::b::x" at
        // "a::b::b::x". The deletes are already in the batch ahead of these puts, so they cannot
        // remove a fresh copy.
        for (it->Seek(from); it->Valid() && KeyHasPrefix(it->key(), from); it->Next())
        {
            const leveldb::Slice key = it->key();
            newKey.assign(to);
            newKey.append(key.data() + from.size(), key.size() - from.size());
            batch.Put(newKey, it->value());
        }
        // The loop ends in the same way at the last key and at a read error. Without this test a
        // partial copy would replace the whole target range.
        if (!it->status().ok())
            return false;
    }
    return m_state->db->Write(leveldb::WriteOptions(), &batch).ok();
}

// Makes this store's range "experiment::prefix" equal to the source's, with the same full keys.
// When the source has no such keys the range here ends up empty and the result is still true. The
// experiment is the one passed in, not the one selected in either store.
bool DBAccessor::CopyPrefixFrom(const std::string& prefix, const std::string& experiment, const DBAccessor& source)
{
    if (!m_state->db || !source.m_state->db)
        return false;
    const std::string range = experiment + "::" + prefix;
    leveldb::WriteBatch batch;
    {
        std::unique_ptr<leveldb::Iterator> own(m_state->db->NewIterator(leveldb::ReadOptions()));
        AddRangeDeletion(*own, range, batch);
        std::unique_ptr<leveldb::Iterator> it(source.m_state->db->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(range); it->Valid() && KeyHasPrefix(it->key(), range); it->Next())
            batch.Put(it->key(), it->value());
        if (!it->status().ok())
            return false;
    }
    return m_state->db->Write(leveldb::WriteOptions(), &batch).ok();
}

bool DBAccessor::Delete(const std::string& key)
{
    return DeleteRaw(ScopedKey(key));
}

bool DBAccessor::DeletePrefix(const std::string& prefix)
{
    return DeleteRawPrefix(ScopedKey(prefix));
}

// Here from and to are names of experiments: prefix "view" from "default" to "trial" copies
// "default::view1" to "trial::view1", replacing whatever "trial::view" covered.
bool DBAccessor::CopyPrefix(const std::string& prefix, const std::string& from, const std::string& to)
{
    return CopyRawPrefix(from + "::" + prefix, to + "::" + prefix);
}

// Gives the part after the last colon: "default::view::cam" gives "cam". A key without a colon
// comes back whole, and one that ends in a colon gives an empty string.
std::string NameFromKey(const std::string& key)
{
    const size_t colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

std::string DBAccessor::GetExperiment() const
{
    return m_state->experiment;
}

// Uses the experiment selected in memory, so the same key names another record after SetDirectory.
// The 2 in the reserved size is for the "::".
std::string DBAccessor::ScopedKey(const std::string& key) const
{
    std::string scoped;
    scoped.reserve(m_state->experiment.size() + 2 + key.size());
    scoped.append(m_state->experiment).append("::").append(key);
    return scoped;
}

bool DBAccessor::AddDirectory(const std::string& name)
{
    if (name.empty())
    {
        Print(LOG_WARNING, "An experiment needs a name.");
        return false;
    }
    // The name is stored as the value too, so that GetDirectories can list the names without
    // taking keys apart. Adding a name again writes the same record.
    return SetValue(RegistryPrefix + name, name);
}

bool DBAccessor::HasDirectory(const std::string& name) const
{
    std::string value;
    return GetRaw(RegistryPrefix + name, value);
}

// Accepts only a name that AddDirectory has registered. It changes the experiment that ScopedKey
// uses and also records the name in the store, where GetCurrentExperiment finds it in a later
// session.
bool DBAccessor::SetDirectory(const std::string& name)
{
    if (!HasDirectory(name))
        return false;
    m_state->experiment = name;
    return SetValue(CurrentExperimentKey, name);
}

bool DBAccessor::DeleteDirectory(const std::string& name)
{
    if (!m_state->db)
        return false;
    // An empty name would make the range below "::", which holds the registry of all experiments
    // under "::dirs::".
    if (name.empty())
    {
        Print(LOG_WARNING, "An experiment needs a name.");
        return false;
    }
    m_state->db->Delete(leveldb::WriteOptions(), RegistryPrefix + name);
    // The "::" ends the name, so that deleting "trial" leaves the records of "trial2" alone.
    return DeleteRawPrefix(name + "::");
}

std::vector<std::string> DBAccessor::GetDirectories() const
{
    std::vector<std::pair<std::string, std::string>> entries;
    GetStringsWithPrefix(RegistryPrefix, entries);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries)
        names.push_back(std::move(entry.second));
    return names;
}

// Reads the recorded name, which can differ from GetExperiment: Open does not load it into the
// state, so a caller who wants to go on with it passes it to SetDirectory.
std::string DBAccessor::GetCurrentExperiment() const
{
    return GetValue<std::string>(CurrentExperimentKey, DefaultExperiment);
}

bool DBAccessor::GetStringsWithPrefix(const std::string& prefix,
                                      std::vector<std::pair<std::string, std::string>>& values) const
{
    return GetValuesWithPrefix<std::string>(prefix, values);
}

void DBAccessor::VisitPrefix(const std::string& prefix,
                             const std::function<void(const std::string& key, SB::FileHandle value)>& visit) const
{
    if (!m_state->db)
        return;
    std::unique_ptr<leveldb::Iterator> it(m_state->db->NewIterator(leveldb::ReadOptions()));
    std::string key;
    for (it->Seek(prefix); it->Valid() && KeyHasPrefix(it->key(), prefix); it->Next())
    {
        // The slice points into the iterator's memory and is good only until Next, so visit must
        // not keep the file handle. Writes that visit makes to the store do not show up in this
        // walk, which reads the snapshot taken when the iterator was made.
        const leveldb::Slice value = it->value();
        if (value.empty())
            continue;
        key.assign(it->key().data(), it->key().size());
        visit(key, SB::FileHandle(new MemoryFileNoCopy(value.data(), value.size()), std::filesystem::path()));
    }
}

// Like VisitPrefix, but hands out plain views and builds no key string or file. Both views end
// with the call; a visitor that keeps them must copy the bytes. Empty values are skipped here too.
void DBAccessor::VisitPrefixBytes(const std::string& prefix,
                                  const std::function<void(std::string_view key, std::string_view value)>& visit) const
{
    if (!m_state->db)
        return;
    std::unique_ptr<leveldb::Iterator> it(m_state->db->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && KeyHasPrefix(it->key(), prefix); it->Next())
    {
        const leveldb::Slice value = it->value();
        if (!value.empty())
            visit(std::string_view(it->key().data(), it->key().size()), std::string_view(value.data(), value.size()));
    }
}

SB::FileHandle DBAccessor::NewValueFile()
{
    return SB::FileHandle(new MemoryFileAppenable(), std::filesystem::path());
}

// The file receives only the string's pointer and length, so the string must stay alive and
// unchanged while the handle is in use.
SB::FileHandle DBAccessor::ViewValue(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileNoCopy(bytes.data(), bytes.size()), std::filesystem::path());
}

std::string DBAccessor::FileBytes(SB::FileHandle file)
{
    const auto* bytes = static_cast<const char*>(file.GetPointerConst());
    // A file without a buffer gives a null pointer, which std::string must not be built from; it
    // becomes an empty string.
    return std::string(bytes ? bytes : "", bytes ? file.GetSize() : 0);
}

bool DBAccessor::PutFile(const std::string& key, SB::FileHandle file)
{
    if (!m_state->db)
        return false;
    // The value file's own bytes go to the store: a large record is not copied once more.
    const auto* bytes = static_cast<const char*>(file.GetPointerConst());
    // A file without a buffer is stored as an empty value, which the visiting functions then pass
    // over. The key is used as given, with no experiment added.
    const leveldb::Slice value(bytes ? bytes : "", bytes ? size_t(file.GetSize()) : 0);
    return m_state->db->Put(leveldb::WriteOptions(), key, value).ok();
}

void DBAccessor::ReportShortValue(const std::string& key, size_t size)
{
    Print(LOG_WARNING, "Skipped the stored value of \"%s\": its %zu bytes do not hold a whole record.", key.c_str(),
          size);
}

// A missing record and one shorter than four bytes both give the default; bytes beyond the fourth
// are ignored.
int32_t DBAccessor::GetCounter(const std::string& entry, int32_t defaultValue) const
{
    std::string bytes;
    if (!GetRaw(ScopedKey(entry), bytes) || bytes.size() < 4)
        return defaultValue;
    // Lowest byte first, whatever the machine's byte order: 2C 01 00 00 gives 44 + 256 = 300. The
    // cast to uint8_t keeps a byte of 80 or above from being sign-extended over the higher bytes.
    return int32_t(uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 | uint32_t(uint8_t(bytes[2])) << 16 |
                   uint32_t(uint8_t(bytes[3])) << 24);
}

bool DBAccessor::SetCounter(const std::string& entry, int32_t value)
{
    // Shifting the unsigned bits gives negative values a defined form: -1 is stored as four FF
    // bytes, and GetCounter turns them back into -1.
    const uint32_t bits = uint32_t(value);
    const char bytes[4] = {char(bits & 0xFF), char((bits >> 8) & 0xFF), char((bits >> 16) & 0xFF),
                           char((bits >> 24) & 0xFF)};
    return PutRaw(ScopedKey(entry), std::string(bytes, 4));
}

bool DBAccessor::ReplaceRawPrefix(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& puts,
                                  const std::vector<std::string>& deletes)
{
    return ReplaceRawPrefix(prefix, deletes, PutEach(puts));
}

// Deletes the range, then the listed keys, then writes what fill puts, all in one batch. Since
// puts come last, fill may write keys inside the range or in the list. A key that putAgain accepts
// but fill does not put keeps its old value, so the two must agree.
bool DBAccessor::ReplaceRawPrefix(const std::string& prefix, const std::vector<std::string>& deletes,
                                  const std::function<void(const RawPut& put)>& fill, const KeyTest& putAgain)
{
    if (!m_state->db)
        return false;
    leveldb::WriteBatch batch;
    {
        std::unique_ptr<leveldb::Iterator> it(m_state->db->NewIterator(leveldb::ReadOptions()));
        AddRangeDeletion(*it, prefix, batch, putAgain);
    }
    return WriteBatchWith(*m_state->db, batch, deletes, fill);
}

// For records that must change together but share no prefix: no range is cleared, and only the
// listed keys are touched. Keys are full keys.
bool DBAccessor::WriteTogether(const std::vector<std::pair<std::string, std::string>>& puts,
                               const std::vector<std::string>& deletes)
{
    if (!m_state->db)
        return false;
    leveldb::WriteBatch batch;
    return WriteBatchWith(*m_state->db, batch, deletes, PutEach(puts));
}

// Looks in the selected experiment and gives an empty string when nothing is stored.
// GetColorPointList and the raster functions below use the key as given, so their callers add the
// experiment themselves where it is wanted.
std::string DBAccessor::GetPrefixedString(const std::string& name) const
{
    return GetValue<std::string>(ScopedKey(name), std::string());
}

std::vector<std::pair<float, glm::vec3>> DBAccessor::GetColorPointList(
    const std::string& key, const std::vector<std::pair<float, glm::vec3>>& defaultList) const
{
    return GetValue(key, defaultList);
}

Raster DBAccessor::GetRaster(const std::string& key, const Raster& defaultRaster) const
{
    return GetValue<Raster>(key, defaultRaster);
}

bool DBAccessor::SetRaster(const std::string& key, const Raster& raster)
{
    return SetValue(key, raster);
}

} // namespace ProjectIO
