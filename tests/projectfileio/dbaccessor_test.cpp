#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "metastoretesting.h"
#include "projectfileio/dbiterator.h"
#include "testsupport.h"

using ProjectIO::DBAccessor;
using ProjectIO::DBIterator;

namespace
{

class DBAccessorTest : public ::testing::Test
{
protected:
    LvTest::TempDir m_dir;
    DBAccessor m_db = LvTest::OpenStore(m_dir / "store_meta");
};

} // namespace

TEST_F(DBAccessorTest, NewAccessorAndRegistry)
{
    EXPECT_EQ(DBAccessor().GetExperiment(), "default");
    EXPECT_FALSE(DBAccessor().IsOpen());
    EXPECT_EQ(m_db.GetCurrentExperiment(), "default");
    EXPECT_TRUE(m_db.GetDirectories().empty());

    // An unregistered name changes neither the experiment nor "currentExp".
    EXPECT_FALSE(m_db.SetDirectory("b"));
    EXPECT_EQ(m_db.GetExperiment(), "default");
    std::string raw;
    EXPECT_FALSE(m_db.GetRaw("currentExp", raw));

    ASSERT_TRUE(m_db.AddDirectory("b"));
    ASSERT_TRUE(m_db.AddDirectory("a"));
    EXPECT_EQ(m_db.GetExperiment(), "default") << "registering does not select";
    ASSERT_TRUE(m_db.SetDirectory("b"));
    EXPECT_EQ(m_db.GetExperiment(), "b");
    EXPECT_EQ(m_db.GetCurrentExperiment(), "b");
    EXPECT_EQ(m_db.GetDirectories(), (std::vector<std::string>{"a", "b"}));

    // Copies share the state: a selection through one is seen by all.
    DBAccessor copy = m_db;
    ASSERT_TRUE(copy.SetDirectory("a"));
    EXPECT_EQ(m_db.GetExperiment(), "a");
    EXPECT_EQ(m_db.ScopedKey("k"), "a::k");

    // The registry's own keys are not an experiment's.
    EXPECT_FALSE(m_db.AddDirectory(""));
    EXPECT_FALSE(m_db.DeleteDirectory(""));
    EXPECT_EQ(m_db.GetDirectories().size(), 2u);
}

TEST_F(DBAccessorTest, ValuesAreStoredInTheFrameworkSerialisation)
{
    ASSERT_TRUE(m_db.SetValue("text", std::string("default")));
    std::string raw;
    ASSERT_TRUE(m_db.GetRaw("text", raw));
    EXPECT_EQ(raw, std::string("\x07\x00\x00\x00"
                               "default",
                               11));

    ASSERT_TRUE(m_db.SetValue("vector", glm::vec3(1.0f, -2.0f, 0.5f)));
    ASSERT_TRUE(m_db.GetRaw("vector", raw));
    EXPECT_EQ(raw, LvTest::FloatBytes(1.0f) + LvTest::FloatBytes(-2.0f) + LvTest::FloatBytes(0.5f));

    ASSERT_TRUE(m_db.SetValue("list", std::vector<int32_t>{3, -1}));
    ASSERT_TRUE(m_db.GetRaw("list", raw));
    EXPECT_EQ(raw, LvTest::Int32Bytes(2) + LvTest::Int32Bytes(3) + LvTest::Int32Bytes(-1));

    EXPECT_EQ(m_db.GetValue<std::string>("text", ""), "default");
    EXPECT_EQ(m_db.GetValue("vector", glm::vec3(0.0f)), glm::vec3(1.0f, -2.0f, 0.5f));
    EXPECT_EQ(m_db.GetValue("list", std::vector<int32_t>()), (std::vector<int32_t>{3, -1}));
    EXPECT_EQ(m_db.GetValue<uint64_t>("missing", 77), 77u);
    int32_t out = 5;
    EXPECT_FALSE(m_db.GetValue("missing", out));
    EXPECT_EQ(out, 5);

    // An empty value is no record, for single reads as for prefix walks.
    ASSERT_TRUE(m_db.PutRaw("empty", ""));
    EXPECT_FALSE(m_db.GetValue("empty", out));
}

TEST_F(DBAccessorTest, PrefixWalksAreBytewiseAndSkipEmptyValues)
{
    for (const char* key : {"p::2", "p::10", "p::1", "q::1", "p:"})
        ASSERT_TRUE(m_db.SetValue(key, int32_t(std::strlen(key))));
    ASSERT_TRUE(m_db.PutRaw("p::3", ""));

    std::vector<std::pair<std::string, int32_t>> values{{"stale", 0}};
    ASSERT_TRUE(m_db.GetValuesWithPrefix("p::", values));
    const std::vector<std::pair<std::string, int32_t>> expected{{"p::1", 4}, {"p::10", 5}, {"p::2", 4}};
    EXPECT_EQ(values, expected);

    // The iterator walks the same keys; it reports the empty value instead of skipping it.
    std::vector<std::string> walked;
    for (DBIterator it(m_db, "p::"); it.IsValid(); it.Next())
    {
        if (it.IsValueEmpty())
        {
            walked.push_back(it.GetKey() + " (empty)");
            continue;
        }
        int32_t value = 0;
        SB::Deserialise(it.GetValueAsFile(), value);
        walked.push_back(it.GetKey() + "=" + std::to_string(value));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"p::1=4", "p::10=5", "p::2=4", "p::3 (empty)"}));
}

TEST_F(DBAccessorTest, DeletionsStayWithinTheirRange)
{
    for (const char* key : {"::dirs::a", "::dirs::ab", "a::countingPoints::1", "a::countingPoints::2", "a::other",
                            "ab::countingPoints::1", "b::countingPoints::1"})
        ASSERT_TRUE(m_db.SetValue(key, std::string("v")));
    ASSERT_TRUE(m_db.SetDirectory("a"));

    EXPECT_TRUE(m_db.DeletePrefix("countingPoints::"));
    EXPECT_TRUE(m_db.Delete("other"));
    EXPECT_TRUE(m_db.Delete("never-there")) << "deleting a missing key succeeds";
    auto content = LvTest::StoreContent(m_db);
    EXPECT_EQ(content.count("a::countingPoints::1") + content.count("a::other"), 0u);
    EXPECT_EQ(content.count("ab::countingPoints::1") + content.count("b::countingPoints::1"), 2u);

    // A raw delete takes the key as passed, whatever experiment is current, and that key alone.
    EXPECT_TRUE(m_db.DeleteRaw("b::countingPoints::"));
    EXPECT_EQ(LvTest::StoreContent(m_db).count("b::countingPoints::1"), 1u) << "not a prefix";
    EXPECT_TRUE(m_db.DeleteRaw("b::countingPoints::1"));
    content = LvTest::StoreContent(m_db);
    EXPECT_EQ(content.count("b::countingPoints::1"), 0u);
    EXPECT_EQ(content.count("ab::countingPoints::1"), 1u);

    ASSERT_TRUE(m_db.SetValue("a::again", std::string("v")));
    EXPECT_TRUE(m_db.DeleteDirectory("a"));
    content = LvTest::StoreContent(m_db);
    EXPECT_EQ(content.count("::dirs::a") + content.count("a::again"), 0u);
    EXPECT_EQ(content.count("::dirs::ab") + content.count("ab::countingPoints::1"), 2u);
    EXPECT_EQ(m_db.GetExperiment(), "a") << "deleting an experiment does not switch away from it";
}

TEST_F(DBAccessorTest, CopiesReplaceTheTargetRange)
{
    for (const char* key : {"a::countingPoints::1", "a::countingPoints::2", "a::swcVertices::1", "b::countingPoints::9",
                            "b::swcVertices::5"})
        ASSERT_TRUE(m_db.SetValue(key, std::string(key)));

    EXPECT_TRUE(m_db.CopyPrefix("countingPoints::", "a", "b"));
    auto content = LvTest::StoreContent(m_db);
    EXPECT_EQ(content.count("b::countingPoints::9"), 0u) << "keys only in the target are gone";
    EXPECT_EQ(m_db.GetValue<std::string>("b::countingPoints::2", ""), "a::countingPoints::2");
    EXPECT_EQ(content.count("b::swcVertices::5"), 1u) << "other kinds of the target stay";
    EXPECT_EQ(content.count("a::countingPoints::1"), 1u);
}

// A range copied into itself or into a range inside it is read from one snapshot and written
// in one batch, so the source survives; a target that would swallow the source is refused.
TEST_F(DBAccessorTest, OverlappingCopiesKeepTheirSource)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool succeeds;
        std::map<std::string, std::string> after; // key -> value (the value names its origin)
    };
    const std::map<std::string, std::string> before{{"a::1", "a1"}, {"a::x::2", "ax2"}, {"z", "z"}};
    const Case cases[] = {
        {"a::", "a::", true, before},
        {"a::", "a::x::", true, {{"a::1", "a1"}, {"a::x::1", "a1"}, {"a::x::x::2", "ax2"}, {"z", "z"}}},
        {"a::x::", "a::", false, before},
        {"a::", "", false, before},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(m_db.DeleteRawPrefix(""));
        for (const auto& [key, value] : before)
            ASSERT_TRUE(m_db.PutRaw(key, value));
        LvTest::ScopedLogCapture log;
        EXPECT_EQ(m_db.CopyRawPrefix(c.from, c.to), c.succeeds) << c.from << " -> " << c.to;
        EXPECT_EQ(LvTest::StoreContent(m_db), c.after) << c.from << " -> " << c.to;
        if (!c.succeeds)
        {
            EXPECT_NE(log.Text().find("Refused to copy"), std::string::npos);
        }
    }

    // The same experiment on both sides of an annotation copy changes nothing.
    ASSERT_TRUE(m_db.DeleteRawPrefix(""));
    ASSERT_TRUE(m_db.PutRaw("e::countingPoints::1", "p"));
    EXPECT_TRUE(m_db.CopyPrefix("countingPoints::", "e", "e"));
    EXPECT_EQ(LvTest::StoreContent(m_db), (std::map<std::string, std::string>{{"e::countingPoints::1", "p"}}));
}

TEST_F(DBAccessorTest, CopyPrefixFromAnotherStore)
{
    DBAccessor other = LvTest::OpenStore(m_dir / "other_meta");
    ASSERT_TRUE(other.PutRaw("e::renders::one", "1"));
    ASSERT_TRUE(other.PutRaw("e::renders::two", "2"));
    ASSERT_TRUE(other.PutRaw("e::rendersX", "not a render"));
    ASSERT_TRUE(m_db.PutRaw("e::renders::stale", "s"));
    ASSERT_TRUE(m_db.PutRaw("f::renders::kept", "k"));

    EXPECT_TRUE(m_db.CopyPrefixFrom("renders::", "e", other));
    EXPECT_EQ(LvTest::StoreContent(m_db),
              (std::map<std::string, std::string>{
                  {"e::renders::one", "1"}, {"e::renders::two", "2"}, {"f::renders::kept", "k"}}));
    // From a store onto itself: read from one snapshot, nothing lost.
    EXPECT_TRUE(m_db.CopyPrefixFrom("renders::", "e", m_db));
    EXPECT_EQ(LvTest::StoreContent(m_db).size(), 3u);
}

TEST_F(DBAccessorTest, KeysOfAnyLength)
{
    // Two keys that agree in their first 2,000 bytes stay two keys, scoped or not.
    const std::string stem(2000, 'k');
    ASSERT_TRUE(m_db.AddDirectory("long"));
    ASSERT_TRUE(m_db.SetDirectory("long"));
    ASSERT_TRUE(m_db.SetValue(m_db.ScopedKey(stem + "1"), int32_t(1)));
    ASSERT_TRUE(m_db.SetValue(m_db.ScopedKey(stem + "2"), int32_t(2)));
    EXPECT_EQ(m_db.GetValue<int32_t>(m_db.ScopedKey(stem + "2"), 0), 2);
    EXPECT_TRUE(m_db.Delete(stem + "1"));
    EXPECT_EQ(m_db.GetValue<int32_t>(m_db.ScopedKey(stem + "1"), 0), 0);
    EXPECT_EQ(m_db.GetValue<int32_t>(m_db.ScopedKey(stem + "2"), 0), 2);

    const std::string longName(1500, 'n');
    ASSERT_TRUE(m_db.AddDirectory(longName));
    EXPECT_TRUE(m_db.HasDirectory(longName));
    EXPECT_FALSE(m_db.HasDirectory(longName.substr(0, 1000)));
    ASSERT_TRUE(m_db.SetDirectory(longName));
    EXPECT_EQ(m_db.GetCurrentExperiment(), longName);
}

TEST_F(DBAccessorTest, ClosedStoreAndReopen)
{
    ASSERT_TRUE(m_db.SetValue("k", int32_t(42)));
    ASSERT_TRUE(m_db.PutRaw("p::1", "x"));

    // A walk keeps the store's files until it ends, even across Close.
    {
        DBIterator it(m_db, "p::");
        m_db.Close();
        EXPECT_FALSE(m_db.IsOpen());
        ASSERT_TRUE(it.IsValid());
        EXPECT_EQ(it.GetKey(), "p::1");
    }
    EXPECT_FALSE(m_db.PutRaw("k", "y"));
    std::string raw;
    EXPECT_FALSE(m_db.GetRaw("k", raw));
    EXPECT_EQ(m_db.GetCurrentExperiment(), "default");
    EXPECT_FALSE(DBIterator(m_db, "").IsValid());

    leveldb::Options options;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, error)) << error;
    EXPECT_EQ(m_db.GetValue<int32_t>("k", 0), 42);
    EXPECT_FALSE(m_db.Open(options, error)) << "an open store is not opened twice";

    DBAccessor missing;
    missing.SetPath(m_dir / "nothing_here");
    EXPECT_FALSE(missing.Open(options, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(missing.IsOpen());
}

// A closed store holds each record once, in its tables: its log is empty, so that the archive
// packed from the folder carries the record once and the next open reads no log. A record
// larger than the store's memory buffer is being written into a table by LevelDB when the
// close comes; a small one is still in memory only.
TEST_F(DBAccessorTest, AClosedStoreKeepsEachRecordOnceInItsTables)
{
    m_db.Close();
    for (const size_t size : {size_t(2000), size_t(9) << 20})
    {
        SCOPED_TRACE(size);
        const std::filesystem::path folder = m_dir / ("store_" + std::to_string(size));
        DBAccessor db = LvTest::OpenStore(folder);
        std::string record(size, '\0');
        std::mt19937 random(size);
        for (char& byte : record)
            byte = char(random());
        ASSERT_TRUE(db.PutRaw("big", record));
        ASSERT_TRUE(db.PutRaw("after", "x"));
        db.Close();

        uintmax_t logBytes = 0, allBytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            allBytes += entry.file_size();
            if (entry.path().extension() == ".log")
                logBytes += entry.file_size();
        }
        EXPECT_EQ(logBytes, 0u);
        EXPECT_LT(allBytes, size + size / 2 + 4096);

        leveldb::Options options;
        std::string error;
        ASSERT_TRUE(db.Open(options, error)) << error;
        std::string read;
        ASSERT_TRUE(db.GetRaw("big", read));
        EXPECT_TRUE(read == record);
        EXPECT_EQ(LvTest::StoreContent(db).size(), 2u);
    }
}

// Copies of one accessor on several threads: LevelDB orders their writes and walks.
TEST_F(DBAccessorTest, CopiesOnSeveralThreads)
{
    constexpr int Threads = 4;
    constexpr int Keys = 300;
    std::atomic<int> walks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
    {
        threads.emplace_back(
            [db = m_db, t, &walks]() mutable
            {
                const std::string prefix = "t" + std::to_string(t) + "::";
                for (int i = 0; i < Keys; ++i)
                {
                    db.SetValue(prefix + std::to_string(i), int32_t(i));
                    if (i % 50 == 0)
                    {
                        std::vector<std::pair<std::string, int32_t>> values;
                        db.GetValuesWithPrefix("t", values);
                        walks += values.empty() ? 0 : 1;
                    }
                }
                db.DeleteRawPrefix(prefix + "1");
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::pair<std::string, int32_t>> values;
    m_db.GetValuesWithPrefix("t", values);
    // Keys 1, 10-19 and 100-199 of each thread were deleted: 111 of 300.
    EXPECT_EQ(values.size(), size_t(Threads * (Keys - 111)));
    EXPECT_EQ(walks.load(), Threads * Keys / 50);
}

// The "raster" value: type, size and padded voxel bytes; a value that lacks its bytes or names
// no known type reads as an empty raster rather than an allocation of its claimed size.
TEST_F(DBAccessorTest, RastersRoundTripAndDamagedOnesReadEmpty)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 2));
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.GetData()[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(m_db.SetRaster("r", raster));
    std::string bytes;
    ASSERT_TRUE(m_db.GetRaw("r", bytes));
    // Header of four int32, then rows of 3 x 2 bytes padded to 8: 8 x 2 x 2 bytes.
    ASSERT_EQ(bytes.size(), 16u + 32u);
    const int32_t header[4] = {1, 3, 2, 2};
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof(header)), 0);
    const Raster read = m_db.GetRaster("r", Raster());
    ASSERT_TRUE(read.Valid());
    EXPECT_EQ(read.GetSize(), glm::ivec3(3, 2, 2));
    EXPECT_EQ(std::memcmp(read.GetData(), raster.GetData(), raster.GetDataSize()), 0);

    auto stored = [&](const std::string& value) -> Raster
    {
        EXPECT_TRUE(m_db.PutRaw("bad", value));
        return m_db.GetRaster("bad", Raster());
    };
    EXPECT_FALSE(stored(bytes.substr(0, bytes.size() - 1)).Valid()) << "one byte short";
    EXPECT_FALSE(stored(bytes.substr(0, 10)).Valid()) << "header cut";
    std::string huge = bytes;
    const int32_t big[3] = {1 << 20, 1 << 20, 1 << 20};
    std::memcpy(huge.data() + 4, big, sizeof(big));
    EXPECT_FALSE(stored(huge).Valid()) << "a size the bytes do not back";
    std::string foreign = bytes;
    const int32_t type = 99;
    std::memcpy(foreign.data(), &type, 4);
    EXPECT_FALSE(stored(foreign).Valid()) << "unknown type";
    EXPECT_FALSE(m_db.GetRaster("missing", Raster()).Valid());
}

TEST_F(DBAccessorTest, CountersByEntryUnderTheCurrentExperiment)
{
    ASSERT_TRUE(m_db.SetCounter("n", 258));
    std::string raw;
    ASSERT_TRUE(m_db.GetRaw("default::n", raw));
    EXPECT_EQ(raw, std::string("\x02\x01\x00\x00", 4));
    EXPECT_EQ(m_db.GetCounter("n", -1), 258);
    ASSERT_TRUE(m_db.AddDirectory("b"));
    ASSERT_TRUE(m_db.SetDirectory("b"));
    EXPECT_EQ(m_db.GetCounter("n", -1), -1);
    ASSERT_TRUE(m_db.PutRaw("b::n", std::string("\x05\x00\x00", 3)));
    EXPECT_EQ(m_db.GetCounter("n", -1), -1); // under four bytes: missing
}

TEST_F(DBAccessorTest, ValuesTooShortForTheirRecordReadAsMissing)
{
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    ASSERT_TRUE(m_db.PutRaw("v::a", std::string(8, '\x01')));                       // a vec3 needs 12
    ASSERT_TRUE(m_db.PutRaw("v::b", std::string("\x02\x00\x00\x00", 4) + std::string(12, '\0'))); // 2 vec3 in 12
    ASSERT_TRUE(m_db.SetValue("v::c", std::vector<glm::vec3>{glm::vec3(1, 2, 3)}));
    glm::vec3 single(7.0f);
    EXPECT_FALSE(m_db.GetValue("v::a", single));
    EXPECT_EQ(single, glm::vec3(7.0f));
    std::vector<glm::vec3> list{glm::vec3(9.0f)};
    EXPECT_FALSE(m_db.GetValue("v::b", list));
    EXPECT_EQ(list.size(), 1u);
    std::vector<std::pair<std::string, std::vector<glm::vec3>>> lists;
    m_db.GetValuesWithPrefix("v::", lists);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].first, "v::c");
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
    EXPECT_NE(log.Text().find("v::b"), std::string::npos);
}

TEST_F(DBAccessorTest, ReplacingAPrefixIsOneBatch)
{
    ASSERT_TRUE(m_db.PutRaw("r::1", "a"));
    ASSERT_TRUE(m_db.PutRaw("r::2", "b"));
    ASSERT_TRUE(m_db.PutRaw("other", "c"));
    ASSERT_TRUE(m_db.ReplaceRawPrefix("r::", {{"r::3", "d"}, {"counter", "e"}}, {"other"}));
    std::string value;
    EXPECT_FALSE(m_db.GetRaw("r::1", value));
    EXPECT_FALSE(m_db.GetRaw("other", value));
    ASSERT_TRUE(m_db.GetRaw("r::3", value));
    EXPECT_EQ(value, "d");
    ASSERT_TRUE(m_db.GetRaw("counter", value));
    EXPECT_EQ(value, "e");

    // Keys the replacement puts again may go without their deletes: the range ends as the
    // puts leave it, the keys put again holding their new values.
    ASSERT_TRUE(m_db.PutRaw("r::1", "a"));
    ASSERT_TRUE(m_db.PutRaw("r::2", "b"));
    ASSERT_TRUE(m_db.ReplaceRawPrefix(
        "r::", {"counter"},
        [](const ProjectIO::DBAccessor::RawPut& put)
        {
            put("r::1", "h");
            put("r::5", "i");
        },
        [](std::string_view key) { return key == "r::1"; }));
    std::vector<std::string> keys;
    m_db.VisitPrefixBytes("r::", [&](std::string_view key, std::string_view value)
                          { keys.push_back(std::string(key) + "=" + std::string(value)); });
    EXPECT_EQ(keys, (std::vector<std::string>{"r::1=h", "r::5=i"}));
    EXPECT_FALSE(m_db.GetRaw("counter", value));
    ASSERT_TRUE(m_db.PutRaw("counter", "e"));

    // Records written together keep the rest of the prefix; a put wins over its own delete.
    ASSERT_TRUE(m_db.WriteTogether({{"r::4", "f"}, {"r::3", "g"}}, {"counter", "r::4"}));
    EXPECT_FALSE(m_db.GetRaw("counter", value));
    ASSERT_TRUE(m_db.GetRaw("r::3", value));
    EXPECT_EQ(value, "g");
    ASSERT_TRUE(m_db.GetRaw("r::4", value));
    EXPECT_EQ(value, "f");
}
