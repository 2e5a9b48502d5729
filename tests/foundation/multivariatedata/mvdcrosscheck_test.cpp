// CSV tables imported into a real store, and parsed as the import parses them, agree row for
// row, type for type and value for value with pandas.read_csv's reading of the same files
// (csvcrosscheck.py: pandas' default reading, the engine's documented mappings applied on top):
// tables written out here with every awkward part of the format (quoted commas, line breaks and
// doubled quotes, short and over-long rows, blank lines, a final line break, a header longer
// than the first data row and one shorter, as R writes it, numbers in exponent form, infinity,
// missing-value texts) and generated ones of
// a few hundred rows; and a sweep of files pandas writes itself, one for each set of its writer
// options (quoting, missing-value text, float format, encoding (UTF-16 without a mark too),
// line terminator, index), each
// agreeing or listed beside the sweep with the reason it differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "foundation/multivariatedata/mvdloader.h"
#include "projectfileio/projectimplstandard.h"
#include "sbframework/sbtextscan.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

std::string Bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", bits);
    return text;
}

// Hex of the bytes, as the script writes texts.
std::string Hex(std::string_view text)
{
    std::string hex;
    char pair[3];
    for (const char c : text)
    {
        std::snprintf(pair, sizeof(pair), "%02x", unsigned(static_cast<unsigned char>(c)));
        hex += pair;
    }
    return hex;
}

// A table of a few hundred rows: numbers written in every accepted form and missing-value
// texts, some of them quoted, a text column of words (some quoted, holding a comma, doubled
// quotes or a line break; or with withText false a sixth column of numbers), a last column
// whose numbers now and then give way to a text that is none ("0x10", "-", "1e"), a short and a
// long row now and then, a blank line now and then, and the given line end.
std::string Generate(unsigned seed, const char* lineEnd, bool finalBreak, bool withText)
{
    std::mt19937 random(seed);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const auto number = [&]() -> std::string
    {
        switch (pick(10))
        {
        case 0:
            return std::to_string(pick(20001) - 10000);
        case 1:
            return "." + std::to_string(pick(1000));
        case 2:
            return "+" + std::to_string(pick(100)) + "." + std::to_string(pick(100000));
        case 3:
            return "-" + std::to_string(pick(1000000)) + "." + std::to_string(pick(10000000));
        case 4:
            return " " + std::to_string(pick(50)) + ".25\t";
        case 5:
        {
            const char* others[] = {"", "1e5", "1.", "NaN", "NA", "4.1666e-07", "-2.5E+3", "nan", "7,"};
            return others[pick(9)];
        }
        case 6:
            return "0.1234567891234";
        case 7:
            return "\"" + std::to_string(pick(1000)) + "." + std::to_string(pick(100)) + "\"";
        default:
            return std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
        }
    };
    const char* words[] = {"alpha",          "beta", "gamma", " delta ", "", "\"gamma, delta\"", "\"say \"\"hi\"\"\"",
                           "\"two\nlines\"", "\"\"", "x\"y"};
    std::string text =
        "x,y,z,size,kind,w" + std::string(lineEnd) + (withText ? "1.5,2,3,4,first,6" : "1.5,2,3,4,5,6");
    for (int row = 1; row < 300; ++row)
    {
        text += lineEnd;
        if (pick(40) == 0)
            text += lineEnd;
        const int fields = pick(25) == 0 ? 4 : (pick(25) == 0 ? 7 : 6);
        for (int f = 0; f < fields; ++f)
        {
            if (f > 0)
                text += ",";
            if (f == 4 && withText)
                text += words[pick(10)];
            else if (f == 5 && pick(60) == 0)
                text += std::vector<std::string>{"0x10", "-", "1e"}[size_t(pick(3))];
            else
                text += number();
        }
    }
    if (finalBreak)
        text += lineEnd;
    return text;
}

// A header of eight columns over 22 rows, the first of six fields and every third after it of
// eight.
std::string EightColumns()
{
    std::string text = "area,volume,intensity,x,y,z,sphericity,depth\n";
    for (int row = 0; row < 22; ++row)
    {
        const int fields = row > 0 && row % 3 == 0 ? 8 : 6;
        for (int f = 0; f < fields; ++f)
            text += (f > 0 ? "," : "") + std::to_string(row * 10 + f) + ".5";
        text += "\n";
    }
    return text;
}

// A tracker's statistics table: ten tracks of two spots each, their TrackID 10^9 + n (one
// missing), the spots' ID and time.
std::string Tracks()
{
    std::string text = "Speed,Unit,Category,Time,TrackID,ID\n";
    for (int spot = 0; spot < 20; ++spot)
        text += std::to_string(spot) + ".25,um/s,Spot," + std::to_string(spot % 2 + 1) + "," +
                (spot == 7 ? std::string() : std::to_string(1000000000 + spot / 2)) + "," + std::to_string(spot) + "\n";
    return text;
}

// The store the tables are imported into: a native project's metadata store in the root.
struct Store
{
    explicit Store(const std::filesystem::path& root)
    {
        std::filesystem::create_directories(root / "project");
        meta->Open(root / "project", "meta");
        leveldb::Options options;
        options.create_if_missing = true;
        EXPECT_TRUE(meta->InitDB(options));
    }
    std::shared_ptr<ProjectIO::ProjectImplStandard> meta = ProjectIO::ProjectImplStandard::Create();
    ProjectIO::DBAccessor db = meta->GetDBAccessor();
};

// Imports the file into the store, and parses its text as the import does, and tells every way
// both differ from the facts csvcrosscheck.py wrote for it (none when they agree).
std::vector<std::string> Disagreements(ProjectIO::DBAccessor& db, const std::filesystem::path& csv, bool header)
{
    std::vector<std::string> found;
    const auto differ = [&found](const std::string& what) { found.push_back(what); };
    const std::string name = csv.filename().string();
    // The text as every reader of the engine takes a file's (a byte-order mark skipped, UTF-16 decoded).
    SB::TextFile file;
    EXPECT_TRUE(file.Read(csv)) << file.Error();
    const std::string_view text = file.View();
    const std::string facts = LvTest::ReadWholeFile(csv.string() + ".txt");
    MVD::DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    const MVD::Loader::ParseResult parsed = MVD::Loader::ParseCSV(text, name, header, set, accepted, badLine);
    const bool imported = MVD::Loader::IngestFromCSV(db, csv, header);
    if (facts.rfind("refused\t", 0) == 0)
    {
        // pandas refuses the file: so must the import.
        if (parsed == MVD::Loader::PARSE_OK || imported)
            differ("pandas refuses it (" + facts.substr(8, facts.size() - 9) + "), the engine imports it");
        return found;
    }
    if (parsed != MVD::Loader::PARSE_OK || !imported)
    {
        differ("pandas reads it, the engine refuses it (" + std::to_string(int(parsed)) + ")");
        return found;
    }
    // The parse keys each row by its place among the data records (a skipped one keeps its
    // place): in the order of those numbers they are pandas's rows.
    std::vector<size_t> rows;
    if (set.GetColumnCount() > 0)
        for (const std::string& key : set.GetColumns()[0]->GetKeys())
            rows.push_back(std::stoul(key));
    std::sort(rows.begin(), rows.end());
    // The import through the store: the same count, names and types.
    const MVD::DataSet stored = MVD::Loader::LoadFromDatabase(db, name);
    if (stored.GetColumnCount() != set.GetColumnCount())
        differ("the store holds " + std::to_string(stored.GetColumnCount()) + " columns, the parse " +
               std::to_string(set.GetColumnCount()));
    std::istringstream lines(facts);
    std::map<size_t, size_t> valuesSeen;
    size_t columnsSeen = 0;
    std::string line;
    while (std::getline(lines, line))
    {
        std::vector<std::string> f;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '\t');)
            f.push_back(part);
        if (line.back() == '\t')
            f.push_back("");
        if (f[0] == "count")
        {
            const int32_t count = std::stoi(f[1]);
            if (accepted != count || int32_t(rows.size()) != count ||
                db.GetValue<int32_t>("default::mvdCount", -1) != count)
                differ(line + ": the engine counts " + std::to_string(accepted) + " rows");
            continue;
        }
        const size_t j = std::stoul(f[1]);
        if (j >= set.GetColumnCount() || j >= stored.GetColumnCount())
        {
            differ(line + ": the engine has no such column");
            continue;
        }
        const MVD::Column& column = *set.GetColumns()[j];
        if (f[0] == "column")
        {
            ++columnsSeen;
            const int32_t type = f[3] == "float"     ? MVD::COLUMN_FLOAT
                                 : f[3] == "integer" ? MVD::COLUMN_INT
                                                     : MVD::COLUMN_TEXT;
            if (Hex(column.GetName()) != f[2] || Hex(stored.GetColumns()[j]->GetName()) != f[2])
                differ(line + ": the engine names it " + Hex(column.GetName()));
            if (column.GetType() != type || stored.GetColumns()[j]->GetType() != type)
                differ(line + ": the engine's type is " + std::to_string(column.GetType()));
        }
        else if (f[0] == "value")
        {
            ++valuesSeen[j];
            const size_t r = std::stoul(f[2]);
            if (r >= rows.size())
            {
                differ(line + ": the engine has no such row");
                continue;
            }
            const std::string key = std::to_string(rows[r]);
            std::string value = "(none)";
            if (column.GetType() == MVD::COLUMN_FLOAT)
            {
                const auto& values = dynamic_cast<const MVD::FloatColumn&>(column).GetValues();
                if (values.count(key) == 1)
                    value = Bits(values.at(key));
            }
            else if (column.GetType() == MVD::COLUMN_INT)
            {
                const auto& values = dynamic_cast<const MVD::IntColumn&>(column).GetValues();
                if (values.count(key) == 1)
                    value = std::to_string(values.at(key));
            }
            else
                value = Hex(set.GetValueText(key, j));
            if (value != f[3])
                differ(line + ": the engine holds " + value);
        }
        else if (f[0] == "range")
        {
            if (Bits(column.GetMin()) != f[2] || Bits(column.GetMax()) != f[3])
                differ(line + ": the engine's range is " + Bits(column.GetMin()) + " " + Bits(column.GetMax()));
        }
    }
    if (columnsSeen != set.GetColumnCount())
        differ("the engine has " + std::to_string(set.GetColumnCount()) + " columns, pandas " +
               std::to_string(columnsSeen));
    for (size_t j = 0; j < set.GetColumnCount(); ++j)
        if (valuesSeen[j] != set.GetColumns()[j]->GetValueCount())
            differ("column " + std::to_string(j) + " holds " + std::to_string(set.GetColumns()[j]->GetValueCount()) +
                   " values, pandas " + std::to_string(valuesSeen[j]));
    return found;
}

// The first few disagreements, for a failure's message.
std::string Listed(const std::vector<std::string>& found)
{
    std::string text;
    for (size_t i = 0; i < found.size() && i < 8; ++i)
        text += "\n  " + found[i];
    return text;
}

} // namespace

TEST(MVDCrossCheckTest, TablesAgreeWithPandas)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    Store store(root.Path());

    struct Case
    {
        const char* name;
        std::string text;
        bool header = true;
    };
    const Case cases[] = {
        // Quoted commas, line breaks and doubled quotes (in names too), a quoted number, a short
        // row, two over-long rows (one by its empty last fields), a blank line, a final break.
        {"awkward.csv", "name,\"x, in um\",y,z,\"note \"\"n\"\"\"\n"
                        "\"cell \"\"A\"\"\",1.5,2,3,\"first\nsecond\"\n"
                        "b,2.5,3\n"
                        "c,3.5,4,5,x,extra\n"
                        "\"d, e\",\"4.5\",5,6,plain\n"
                        "\n"
                        "g,6.5,7,8,,\n"
                        "h,7.5,8,9,\"ends \"\"here\"\"\"\n"},
        {"eight.csv", EightColumns()},
        // Without a header the first row decides the columns.
        {"bare.csv", "1,\"2,5\",3\n4,5\n6,7,8,9\n\"x\ny\",1,2\n", false},
        // Numbers in exponent form (as pandas writes small values), first fields empty or
        // missing-value texts, a column of missing values only, one whose last field is a text.
        {"exponent.csv", "a,b,c,d,e\n,NaN,4.1666e-07,,1\nNA,2.5,1E5,,2\n3,nan,-1.5e-3,NA,x\n"},
        // R's write.table(df, sep = ","): a header of the quoted column names and no field for
        // the row names, each row its quoted row name first, numbers bare, texts quoted, NA,
        // Inf and -Inf bare (default row names "1", "2", ..., or the frame's own).
        {"r-write-table.csv", "\"x\",\"y\",\"label\"\n\"1\",1.5,Inf,\"a\"\n\"2\",-Inf,NA,\"b b\"\n\"3\",2,3,NA\n"},
        {"r-row-names.csv", "\"area\",\"volume\",\"kind\"\n\"cell A\",1.5,2,\"round\"\n\"cell B\",2.5,-Inf,\"flat\"\n"},
        // Every spelling of infinity pandas reads as a number.
        {"infinity.csv", "a,b,c,d\ninf,Infinity,-Inf,1\n+inf,INF,-infinity,2\nInf,-inf,+Infinity,3\n"},
        {"lf.csv", Generate(1, "\n", false, true)},
        {"crlf.csv", Generate(2, "\r\n", true, true)},
        {"break.csv", Generate(3, "\n", true, true)},
        {"numbers.csv", Generate(4, "\n", true, false)},
        {"numbers-crlf.csv", Generate(5, "\r\n", false, false)},
        // Identifiers past float32's exact integers: a tracker's TrackID (10^9 + n; one track
        // missing its identifier), csvkit's 2^40 + k, a database's bigint 2^53 + 1 (NULL as an
        // empty field, a quoted one), and integers past 2^24 that floats keep apart.
        {"tracks.csv", Tracks()},
        {"csvkit.csv", "id,x,y\n1099511627776,1,2\n1099511627777,2,3\n1099511627778,3,4\n1099511627779,4,5\n"
                       "1099511627780,5,6\n1099511627781,6,7\n1099511627782,7,8\n1099511627783,8,9\n"},
        {"bigint.csv", "id,name,score,big\n9007199254740992,a,1.5,16777216\n9007199254740993,b,2.5,33554432\n"
                       ",c,3.5,-16777216\n\"9007199254740993\",d,4.5,1e9\n"},
    };
    // pandas reads every table in one run.
    std::string command = "/usr/bin/python3 " + std::string(LUMIVOX_MVD_CROSSCHECK);
    for (const Case& c : cases)
    {
        const std::filesystem::path csv = root.Path() / c.name;
        LvTest::WriteWholeFile(csv, c.text);
        command += std::string(c.header ? "" : " --no-header") + " " + csv.string() + " " + csv.string() + ".txt";
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const Case& c : cases)
    {
        const std::vector<std::string> found = Disagreements(store.db, root.Path() / c.name, c.header);
        EXPECT_TRUE(found.empty()) << c.name << Listed(found);
    }
    EXPECT_EQ(recorder->Requests().size(), 0u);
}

// Files pandas writes with each set of its writer options: every one the engine reads as
// pandas reads it, or one listed by the sweep with the reason it differs (and it must still
// differ: a listed case that comes to agree is taken off the list).
TEST(MVDCrossCheckTest, FilesPandasWritesAgreeWithItsReading)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    Store store(root.Path());
    const std::filesystem::path folder = root.Path() / "sweep";
    std::filesystem::create_directories(folder);
    const std::string command =
        "/usr/bin/python3 " + std::string(LUMIVOX_MVD_CROSSCHECK) + " --sweep " + folder.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream cases(LvTest::ReadWholeFile(folder / "cases.txt"));
    size_t swept = 0;
    for (std::string line; std::getline(cases, line);)
    {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab);
        const std::string reason = line.substr(tab + 1);
        const std::vector<std::string> found = Disagreements(store.db, folder / name, true);
        if (reason.empty())
            EXPECT_TRUE(found.empty()) << name << Listed(found);
        else
            EXPECT_FALSE(found.empty()) << name << " agrees with pandas now: take it off the list (" << reason << ")";
        ++swept;
    }
    EXPECT_GT(swept, 0u);
}
