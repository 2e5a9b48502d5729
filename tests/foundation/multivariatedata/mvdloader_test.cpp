// Multivariate tables: the column parsing rules, the CSV loader into a real project store,
// the stored record (bytes written out by hand, re-keying, damaged records) and the
// metadata import that names the table the opened project shows.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "foundation/multivariatedata/mvdloader.h"
#include "projectfileio/projectimplstandard.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "scopedenv.h"
#include "testsupport.h"

using MVD::Column;
using MVD::DataSet;
using MVD::Loader;

namespace
{

constexpr float Missing = -3.4028235e38f;
constexpr float Infinity = std::numeric_limits<float>::infinity();

// A native project's metadata store in a temporary root, as a created project has one.
class MVDStoreTest : public ::testing::Test
{
protected:
    MVDStoreTest()
    {
        std::filesystem::create_directories(m_root.Path() / "project");
        m_meta->Open(m_root.Path() / "project", "meta");
        leveldb::Options options;
        options.create_if_missing = true;
        EXPECT_TRUE(m_meta->InitDB(options));
    }

    std::filesystem::path WriteCSV(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = m_root.Path() / name;
        LvTest::WriteWholeFile(path, text);
        return path;
    }

    // Imports the text as a file of the name; the stored set read back.
    DataSet Ingest(const std::string& name, const std::string& text, bool* result = nullptr)
    {
        const bool stored = Loader::IngestFromCSV(m_db, WriteCSV(name, text), true);
        if (result != nullptr)
            *result = stored;
        return Loader::LoadFromDatabase(m_db, name);
    }

    int32_t Count() const { return m_db.GetValue<int32_t>("default::mvdCount", -1); }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    std::shared_ptr<ProjectIO::ProjectImplStandard> m_meta = ProjectIO::ProjectImplStandard::Create();
    ProjectIO::DBAccessor m_db = m_meta->GetDBAccessor();
};

std::vector<std::string> Names(const DataSet& set)
{
    std::vector<std::string> names;
    for (const MVD::ColumnPtr& column : set.GetColumns())
        names.push_back(column->GetName());
    return names;
}

std::map<std::string, float> Floats(const Column& column)
{
    const MVD::FloatColumn::Values& values = dynamic_cast<const MVD::FloatColumn&>(column).GetValues();
    return std::map<std::string, float>(values.begin(), values.end());
}

// The bytes of a record in the store's little-endian layout.
struct Bytes
{
    std::string data;
    Bytes& I(int32_t v)
    {
        data.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& F(float v)
    {
        data.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& S(const std::string& text)
    {
        I(int32_t(text.size()));
        data += text;
        return *this;
    }
};

// A set of one float column "v" (rows 1.5 and -2 as "0" and "1") and one text column "t"
// ("a", "b", "a"), the last row holding only a text.
std::string HandWrittenRecord()
{
    Bytes b;
    b.I(2).S("t.csv").I(2).I(0).I(2);
    b.S("v").I(2).F(1.5f).F(-2.0f).F(1.5f).F(-2.0f).I(0);
    b.S("t").I(3).S("a").S("b").S("a").F(1.0f).F(0.0f).I(2).S("a").I(1).S("b").I(0);
    return b.data;
}

} // namespace

TEST(MVDColumnTest, NumbersFollowTheTwoPatterns)
{
    struct Case
    {
        const char* text;
        bool number;
        bool integer;
    };
    const Case cases[] = {
        {"5", true, true},       {"-12", true, true},       {"+7", true, true},          {"1.5", true, false},
        {".5", true, false},     {"+.5", true, false},      {"-0", true, true},          {"1.", true, false},
        {"1e5", true, false},    {"1E5", true, false},      {"4.1666e-07", true, false}, {"-2.5E+3", true, false},
        {".5e1", true, false},   {"inf", true, false},      {"-Infinity", true, false},  {"+INF", true, false},
        {"1e", false, false},    {"1e+", false, false},     {"e5", false, false},        {".e5", false, false},
        {"1e5.5", false, false}, {"0x10", false, false},    {"", false, false},          {".", false, false},
        {"-", false, false},     {"1.2.3", false, false},   {" 1", false, false},        {"--1", false, false},
        {"nan", false, false},   {"infinit", false, false}, {"1_0", false, false},       {"1d5", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(MVD::IsNumberText(c.text), c.number) << c.text;
        EXPECT_EQ(MVD::IsIntegerText(c.text), c.integer) << c.text;
    }
    // The texts pandas.read_csv reads as a missing value by default, and some it does not.
    for (const char* text : {"", "NaN", "nan", "-nan", "-NaN", "NA", "N/A", "n/a", "NULL", "null", "<NA>", "#N/A",
                             "#NA", "#N/A N/A", "1.#IND", "-1.#IND", "1.#QNAN", "-1.#QNAN"})
        EXPECT_TRUE(MVD::IsMissingText(text)) << text;
    for (const char* text : {"None", "NAN", "na", "-", "?", "0", " ", "nA"})
        EXPECT_FALSE(MVD::IsMissingText(text)) << text;
}

TEST(MVDColumnTest, RangesSentinelsAndCategories)
{
    MVD::FloatColumn floats;
    EXPECT_EQ(floats.GetMax(), 0.0f);
    EXPECT_EQ(floats.GetMin(), 0.0f);
    // Only missing values: the range stays at its empty extremes.
    EXPECT_TRUE(floats.AddValue("0", "NaN"));
    EXPECT_TRUE(floats.AddValue("1", ""));
    EXPECT_EQ(floats.GetMax(), Missing);
    EXPECT_EQ(floats.GetMin(), 3.4028235e38f);
    EXPECT_TRUE(floats.AddValue("2", "4.25"));
    EXPECT_TRUE(floats.AddValue("3", "-1"));
    // Replacing a value never narrows the range.
    EXPECT_TRUE(floats.AddValue("2", "0"));
    EXPECT_EQ(floats.GetMax(), 4.25f);
    EXPECT_EQ(floats.GetMin(), -1.0f);
    EXPECT_EQ(Floats(floats), (std::map<std::string, float>{{"0", Missing}, {"1", Missing}, {"2", 0.0f}, {"3", -1.0f}}));
    std::string text;
    ASSERT_TRUE(floats.GetValueText("3", text));
    EXPECT_EQ(text, "-1");

    MVD::IntColumn ints;
    EXPECT_TRUE(ints.AddValue("a", "+12"));
    EXPECT_TRUE(ints.AddValue("b", "1.5"));
    EXPECT_EQ(ints.GetValues().at("b"), INT32_MIN);
    EXPECT_EQ(ints.GetMax(), 12.0f);
    EXPECT_EQ(ints.GetMin(), 12.0f);

    // Out of range: refused, the sentinel stored, the range untouched.
    EXPECT_FALSE(floats.AddValue("4", "1" + std::string(40, '0')));
    EXPECT_EQ(Floats(floats).at("4"), Missing);
    EXPECT_EQ(floats.GetMax(), 4.25f);
    EXPECT_FALSE(ints.AddValue("c", "2147483648"));
    EXPECT_EQ(ints.GetValues().at("c"), INT32_MIN);
    EXPECT_TRUE(ints.AddValue("d", "-2147483648"));
    // Infinity is a value, outside the range.
    EXPECT_TRUE(floats.AddValue("7", "-Inf"));
    EXPECT_EQ(Floats(floats).at("7"), -Infinity);
    EXPECT_EQ(floats.GetMin(), -1.0f);
    // A tiny fraction is no overflow: it reads as its nearest float.
    EXPECT_TRUE(floats.AddValue("5", "0." + std::string(60, '0') + "1"));
    {
        // A host's comma-decimal locale does not change how a table's numbers read.
        LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
        if (locale.Active())
        {
            EXPECT_TRUE(floats.AddValue("6", "2.75"));
            EXPECT_EQ(Floats(floats).at("6"), 2.75f);
        }
    }

    MVD::TextColumn texts;
    for (const char* value : {"x", "y", "x", ""})
        texts.AddValue(std::to_string(texts.GetValueCount()), value);
    EXPECT_EQ(texts.GetCategories(), (std::map<std::string, int32_t>{{"", 0}, {"x", 1}, {"y", 0}}));
    EXPECT_EQ(texts.GetMin(), 0.0f);
    EXPECT_EQ(texts.GetMax(), 2.0f);
    float number = -1.0f;
    ASSERT_TRUE(texts.GetNumber("1", number));
    EXPECT_EQ(number, 2.0f);
    texts.Clear();
    EXPECT_EQ(texts.GetValueCount(), 0u);
    EXPECT_TRUE(texts.GetCategories().empty());
    EXPECT_EQ(texts.GetMax(), 0.0f);
}

// A column filled by row number (as an import fills it) holds and stores what the same
// values added under their key texts hold, before and after a later value by key.
TEST(MVDColumnTest, ValuesAppendedByRowMatchValuesAddedByKey)
{
    const struct
    {
        int32_t type;
        std::vector<std::string> texts;
    } cases[] = {
        {MVD::COLUMN_FLOAT, {"1.5", "", "-2", "x", "0.25", "7", "8", "9", "10.5", "11", "12", "13"}},
        {MVD::COLUMN_INT, {"1", "-2", "", "4", "x", "6", "7", "8", "9", "10", "11", "12"}},
        {MVD::COLUMN_TEXT, {"a", "b", "a", "", "c", "b", "a", "d", "e", "a", "f", "g"}},
    };
    // The record's bytes and everything read by key.
    const auto describe = [](const Column& column)
    {
        SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path());
        MVD::ColumnRecord::Write(file, column);
        std::string text(static_cast<const char*>(file.GetPointerConst()), size_t(file.GetSize()));
        for (const std::string& key : column.GetKeys())
        {
            float number = 0.0f;
            std::string value;
            const bool present = column.GetNumber(key, number);
            column.GetValueText(key, value);
            text += "|" + key + "=" + value + (present ? "#" + std::to_string(number) : "");
        }
        return text;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const std::shared_ptr<Column> byKey = Column::Create(c.type);
        const std::shared_ptr<Column> byRow = Column::Create(c.type);
        byRow->ReserveRows(c.texts.size());
        // Rows 0, 1, 10, 11, 2, ... 9: the key order of twelve rows.
        for (size_t row : {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9})
        {
            EXPECT_TRUE(byKey->AddValue(std::to_string(row), c.texts[row]));
            EXPECT_TRUE(byRow->AppendValue(row, c.texts[row]));
        }
        EXPECT_EQ(byRow->GetValueCount(), c.texts.size());
        EXPECT_EQ(describe(*byRow), describe(*byKey));
        // A value by key replaces a row's value and one past the rows is added.
        for (const auto& column : {byKey, byRow})
        {
            EXPECT_TRUE(column->AddValue("10", "3"));
            EXPECT_TRUE(column->AddValue("99", "4"));
        }
        EXPECT_EQ(describe(*byRow), describe(*byKey));
        EXPECT_EQ(byRow->GetValueCount(), c.texts.size() + 1);
    }
}

TEST_F(MVDStoreTest, CSVTablesBecomeTypedColumns)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> columns;
        std::vector<int32_t> types;
        int32_t count;
        // Per column: key -> value (floats) and min, max.
        std::map<size_t, std::map<std::string, float>> values;
        std::map<size_t, std::pair<float, float>> ranges;
    };
    const Case cases[] = {
        {"abc.csv",
         "a,b,c\n1,2,x\n3,4,y",
         {"a", "b", "c"},
         {0, 0, 2},
         2,
         {{0, {{"0", 1.0f}, {"1", 3.0f}}}, {1, {{"0", 2.0f}, {"1", 4.0f}}}},
         {{0, {1.0f, 3.0f}}, {2, {0.0f, 1.0f}}}},
        // A final line break and blank lines add no row.
        {"final.csv",
         "a,b,c\n1,2,x\n\n \t\n3,4,y\n",
         {"a", "b", "c"},
         {0, 0, 2},
         2,
         {{0, {{"0", 1.0f}, {"1", 3.0f}}}, {1, {{"0", 2.0f}, {"1", 4.0f}}}},
         {{0, {1.0f, 3.0f}}}},
        // CRLF line ends and spaces around fields are trimmed away.
        {"crlf.csv",
         "a , b ,c\r\n 1.5 ,-12, z \r\n.5,+.5,-0\r\n",
         {"a", "b", "c"},
         {0, 0, 2},
         2,
         {{0, {{"0", 1.5f}, {"1", 0.5f}}}, {1, {{"0", -12.0f}, {"1", 0.5f}}}},
         {{1, {-12.0f, 0.5f}}}},
        // Short rows read their missing fields as empty (missing numbers) and count; long rows
        // are skipped. Read back, the rows are keyed by position. Numbers in exponent form
        // and ending in their point are numbers; a text that is none makes its column a text
        // column.
        {"rows.csv",
         "p,q,r\n1,2,3\n4,5\n6,7,8,9\n1e5,0x10,1.\n",
         {"p", "q", "r"},
         {0, 2, 0},
         3,
         {{0, {{"0", 1.0f}, {"1", 4.0f}, {"2", 1e5f}}}, {2, {{"0", 3.0f}, {"1", Missing}, {"2", 1.0f}}}},
         {{0, {1.0f, 1e5f}}, {2, {1.0f, 3.0f}}}},
        // Every field decides its column's type: a first field that is empty or a missing-value
        // text makes no text column, nor does a column of missing values only.
        {"missing.csv",
         "a,b,c,d\n,NaN,1,NA\n2,3,NA,\nnan,4.1666e-07,1E5,null\n",
         {"a", "b", "c", "d"},
         {0, 0, 0, 0},
         3,
         {{0, {{"0", Missing}, {"1", 2.0f}, {"2", Missing}}},
          {1, {{"0", Missing}, {"1", 3.0f}, {"2", 4.1666e-07f}}},
          {2, {{"0", 1.0f}, {"1", Missing}, {"2", 1e5f}}},
          {3, {{"0", Missing}, {"1", Missing}, {"2", Missing}}}},
         {{1, {4.1666e-07f, 3.0f}}, {2, {1.0f, 1e5f}}, {3, {3.4028235e38f, Missing}}}},
        // The header decides the columns: those no data line holds are columns of missing numbers.
        {"extra.csv", "a,b,c,d,e\n1,2,3", {"a", "b", "c", "d", "e"}, {0, 0, 0, 0, 0}, 1, {}, {}},
        // Quoted fields hold commas, line breaks and doubled quotes, in names too.
        {"quoted.csv",
         "\"a,1\",b,\"c \"\"x\"\"\"\n\"1.5\",\"two\nlines\",3\n\"2,5\",q,4\n",
         {"a,1", "b", "c \"x\""},
         {2, 2, 0},
         2,
         {{2, {{"0", 3.0f}, {"1", 4.0f}}}},
         {}},
        // Blanks inside quotes are kept, as RFC 4180 and pandas keep them (in names too); a
        // quoted number between blanks is still a number, as pandas reads it.
        {"padded.csv",
         "\" a \",b,c\n\" padded \",\" 1.5 \",3\n\"  \",2,\"\t4\"\n",
         {" a ", "b", "c"},
         {2, 0, 0},
         2,
         {{1, {{"0", 1.5f}, {"1", 2.0f}}}, {2, {{"0", 3.0f}, {"1", 4.0f}}}},
         {{1, {1.5f, 2.0f}}}},
        // Infinity in every spelling is a number, kept as such, that leaves the range to the
        // finite values.
        {"infinite.csv",
         "a,b,c\n1,Inf,-inf\n4,-Infinity,3\n",
         {"a", "b", "c"},
         {0, 0, 0},
         2,
         {{1, {{"0", Infinity}, {"1", -Infinity}}}, {2, {{"0", -Infinity}, {"1", 3.0f}}}},
         {{0, {1.0f, 4.0f}}, {2, {3.0f, 3.0f}}}},
        // A header without data: its columns without rows (text columns), a count of 0.
        {"header.csv", "a,b,c", {"a", "b", "c"}, {2, 2, 2}, 0, {}, {}},
        {"header-break.csv", "a,b,c\r\n\r\n", {"a", "b", "c"}, {2, 2, 2}, 0, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool result = false;
        const DataSet set = Ingest(c.name, c.text, &result);
        EXPECT_TRUE(result);
        EXPECT_EQ(set.GetName(), c.name);
        EXPECT_EQ(Names(set), c.columns);
        EXPECT_EQ(set.GetTypes(), c.types);
        EXPECT_EQ(Count(), c.count);
        for (const auto& [column, values] : c.values)
            EXPECT_EQ(Floats(*set.GetColumns()[column]), values) << column;
        for (const auto& [column, range] : c.ranges)
        {
            EXPECT_EQ(set.GetColumns()[column]->GetMin(), range.first) << column;
            EXPECT_EQ(set.GetColumns()[column]->GetMax(), range.second) << column;
        }
        EXPECT_FALSE(set.IsDirty());
    }
    // The text column of the first table: both categories seen once.
    const DataSet abc = Loader::LoadFromDatabase(m_db, "abc.csv");
    EXPECT_EQ(abc.GetColumns()[2]->GetCategories(), (std::map<std::string, int32_t>{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(abc.GetValueText("1", 2), "y");
    const DataSet padded = Loader::LoadFromDatabase(m_db, "padded.csv");
    EXPECT_EQ(padded.GetValueText("0", 0), " padded ");
    EXPECT_EQ(padded.GetValueText("1", 0), "  ");
    EXPECT_EQ(m_recorder->Requests().size(), 0u);
}

TEST_F(MVDStoreTest, RefusedImportsStoreNothing)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"two.csv", "a,b\n1,2\n1,2,3", "CSV must contain at least 3 columns, delimited by commas."},
        {"open.csv", "a,b,c\n1,2,3\n4,\"5,6\n7,8,9\n", "Line 3 of open.csv opens a quoted field that is never closed"},
        {"empty.csv", "", "empty.csv: the file is empty, so it has no columns"},
        {"blank.csv", "\n \r\n\t\n\n", "blank.csv: the file holds only blank lines, so it has no columns"},
        {"float.csv", "a,b,c\n1,2,3\n4," + std::string(40, '9') + ",6", "Line 3 of float.csv"},
        {"exponent.csv", "a,b,c\n1,2,3\n4,5e38,6", "Line 3 of exponent.csv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A file without records has no columns, with a header or without one.
        const std::string name = c.name;
        for (const bool header : {true, false})
        {
            if (!header && name != "empty.csv" && name != "blank.csv")
                continue;
            m_recorder->Clear();
            const std::filesystem::path path = WriteCSV(c.name, c.text);
            EXPECT_FALSE(Loader::IngestFromCSV(m_db, path, header));
            std::string bytes;
            EXPECT_FALSE(m_db.GetRaw("default::multivariateData::" + name, bytes));
            EXPECT_FALSE(m_db.GetRaw("default::mvdCount", bytes));
            ASSERT_EQ(m_recorder->Requests().size(), 1u);
            EXPECT_NE(m_recorder->Requests()[0].text.find(c.message), std::string::npos)
                << m_recorder->Requests()[0].text;
        }
    }
    // A file that is not there: a warning, nothing stored.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(Loader::IngestFromCSV(m_db, m_root.Path() / "missing.csv", true));
    EXPECT_NE(log.Text().find("Path provided to MVD::Loader::IngestFromCSV could not be used to open file."),
              std::string::npos);
    EXPECT_EQ(Loader::LoadFromDatabase(m_db, "missing.csv").GetColumnCount(), 0u);
}

// Each refused table is logged with its path, its cause and the line it was found on.
TEST_F(MVDStoreTest, RefusedImportsNameTheFileAndTheLine)
{
    struct Case
    {
        const char* name;
        std::string text; // empty: no file
        bool header;
        const char* reason;
    };
    const Case cases[] = {
        {"two.csv", "a,b\n1,2\n1,2,3", true, "line 1, its header, holds fewer than 3 fields"},
        {"names.csv", "\nonly\n1,2,3,4", true, "line 2, its header, holds fewer than 3 fields"},
        {"bare.csv", "\n1,2\n1,2,3", false, "line 2, its first data line, holds fewer than 3 fields"},
        {"open.csv", "a,b,c\n\"1\n2\",3,4\n5,\"6\n", true, "line 4 opens a quoted field that is never closed"},
        {"float.csv", "a,b,c\n1,2,3\n4," + std::string(40, '9') + ",6\n", true, "line 3 holds a number out of range"},
        {"blank.csv", "\r\n\r\n", true, "the file holds only blank lines, so it has no columns"},
        {"gone.csv", "", true, "the file cannot be opened: No such file or directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = !c.text.empty() ? WriteCSV(c.name, c.text) : m_root.Path() / c.name;
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Loader::IngestFromCSV(m_db, path, c.header));
        EXPECT_NE(log.Text().find("Refused table '" + path.string() + "': " + c.reason), std::string::npos)
            << log.Text();
    }
}

// Numbers are written in blocks: a column longer than one block (and not a whole number of
// them) still writes every value's four bytes in row order, missing values included.
TEST(MVDColumnTest, LongColumnsWriteEveryValueInOrder)
{
    MVD::FloatColumn floats;
    MVD::IntColumn ints;
    Bytes expectedFloats;
    Bytes expectedInts;
    const int rows = 20011;
    floats.ReserveRows(rows);
    for (int row = 0; row < rows; ++row)
    {
        const bool missing = row % 997 == 0;
        floats.AppendValue(size_t(row), missing ? "" : std::to_string(row) + ".5");
        ints.AppendValue(size_t(row), missing ? "" : std::to_string(-row));
        expectedFloats.F(missing ? MVD::FLOAT_MISSING : float(row) + 0.5f);
        expectedInts.I(missing ? MVD::INT_MISSING : -row);
    }
    for (const auto& [column, expected] :
         {std::pair<const MVD::Column*, const Bytes*>{&floats, &expectedFloats}, {&ints, &expectedInts}})
    {
        SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path());
        column->WriteValues(file);
        ASSERT_EQ(file.GetSize(), uint64_t(rows) * 4);
        EXPECT_EQ(std::string(static_cast<const char*>(file.GetPointerConst()), size_t(file.GetSize())), expected->data);
    }
}

TEST_F(MVDStoreTest, TheRecordIsWrittenAsDocumented)
{
    auto v = std::make_shared<MVD::FloatColumn>();
    v->SetName("v");
    v->AddValue("k1", "1.5");
    v->AddValue("k2", "-2");
    auto t = std::make_shared<MVD::TextColumn>();
    t->SetName("t");
    for (const char* key : {"k1", "k2", "k3"})
        t->AddValue(key, std::string(key) == "k2" ? "b" : "a");
    ASSERT_TRUE(m_db.SetValue("default::multivariateData::t.csv", DataSet("t.csv", {v, t})));
    std::string stored;
    ASSERT_TRUE(m_db.GetRaw("default::multivariateData::t.csv", stored));
    EXPECT_EQ(stored, HandWrittenRecord());

    // Read back, rows are keyed by their position; an integer column comes from type 1.
    Bytes ints;
    ints.I(3).S("n").I(3).I(1).I(1).I(2);
    for (const char* name : {"a", "b"})
        ints.S(name).I(1).I(7).F(7.0f).F(7.0f).I(0);
    ints.S("c").I(1).S("7").F(0.0f).F(0.0f).I(1).S("7").I(0);
    ASSERT_TRUE(m_db.PutRaw("default::multivariateData::n", ints.data));
    const DataSet n = Loader::LoadFromDatabase(m_db, "n");
    ASSERT_EQ(n.GetColumnCount(), 3u);
    EXPECT_EQ(n.GetTypes(), (std::vector<int32_t>{1, 1, 2}));
    EXPECT_EQ(n.GetColumns()[0]->GetType(), MVD::COLUMN_INT);
    EXPECT_EQ(n.GetColumns()[2]->GetType(), MVD::COLUMN_TEXT);
    EXPECT_EQ(n.GetValueText("0", 1), "7");
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(MVDStoreTest, ReadingBackReKeysRowsInKeyOrder)
{
    auto column = std::make_shared<MVD::FloatColumn>();
    column->SetName("v");
    auto other = std::make_shared<MVD::TextColumn>();
    DataSet set("rows", {column, other, std::make_shared<MVD::FloatColumn>()});
    for (const char* key : {"2", "10", "0", "1"})
        set.AddRow(key, {std::string(key) + ".5", std::string("row") + key});
    EXPECT_TRUE(set.IsDirty());
    ASSERT_TRUE(m_db.SetValue("default::multivariateData::rows", set));
    const DataSet back = Loader::LoadFromDatabase(m_db, "rows");
    EXPECT_EQ(back.GetRowKeys(), (std::vector<std::string>{"0", "1", "2", "3"}));
    const std::pair<const char*, const char*> expected[] = {{"0.5", "row0"}, {"1.5", "row1"}, {"10.5", "row10"},
                                                            {"2.5", "row2"}};
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(back.GetValueText(std::to_string(k), 0), expected[k].first);
        EXPECT_EQ(back.GetValueText(std::to_string(k), 1), expected[k].second);
    }
    EXPECT_FALSE(back.IsDirty());
}

TEST_F(MVDStoreTest, DamagedRecordsAreRefusedWhole)
{
    const std::string good = HandWrittenRecord();
    // Every cut short of the whole record is refused.
    for (size_t length = 0; length < good.size(); ++length)
    {
        ASSERT_TRUE(m_db.PutRaw("default::multivariateData::cut", good.substr(0, length)));
        EXPECT_EQ(Loader::LoadFromDatabase(m_db, "cut").GetColumnCount(), 0u) << length;
    }
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    std::string hugeValues = good;
    // The first column's value count (after C, name, T, two types and the column's name).
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(&hugeValues[4 + 9 + 4 + 8 + 5], &huge, 4);
    const Case cases[] = {
        {"a column count beyond the bytes", Bytes().I(1000000).S("x").I(0).data},
        {"a negative column count", Bytes().I(-1).S("x").I(0).data},
        {"fewer types than columns", Bytes().I(2).S("x").I(1).I(0).S("a").I(0).F(0).F(0).I(0).S("b").I(0).F(0).F(0).I(0).data},
        {"a value count beyond the bytes", hugeValues},
        {"a category count beyond the bytes", Bytes().I(1).S("x").I(1).I(2).S("a").I(0).F(0).F(0).I(500).data},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(m_db.PutRaw("default::multivariateData::bad", c.bytes));
        const DataSet set = m_db.GetValue("default::multivariateData::bad", DataSet("default", {}));
        EXPECT_EQ(set.GetColumnCount(), 0u) << c.what;
        EXPECT_EQ(set.GetName(), "") << c.what;
    }
    EXPECT_GT(m_recorder->CountAssertions("IO Error"), 0u);
}

TEST_F(MVDStoreTest, TheMetadataImportNamesTheStoredTable)
{
    const std::filesystem::path path = WriteCSV("cells.csv", "x,y,z\n1,2,3\n4,5,6\n");
    EXPECT_TRUE(m_meta->ImportMultivariateDataCSV("default", path.string()));
    // One name: the file name with its extension, the key the table is stored under.
    const std::string name = m_db.GetValue<std::string>("default::mvdName", "");
    EXPECT_EQ(name, "cells.csv");
    EXPECT_EQ(Loader::LoadFromDatabase(m_db, name).GetColumnCount(), 3u);
    EXPECT_EQ(m_meta->GetNumberOfMVDPoints("default"), 2);

    // A refused table leaves the name of the last good one.
    const std::filesystem::path narrow = WriteCSV("narrow.csv", "a,b\n1,2");
    EXPECT_FALSE(m_meta->ImportMultivariateDataCSV("default", narrow.string()));
    EXPECT_EQ(m_db.GetValue<std::string>("default::mvdName", ""), "cells.csv");
    EXPECT_FALSE(m_meta->ImportMultivariateDataCSV("default", (m_root.Path() / "none.csv").string()));
    EXPECT_EQ(m_db.GetValue<std::string>("default::mvdName", ""), "cells.csv");
    // A file of the same name emptied, or holding only blank lines, is refused with its reason
    // and leaves the stored table, its name and count as they were.
    for (const char* text : {"", "\r\n\n  \n"})
    {
        LvTest::ScopedLogCapture log;
        LvTest::WriteWholeFile(path, text);
        EXPECT_FALSE(m_meta->ImportMultivariateDataCSV("default", path.string()));
        EXPECT_NE(log.Text().find("Refused table '" + path.string() + "': the file "), std::string::npos) << log.Text();
        EXPECT_EQ(m_db.GetValue<std::string>("default::mvdName", ""), "cells.csv");
        EXPECT_EQ(Loader::LoadFromDatabase(m_db, "cells.csv").GetColumnCount(), 3u);
        EXPECT_EQ(m_meta->GetNumberOfMVDPoints("default"), 2);
    }

    // An unregistered experiment: the selection's assertion, nothing written.
    m_recorder->Clear();
    EXPECT_FALSE(m_meta->ImportMultivariateDataCSV("nowhere", path.string()));
    EXPECT_EQ(m_recorder->CountAssertions("Specified dbAccessor directory does not exist"), 1u);
    std::string bytes;
    EXPECT_FALSE(m_db.GetRaw("nowhere::mvdName", bytes));

    // Another experiment keeps its own table and count.
    m_meta->AddExperiment("b");
    const std::filesystem::path other = WriteCSV("other.csv", "a,b,c\n1,2,3");
    EXPECT_TRUE(m_meta->ImportMultivariateDataCSV("b", other.string()));
    EXPECT_EQ(m_meta->GetNumberOfMVDPoints("b"), 1);
    EXPECT_EQ(m_meta->GetNumberOfMVDPoints("default"), 2);
    m_meta->DeleteMultivariateData("default");
    EXPECT_EQ(m_meta->GetNumberOfMVDPoints("default"), 0);
    EXPECT_EQ(m_db.GetValue<std::string>("b::mvdName", ""), "other.csv");
}

TEST(MVDLoaderTest, ASkippedLineKeepsItsPlaceInTheRowKeys)
{
    DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    {
        // One warning counts the rows skipped.
        const LvTest::ScopedLogCapture log;
        ASSERT_EQ(Loader::ParseCSV("a,b,c\n1,2,3\n1,2,3,4\n5,6,7\n8,9,10,\n", "t.csv", true, set, accepted, badLine),
                  Loader::PARSE_OK);
        size_t warnings = 0;
        for (const LvTest::ScopedLogCapture::Call& call : log.Calls())
            warnings += call.text.find("Table t.csv: 2 row(s) with more fields than its 3 columns were skipped") !=
                        std::string::npos;
        EXPECT_EQ(warnings, 1u) << log.Text();
    }
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(set.GetRowKeys(), (std::vector<std::string>{"0", "2"}));
    EXPECT_EQ(set.GetValueText("2", 2), "7");
    // Without a header the first line is data.
    ASSERT_EQ(Loader::ParseCSV("1,2,3\n4,5,6", "t.csv", false, set, accepted, badLine), Loader::PARSE_OK);
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(set.GetValueText("0", 0), "1");
    EXPECT_EQ(set.GetColumns()[0]->GetName(), "");
}
