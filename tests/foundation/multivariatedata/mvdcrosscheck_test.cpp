// CSV tables imported into a real store, and parsed as the import parses them, agree row for
// row and value for value with pandas.read_csv's reading of the same files (csvcrosscheck.py:
// pandas for the rows and fields, the engine's typing rules applied with re and numpy): tables
// written out here with every awkward part of the format (quoted commas, line breaks and
// doubled quotes, short and over-long rows, blank lines, a final line break, a header longer
// than the first data row) and generated ones of a few hundred rows.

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

// A table of a few hundred rows: numbers written in every accepted form and some that are
// no numbers, some of them quoted, a text column of words (some quoted, holding a comma,
// doubled quotes or a line break; or with withText false a sixth column of numbers), a short
// and a long row now and then, a blank line now and then, and the given line end.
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
            const char* others[] = {"", "1e5", "1.", "0x10", "-", "7,"};
            return others[pick(6)];
        }
        case 6:
            return "0.1234567891234";
        case 7:
            return "\"" + std::to_string(pick(1000)) + "." + std::to_string(pick(100)) + "\"";
        default:
            return std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
        }
    };
    const char* words[] = {"alpha", "beta", "gamma", " delta ", "", "\"gamma, delta\"", "\"say \"\"hi\"\"\"",
                           "\"two\nlines\"", "\"\"", "x\"y"};
    // The first data line decides the types: its numeric fields are numbers.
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
            text += f == 4 && withText ? std::string(words[pick(10)]) : number();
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

} // namespace

TEST(MVDCrossCheckTest, TablesAgreeWithPandas)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    std::filesystem::create_directories(root.Path() / "project");
    std::shared_ptr<ProjectIO::ProjectImplStandard> meta = ProjectIO::ProjectImplStandard::Create();
    meta->Open(root.Path() / "project", "meta");
    leveldb::Options options;
    options.create_if_missing = true;
    ASSERT_TRUE(meta->InitDB(options));
    ProjectIO::DBAccessor db = meta->GetDBAccessor();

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
        {"lf.csv", Generate(1, "\n", false, true)},
        {"crlf.csv", Generate(2, "\r\n", true, true)},
        {"break.csv", Generate(3, "\n", true, true)},
        {"numbers.csv", Generate(4, "\n", true, false)},
        {"numbers-crlf.csv", Generate(5, "\r\n", false, false)},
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
        SCOPED_TRACE(c.name);
        const std::filesystem::path csv = root.Path() / c.name;
        const std::filesystem::path expected = csv.string() + ".txt";

        // The parse keys each row by its place among the data records (a skipped one keeps its
        // place): in the order of those numbers they are pandas's rows.
        MVD::DataSet set;
        int32_t accepted = 0;
        size_t badLine = 0;
        ASSERT_EQ(MVD::Loader::ParseCSV(c.text, c.name, c.header, set, accepted, badLine), MVD::Loader::PARSE_OK);
        ASSERT_GT(set.GetColumnCount(), 0u);
        std::vector<size_t> rows;
        for (const std::string& key : set.GetColumns()[0]->GetKeys())
            rows.push_back(std::stoul(key));
        std::sort(rows.begin(), rows.end());
        // The import through the store: the same count, names and types.
        ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, csv, c.header));
        const MVD::DataSet stored = MVD::Loader::LoadFromDatabase(db, c.name);
        ASSERT_EQ(stored.GetColumnCount(), set.GetColumnCount());

        std::istringstream facts(LvTest::ReadWholeFile(expected));
        std::map<size_t, size_t> valuesSeen;
        size_t columnsSeen = 0;
        std::string line;
        while (std::getline(facts, line))
        {
            std::vector<std::string> f;
            std::istringstream parts(line);
            for (std::string part; std::getline(parts, part, '\t');)
                f.push_back(part);
            if (line.back() == '\t')
                f.push_back("");
            ASSERT_GE(f.size(), 2u) << line;
            if (f[0] == "count")
            {
                EXPECT_EQ(size_t(accepted), std::stoul(f[1]));
                EXPECT_EQ(rows.size(), std::stoul(f[1]));
                EXPECT_EQ(db.GetValue<int32_t>("default::mvdCount", -1), std::stoi(f[1]));
                continue;
            }
            const size_t j = std::stoul(f[1]);
            ASSERT_LT(j, set.GetColumnCount()) << line;
            const MVD::Column& column = *set.GetColumns()[j];
            if (f[0] == "column")
            {
                ++columnsSeen;
                const int32_t type = f[3] == "float" ? MVD::COLUMN_FLOAT : MVD::COLUMN_TEXT;
                EXPECT_EQ(Hex(column.GetName()), f[2]) << line;
                EXPECT_EQ(column.GetType(), type) << line;
                EXPECT_EQ(Hex(stored.GetColumns()[j]->GetName()), f[2]) << line;
                EXPECT_EQ(stored.GetColumns()[j]->GetType(), type) << line;
            }
            else if (f[0] == "value")
            {
                ++valuesSeen[j];
                const size_t r = std::stoul(f[2]);
                ASSERT_LT(r, rows.size()) << line;
                const std::string key = std::to_string(rows[r]);
                if (column.GetType() == MVD::COLUMN_FLOAT)
                {
                    const auto& values = dynamic_cast<const MVD::FloatColumn&>(column).GetValues();
                    ASSERT_EQ(values.count(key), 1u) << line;
                    EXPECT_EQ(Bits(values.at(key)), f[3]) << line;
                }
                else
                    EXPECT_EQ(Hex(set.GetValueText(key, j)), f[3]) << line;
            }
            else if (f[0] == "range")
            {
                EXPECT_EQ(Bits(column.GetMin()), f[2]) << line;
                EXPECT_EQ(Bits(column.GetMax()), f[3]) << line;
            }
        }
        EXPECT_EQ(columnsSeen, set.GetColumnCount());
        for (size_t j = 0; j < set.GetColumnCount(); ++j)
            EXPECT_EQ(valuesSeen[j], set.GetColumns()[j]->GetValueCount()) << j;
    }
    EXPECT_EQ(recorder->Requests().size(), 0u);
}
