// Generated CSV tables imported into a real store and read back agree, value for value, with
// an independent reading of the same files (Python's csv module, the two number patterns
// with re, numpy.float32 values): csvcrosscheck.py.

#include <gtest/gtest.h>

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

// A table of a few hundred rows: numbers written in every accepted form and some that are
// no numbers, a text column (or with withText false a sixth column of numbers), a short and
// a long row now and then, and the given line end.
std::string Generate(unsigned seed, const char* lineEnd, bool finalBreak, bool withText)
{
    std::mt19937 random(seed);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const auto number = [&]() -> std::string
    {
        switch (pick(9))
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
        default:
            return std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
        }
    };
    const char* words[] = {"alpha", "beta", "gamma", " delta ", ""};
    // The first data line decides the types: its numeric fields are numbers.
    std::string text =
        "x,y,z,size,kind,w" + std::string(lineEnd) + (withText ? "1.5,2,3,4,first,6" : "1.5,2,3,4,5,6");
    for (int row = 1; row < 300; ++row)
    {
        text += lineEnd;
        const int fields = pick(25) == 0 ? 4 : (pick(25) == 0 ? 7 : 6);
        for (int f = 0; f < fields; ++f)
        {
            if (f > 0)
                text += ",";
            text += f == 4 && withText ? std::string(words[pick(5)]) : number();
        }
    }
    if (finalBreak)
        text += lineEnd;
    return text;
}

} // namespace

TEST(MVDCrossCheckTest, TheStoredTableAgreesWithAnIndependentReading)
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
        unsigned seed;
        const char* lineEnd;
        bool finalBreak;
        bool withText;
    };
    const Case cases[] = {{"lf.csv", 1, "\n", false, true},
                          {"crlf.csv", 2, "\r\n", true, true},
                          {"break.csv", 3, "\n", true, true},
                          {"numbers.csv", 4, "\n", true, false},
                          {"numbers-crlf.csv", 5, "\r\n", false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path csv = root.Path() / c.name;
        LvTest::WriteWholeFile(csv, Generate(c.seed, c.lineEnd, c.finalBreak, c.withText));
        ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, csv, true));
        const MVD::DataSet set = MVD::Loader::LoadFromDatabase(db, c.name);

        const std::filesystem::path expected = root.Path() / (std::string(c.name) + ".txt");
        const std::string command = "/usr/bin/python3 " + std::string(LUMIVOX_MVD_CROSSCHECK) + " " + csv.string() +
                                    " " + expected.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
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
                EXPECT_EQ(db.GetValue<int32_t>("default::mvdCount", -1), std::stoi(f[1]));
                continue;
            }
            const size_t j = std::stoul(f[1]);
            ASSERT_LT(j, set.GetColumnCount()) << line;
            const MVD::Column& column = *set.GetColumns()[j];
            if (f[0] == "column")
            {
                ++columnsSeen;
                EXPECT_EQ(column.GetName(), f[2]);
                EXPECT_EQ(column.GetType(), f[3] == "float" ? MVD::COLUMN_FLOAT : MVD::COLUMN_TEXT) << line;
            }
            else if (f[0] == "value")
            {
                ++valuesSeen[j];
                const std::string key = f[2];
                if (column.GetType() == MVD::COLUMN_FLOAT)
                {
                    const auto& values = dynamic_cast<const MVD::FloatColumn&>(column).GetValues();
                    ASSERT_EQ(values.count(key), 1u) << line;
                    EXPECT_EQ(Bits(values.at(key)), f[3]) << line;
                }
                else
                    EXPECT_EQ(set.GetValueText(key, j), f[3]) << line;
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
