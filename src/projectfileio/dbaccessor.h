#pragma once
// ProjectIO::DBAccessor is the handle through which everything reaches a project's metadata
// store: one LevelDB key/value database kept in a folder of its own (the project's "_meta"
// folder). The project implementations open and close it, the project facade and the
// metadata operations read and write settings through it, and every annotation manager keeps
// its records in it.
//
// Keys are byte strings ordered byte by byte, so a prefix walk returns "x10" before "x2".
// The store is partitioned into experiments: an experiment-scoped key is the experiment's
// name, "::" and the caller's key. The registry of experiments lives under "::dirs::<name>"
// (value: the name) and the experiment selected last under "currentExp". Values are the
// byte image of the framework's binary serialisation (sbserialise.h); an empty value counts
// as no record for the prefix reads. docs/metadata-archive.md describes the keys and how the
// store is packed into the project's archive.
//
// The accessor is a small copyable value sharing one state (store handle, open options,
// current experiment, folder): every copy sees the same store and the same current
// experiment. The store is closed when the last copy goes, if it is still open then.
//
// Thread safety: the accessor takes no lock. LevelDB orders concurrent reads, writes and
// batches itself and allows iterators on any thread, so copies may be used from several
// threads at once. The current experiment is not guarded: callers do not switch it
// (SetDirectory) while another thread composes experiment-scoped keys, and do not open or
// close the store while another thread uses it. Work handed to another thread therefore takes
// its full keys (ScopedKey) where it is asked for and uses the raw operations: the experiment
// may be switched before it runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

class Raster;

namespace leveldb
{
struct Options;
}

namespace ProjectIO
{

struct DBAccessorState;

// The name a record is listed by: the text after the last ':' of its key (the whole key when
// it has none; "" when it ends in ':').
std::string NameFromKey(const std::string& key);

class DBAccessor
{
public:
    // A new state: no store, LevelDB's default options, experiment "default", empty folder.
    DBAccessor();

    // --- Life cycle ---------------------------------------------------------------------------

    void SetPath(const std::filesystem::path& folder);
    std::filesystem::path GetPath() const;
    bool IsOpen() const;
    // Copies the options into the state and opens the store in the folder (GetPath); with
    // create_if_missing the folders above it are created too. On failure (an open store
    // included) the store stays as it was and error receives the reason, LevelDB's status
    // text where LevelDB refused.
    bool Open(const leveldb::Options& options, std::string& error);
    // Closes the store (LevelDB releases its lock file); it may be opened again. A prefix
    // walk still alive keeps the store's files open until it ends. Every record written is
    // in the store's tables before it closes (its log then holds nothing), so that the store
    // packed after it keeps each record once and the next open has no log to read again.
    void Close();

    // --- Raw operations: the key or prefix exactly as passed ---------------------------------
    // Every operation below requires an open store and reports LevelDB's success.

    bool PutRaw(const std::string& key, std::string_view value);
    // False when the key is missing or cannot be read; value is left unchanged then.
    bool GetRaw(const std::string& key, std::string& value) const;
    // Deletes the key (a missing key is no failure).
    bool DeleteRaw(const std::string& key);
    // Deletes every key that begins with the prefix, in one write. An empty prefix deletes
    // every key of the store.
    bool DeleteRawPrefix(const std::string& prefix);
    // Replaces the range of keys that begin with `to` by a copy of the range that begins with
    // `from` (each key with its leading `from` replaced by `to`), read from one snapshot and
    // written in one batch, so the copy is atomic and a target range inside the source range
    // reads the source as it was. Copying a range onto itself changes nothing. A target that
    // covers the source (`to` a proper prefix of `from`) would erase the source it copies:
    // refused with a warning, false.
    bool CopyRawPrefix(const std::string& from, const std::string& to);
    // Replaces this store's keys under "<experiment>::<prefix>" by those of the source
    // accessor's store, same keys and values, in one batch read from one snapshot of the
    // source. REQUIRES: source is open.
    bool CopyPrefixFrom(const std::string& prefix, const std::string& experiment, const DBAccessor& source);

    // --- Experiment-scoped operations: the key is "<current experiment>::<key>" --------------

    bool Delete(const std::string& key);
    bool DeletePrefix(const std::string& prefix);
    // CopyRawPrefix of "<from>::<prefix>" to "<to>::<prefix>": one kind of record copied from
    // one experiment into another, replacing the target's records of that kind.
    bool CopyPrefix(const std::string& prefix, const std::string& from, const std::string& to);
    // The experiment that prefixes scoped keys ("default" until SetDirectory selects another).
    std::string GetExperiment() const;
    // "<current experiment>::<key>", for callers of the typed operations.
    std::string ScopedKey(const std::string& key) const;

    // --- Experiment registry ------------------------------------------------------------------

    // Registers an experiment: its name under "::dirs::<name>". It does not select it. An empty
    // name is refused (its keys would begin with the registry's own "::").
    bool AddDirectory(const std::string& name);
    bool HasDirectory(const std::string& name) const;
    // Selects a registered experiment: it becomes the current experiment of every copy and is
    // stored under "currentExp". A name that is not registered changes nothing (false).
    bool SetDirectory(const std::string& name);
    // Deletes "::dirs::<name>", then every key that begins with "<name>::" (the keys of an
    // experiment "<name>x" stay). Returns the result of the second step. The current
    // experiment is not changed. An empty name is refused.
    bool DeleteDirectory(const std::string& name);
    // The names of the registered experiments, in key order.
    std::vector<std::string> GetDirectories() const;
    // The name stored under "currentExp", "default" when missing. The accessor's own current
    // experiment is not changed.
    std::string GetCurrentExperiment() const;

    // --- Typed values: full keys, which callers build with ScopedKey where scoped ------------

    // The value under the key, or defaultValue when the key is missing (an empty value counts
    // as missing, as in the prefix reads). A stored value too short for a whole T (fewer bytes
    // than T's smallest encoding, or a list whose count exceeds the bytes after it) is logged
    // and counts as missing too: a half-read record is never handed out.
    template <typename T> T GetValue(const std::string& key, const T& defaultValue) const;
    // The same, reporting a missing key as false (value unchanged then).
    template <typename T> bool GetValue(const std::string& key, T& value) const;
    // Serialises the value and stores its bytes.
    template <typename T> bool SetValue(const std::string& key, const T& value);
    // A raster under the full key (the "raster" value kind), or defaultRaster when the key is
    // missing; a stored value that cannot be read gives an empty raster.
    Raster GetRaster(const std::string& key, const Raster& defaultRaster) const;
    bool SetRaster(const std::string& key, const Raster& raster);
    // Replaces the list by one (full key, value) pair for every key under the raw prefix whose
    // value is not empty, in key order. Values too short for a whole T are logged and skipped.
    // Always true.
    template <typename T>
    bool GetValuesWithPrefix(const std::string& prefix, std::vector<std::pair<std::string, T>>& values) const;
    bool GetStringsWithPrefix(const std::string& prefix,
                              std::vector<std::pair<std::string, std::string>>& values) const;
    // Bare int32 counters under "<current experiment>::<entry>": four little-endian bytes, no
    // stream. A missing entry, or a value of fewer than four bytes, reads as defaultValue.
    int32_t GetCounter(const std::string& entry, int32_t defaultValue) const;
    bool SetCounter(const std::string& entry, int32_t value);
    // In one write batch: deletes every key under the raw prefix and every key of deletes,
    // then puts every (full key, bytes) pair. Either all of it lands or nothing does.
    bool ReplaceRawPrefix(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& puts,
                          const std::vector<std::string>& deletes = {});
    // The same with the puts handed one at a time to the batch by fill (put(full key, bytes)),
    // so that a large replacement is never held twice in memory. A stored key under the prefix
    // for which putAgain(key) is true gets no delete of its own, since its put replaces it:
    // a replacement that keeps most keys then hands LevelDB half the records.
    // REQUIRES: fill puts every stored key for which putAgain is true.
    using RawPut = std::function<void(std::string_view key, std::string_view value)>;
    using KeyTest = std::function<bool(std::string_view key)>;
    bool ReplaceRawPrefix(const std::string& prefix, const std::vector<std::string>& deletes,
                          const std::function<void(const RawPut& put)>& fill, const KeyTest& putAgain = nullptr);
    // In one write batch: deletes every key of deletes, then puts every (full key, bytes) pair.
    // Records that only mean something together (a mesh's geometry and its sizes) land together.
    bool WriteTogether(const std::vector<std::pair<std::string, std::string>>& puts,
                       const std::vector<std::string>& deletes = {});
    // The bytes SetValue stores for the value.
    template <typename T> static std::string Encode(const T& value);

    // The string under "<current experiment>::<name>"; empty when missing.
    std::string GetPrefixedString(const std::string& name) const;
    // A list of (position, colour) points under the full key: an int32 count, then four
    // float32 per point (position, red, green, blue); defaultList when the key is missing.
    // Lists of (position, value) points read and write through GetValue and SetValue of
    // std::vector<std::pair<float, float>> (or glm::vec2): two float32 per point.
    std::vector<std::pair<float, glm::vec3>> GetColorPointList(
        const std::string& key, const std::vector<std::pair<float, glm::vec3>>& defaultList) const;

    // Calls visit(key, value) for every key under the raw prefix whose value is not empty, in
    // key order, over one snapshot. The value file is a read-only view of the stored bytes,
    // valid during the call only.
    void VisitPrefix(const std::string& prefix,
                     const std::function<void(const std::string& key, SB::FileHandle value)>& visit) const;
    // The same with the stored bytes themselves (valid during the call only), for readers of
    // many small fixed-size records.
    void VisitPrefixBytes(const std::string& prefix,
                          const std::function<void(std::string_view key, std::string_view value)>& visit) const;

private:
    friend class DBIterator;

    static SB::FileHandle NewValueFile();
    static std::string FileBytes(SB::FileHandle file);
    // Logs a stored value that was too short for its record.
    static void ReportShortValue(const std::string& key, size_t size);
    static SB::FileHandle ViewValue(const std::string& bytes);
    bool PutFile(const std::string& key, SB::FileHandle file);

    std::shared_ptr<DBAccessorState> m_state;
};

template <typename T> T DBAccessor::GetValue(const std::string& key, const T& defaultValue) const
{
    T value = defaultValue;
    GetValue(key, value);
    return value;
}

template <typename T> bool DBAccessor::GetValue(const std::string& key, T& value) const
{
    std::string bytes;
    if (!GetRaw(key, bytes) || bytes.empty())
        return false;
    if (!SB::Detail::StoredValueFits<T>::Check(bytes.data(), bytes.size()))
    {
        ReportShortValue(key, bytes.size());
        return false;
    }
    // Found through the file handle's namespace, so overloads declared after this header are
    // seen as well.
    Deserialise(ViewValue(bytes), value);
    return true;
}

template <typename T> bool DBAccessor::SetValue(const std::string& key, const T& value)
{
    SB::FileHandle file = NewValueFile();
    Serialise(file, value);
    return PutFile(key, file);
}

template <typename T> std::string DBAccessor::Encode(const T& value)
{
    SB::FileHandle file = NewValueFile();
    Serialise(file, value);
    return FileBytes(file);
}

template <typename T>
bool DBAccessor::GetValuesWithPrefix(const std::string& prefix, std::vector<std::pair<std::string, T>>& values) const
{
    values.clear();
    VisitPrefix(prefix,
                [&values](const std::string& key, SB::FileHandle file)
                {
                    if (!SB::Detail::StoredValueFits<T>::Check(static_cast<const char*>(file.GetPointerConst()),
                                                                size_t(file.GetSize())))
                    {
                        ReportShortValue(key, size_t(file.GetSize()));
                        return;
                    }
                    T value{};
                    Deserialise(file, value);
                    values.emplace_back(key, std::move(value));
                });
    return true;
}

} // namespace ProjectIO
