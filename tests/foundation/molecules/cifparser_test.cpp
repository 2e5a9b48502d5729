// The CIF tokenizer and category dispatcher: values, errors with their lines in LF, CR and CR LF
// copies, dependencies and deferral, single items, file input, PDBx styling and fixed-width rows.

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/molecules/cifparser.h"
#include "testsupport.h"

namespace
{

// A parser that records what its categories deliver: "category:item=value" per value, rows
// separated by "|".
class RecordingParser : public CIFParser
{
public:
    // Registers a category whose callback logs its rows as one entry per delivery. The lambda
    // copies the name and items because it runs later, inside Parse, when the arguments are gone.
    // It also holds this, so the parser must stay where it is once categories are registered.
    void Want(const std::string& category, const std::vector<std::string>& items,
              const std::vector<std::string>& dependencies = {})
    {
        RegisterCategory(
            category,
            [this, category, items]
            {
                ValueParsers parsers;
                // Sized once and not resized afterwards, because the value parsers below keep a
                // reference to it and write to their element by index.
                std::vector<std::string> row(items.size());
                // The columns are asked for as optional, so an item missing from the text leaves
                // its string empty where a required one would throw.
                for (size_t i = 0; i < items.size(); ++i)
                    parsers.emplace_back(GetColumn(items[i], false),
                                         [&row, i](const char* start, const char* end) { row[i].assign(start, end); });
                std::string delivered = category + ":";
                // ParseRow hands the values of one row to the parsers and returns false when no
                // row is left, so row is complete inside the loop.
                while (ParseRow(parsers))
                {
                    for (size_t i = 0; i < items.size(); ++i)
                        delivered += items[i] + "=" + row[i] + (i + 1 < items.size() ? "," : "");
                    delivered += "|";
                    // Without this, an item that gets no value in the next row would show the one
                    // from the row before.
                    for (std::string& value : row)
                        value.clear();
                }
                log.push_back(delivered);
            },
            dependencies);
    }
    using CIFParser::LineError;
    std::vector<std::string> log;
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search continues after the inserted text. Starting again at the same place would never
    // end for a newline replaced by CR LF, since the replacement contains what is searched for.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The message of what a parse of the text throws, or "" when it does not.
std::string ErrorOf(CIFParser& parser, const std::string& text)
{
    try
    {
        parser.Parse(text.c_str());
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return std::string();
}

} // namespace

TEST(CIFParser, ValuesReachTheirColumns)
{
    RecordingParser parser;
    // The text spells the last item CARTN_X, so this also shows that column names match in any
    // case.
    parser.Want("atom_site", {"id", "label_atom_id", "Cartn_x"});
    // A quote closes a string only when white space follows, so 'it''s' keeps both inner quotes.
    // Row 3 is spread over several lines with a text field in the middle; in row 4 the semicolon
    // does not start its line, so ;x is an ordinary value. The question mark is passed on as it
    // stands.
    parser.Parse("data_x\n"
                 "loop_\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.CARTN_X\n"
                 "1 'it''s' 1.5\n2 \"a'b c\" -2\n3\n;line1\nline2\n;\n7\n"
                 "4 ;x ?\n");
    ASSERT_EQ(parser.log.size(), 1u);
    EXPECT_EQ(parser.log[0], "atom_site:id=1,label_atom_id=it''s,Cartn_x=1.5|id=2,label_atom_id=a'b c,Cartn_x=-2|"
                             "id=3,label_atom_id=line1\nline2,Cartn_x=7|id=4,label_atom_id=;x,Cartn_x=?|");
}

TEST(CIFParser, TextFieldsKeepTheirLines)
{
    struct Case
    {
        const char* field;
        const char* value;
    };
    // The value runs from just after the opening semicolon to just before the line break that
    // precedes the closing one. A break directly after the opening semicolon is therefore kept,
    // and CR LF and lone CR both arrive as LF.
    for (const Case& c : {Case{";line1\nline2\n;", "line1\nline2"}, Case{";\nabc\n;", "\nabc"},
                          Case{";a\r\nb\r\n;", "a\nb"}, Case{";a\rb\r;", "a\nb"}})
    {
        RecordingParser parser;
        parser.Want("cell", {"note"});
        parser.Parse((std::string("data_x\n_cell.note\n") + c.field + "\n").c_str());
        ASSERT_EQ(parser.log.size(), 1u) << c.field;
        EXPECT_EQ(parser.log[0], std::string("cell:note=") + c.value + "|") << c.field;
    }
}

// Each grammar error with its line, in LF, CR and CR LF copies of the same text.
TEST(CIFParser, ErrorsNameTheirLineWhateverTheLineEnds)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"data_x\n_a.b 'abc\n", "unterminated string near line 2"},
        {"data_x\n_a.b\n'abc'", "unterminated string near line 3"},
        {"\n;text\n;\n", "string outside of data block near line 2"},
        {"data_\n\n;text\n;\n", "string outside of data block near line 3"},
        {"data_x\n_a.b\n;never\nclosed\n", "incomplete multiline data value near line 3"},
        {"data_x\nloop_\n1\n", "expected data name after loop_, not data value near line 3"},
        {"data_x\nloop_\n_a.x\n_b.y\n1 2\n", "loop_ may only be for one category near line 4"},
        {"data_x\nloop_\n_atom_site.id\n_ATOM_SITE.x\n1 2\n", "loop_ may only be for one category near line 4"},
        {"data_x\n_a.b\n_a.c 1\n", "expected data value after data name, not data name near line 3"},
        {"data_x\n\nstop_\n", "unexpected stop_ keyword near line 3"},
        {"data_x\n# comment\nvalue\n", "unexpected data value near line 3"},
        {"data_x\n\n[\n", "left square bracket is illegal outside of quotes in CIF 1.1 near line 3"},
        {"data_x\n\n]\n", "right square bracket is illegal outside of quotes in CIF 1.1 near line 3"},
        {"data_x\n\nsave_frame\n", "unexpected save_ keyword near line 3"},
        {"data_x\n\nglobal_\n", "unexpected global_ keyword near line 3"},
        {"data_x\nloop_\n_atom_site.id\n_atom_site.x\n1 2\n3\n", "not enough data values, found End of input near line 7"},
        {"data_x\nloop_\n_atom_site.id\n_atom_site.x\n1 2\n3\nloop_\n_b.c\n1\n",
         "not enough data values, found loop_ keyword near line 7"},
        {"data_x\nloop_\n_atom_site.id\n1\n", "Missing column 'Cartn_x' near line 4"},
    };
    for (const Case& c : cases)
        for (const char* newline : {"\n", "\r", "\r\n"})
        {
            RecordingParser parser;
            // The callback captures the parser and the case by reference, which holds because the
            // parse ends within the same pass of the loop.
            parser.RegisterCategory("atom_site",
                                    [&parser, &c]
                                    {
                                        CIFParser::ValueParsers parsers;
                                        parsers.emplace_back(parser.GetColumn("id", true), [](const char*) {});
                                        parsers.emplace_back(parser.GetColumn("x", false), [](const char*) {});
                                        // Cartn_x is required in the one case that expects the
                                        // missing column message; the other atom_site texts lack
                                        // it too and would otherwise fail with the wrong error.
                                        parsers.emplace_back(parser.GetColumn("Cartn_x", std::string(c.message).find("Missing") != std::string::npos),
                                                             [](const char*) {});
                                        // The rows are read to the end because the shortage of
                                        // values shows up in the second row, after a good first
                                        // one.
                                        while (parser.ParseRow(parsers))
                                        {
                                        }
                                    });
            // A CR LF pair has to count as one line end, or the numbers would double in the third
            // copy. The second number printed is zero for the one-character line ends.
            EXPECT_EQ(ErrorOf(parser, Replace(c.text, "\n", newline)), c.message)
                << c.text << " with line end " << int(newline[0]) << int(newline[1]);
        }
}

TEST(CIFParser, ReservedWordsAndLineStartScan)
{
    // Reserved words in any case are keywords to the tokenizer; loop_x and stop_x are values.
    RecordingParser parser;
    parser.Want("a", {"b"});
    // data_ and save_ carry a name after the underscore, whereas loop_, stop_ and global_ are
    // keywords only as whole words. That makes loop_x and stop_x two rows of the one-column loop.
    EXPECT_EQ(ErrorOf(parser, "DATA_x\nLoop_\n_a.b\nloop_x\nstop_x\n"), "");
    ASSERT_EQ(parser.log.size(), 1u);
    EXPECT_EQ(parser.log[0], "a:b=loop_x|b=stop_x|");
    // The same parser is used again after each error, so a parse that throws must leave it ready
    // for the next.
    EXPECT_EQ(ErrorOf(parser, "data_x\nSTOP_\n"), "unexpected stop_ keyword near line 2");
    EXPECT_EQ(ErrorOf(parser, "data_x\nSave_f\n"), "unexpected save_ keyword near line 2");
    EXPECT_EQ(ErrorOf(parser, "data_x\nGLOBAL_\n"), "unexpected global_ keyword near line 2");
}

TEST(CIFParser, DependenciesDeferToTheBlockEnd)
{
    RecordingParser parser;
    // A dependency has to be registered before the category that names it, which fixes the order
    // of these calls.
    parser.Want("first", {"v"});
    parser.Want("second", {"v"}, {"first"});
    parser.Want("third", {"v"}, {"second"});
    parser.Want("lonely", {"v"}, {"first"});
    // The unknown name is refused at registration with a logic_error, before any text is parsed.
    EXPECT_THROW(parser.Want("broken", {"v"}, {"nothing"}), std::logic_error);
    try
    {
        parser.Want("broken", {"v"}, {"Nothing"});
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ(error.what(), "Reference to unregistered dependency 'Nothing' in category 'broken'");
    }
    // An empty std::function is refused here instead of failing when the category turns up in a
    // text.
    EXPECT_THROW(parser.RegisterCategory("empty", CIFParser::CategoryCallback()), std::runtime_error);

    // third and second come before what they need: both are delivered at the block's end, in
    // registration order, after first; the next block starts afresh.
    parser.Parse("data_one\n_third.v 3\n_second.v 2\n_first.v 1\n"
                 "data_two\n_lonely.v L\n");
    // lonely needs first, which the second block does not contain; it is still delivered at the
    // end of its block, so a callback cannot count on its dependency having had data.
    EXPECT_EQ(parser.log, (std::vector<std::string>{"first:v=1|", "second:v=2|", "third:v=3|", "lonely:v=L|"}));
}

TEST(CIFParser, SingleItemCategories)
{
    RecordingParser parser;
    // The second cell delivery has no length_b, which is logged as empty and not as the 2 of the
    // first.
    parser.Want("cell", {"length_a", "length_b"});
    parser.Want("entry", {"id"});
    // Underscore-joined names, a category delivered twice with another between, and exactly
    // one row each time.
    parser.Parse("data_x\n_cell_length_a 1\n_cell_length_b 2\n_entry_id E\n_cell_length_a 3\n");
    EXPECT_EQ(parser.log,
              (std::vector<std::string>{"cell:length_a=1,length_b=2|", "entry:id=E|", "cell:length_a=3,length_b=|"}));

    // A second ParseRow of a single-item category returns false; outside a category nothing is
    // available.
    RecordingParser rows;
    int delivered = 0;
    rows.RegisterCategory("cell",
                          [&]
                          {
                              CIFParser::ValueParsers parsers;
                              // The item is asked for in capitals and written in small letters; as
                              // a required column it would throw if the match depended on case.
                              parsers.emplace_back(rows.GetColumn("LENGTH_A", true), [](const char*) {});
                              EXPECT_TRUE(rows.ParseRow(parsers));
                              EXPECT_FALSE(rows.ParseRow(parsers));
                              ++delivered;
                          });
    rows.Parse("data_x\n_cell.length_a 1\n");
    // The checks inside the callback prove nothing unless it ran, hence the counter.
    EXPECT_EQ(delivered, 1);
    CIFParser::ValueParsers none;
    // The parser has finished, so no category is current; asking for rows or columns then throws
    // instead of returning an empty result.
    EXPECT_THROW(rows.ParseRow(none), std::runtime_error);
    EXPECT_THROW(rows.GetColumn("x", false), std::runtime_error);
}

TEST(CIFParser, UnreadRowsArePassedOverAndParsesRepeat)
{
    RecordingParser parser;
    int firstRowsOnly = 0;
    parser.RegisterCategory("atom_site",
                            [&]
                            {
                                CIFParser::ValueParsers parsers;
                                parsers.emplace_back(parser.GetColumn("id", true), [](const char*) {});
                                // One of three rows is taken. The parser has to step over the
                                // other two itself, or the values 2 and 3 would stand in front of
                                // _entry.
                                parser.ParseRow(parsers);
                                ++firstRowsOnly;
                            });
    parser.Want("entry", {"id"});
    const char* text = "data_x\nloop_\n_atom_site.id\n1\n2\n3\n_entry.id E\n";
    parser.Parse(text);
    // The registrations outlive a parse, so the second run delivers the same again.
    parser.Parse(text);
    EXPECT_EQ(firstRowsOnly, 2);
    EXPECT_EQ(parser.log, (std::vector<std::string>{"entry:id=E|", "entry:id=E|"}));
}

TEST(CIFParser, NestedParseIsRefused)
{
    RecordingParser parser;
    std::string nested;
    parser.RegisterCategory("a",
                            [&]
                            {
                                // The error is caught inside the callback, so the outer parse
                                // carries on and the message can be checked after it.
                                try
                                {
                                    parser.Parse("data_y\n");
                                }
                                catch (const std::runtime_error& error)
                                {
                                    nested = error.what();
                                }
                            });
    parser.Parse("data_x\n\n_a.b 1\n");
    EXPECT_EQ(nested, "Already parsing near line 4");
}

TEST(CIFParser, FileInput)
{
    LvTest::TempDir folder;
    RecordingParser parser;
    parser.Want("a", {"b"});
    const std::string missing = (folder / "missing.cif").string();
    // Empty text is accepted by Parse, while an empty file fails in ParseFile below, because a
    // mapping of zero length cannot be made.
    EXPECT_EQ(ErrorOf(parser, ""), "");
    try
    {
        parser.ParseFile(missing);
        ADD_FAILURE() << "a missing file parsed";
    }
    catch (const std::runtime_error& error)
    {
        // The first part names the step that failed and the rest is the system's text for the
        // error.
        EXPECT_EQ(std::string(error.what()), "opening file for reading: No such file or directory");
    }
    LvTest::WriteWholeFile(folder / "empty.cif", "");
    try
    {
        parser.ParseFile((folder / "empty.cif").string());
        ADD_FAILURE() << "an empty file parsed";
    }
    catch (const std::runtime_error& error)
    {
        // Just the beginning is compared, since the remainder comes from the system.
        EXPECT_EQ(std::string(error.what()).rfind("creating file mapping: ", 0), 0u) << error.what();
    }
    // A file of exactly one page ends without a byte after it in its own mapping: the value
    // at its very end is still read up to a terminator.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::string text = "data_x\n_a.b ";
    // The text before the value is 12 characters long, so with a page of 4096 bytes the value has
    // 4084 and the file fills the page exactly. A reader that expects a zero byte after the text
    // would run off the mapping.
    text += std::string(page - text.size(), 'v');
    ASSERT_EQ(text.size(), page);
    LvTest::WriteWholeFile(folder / "page.cif", text);
    parser.ParseFile((folder / "page.cif").string());
    // One entry also shows that the two failed files delivered nothing.
    ASSERT_EQ(parser.log.size(), 1u);
    EXPECT_EQ(parser.log[0], "a:b=" + std::string(page - 12, 'v') + "|");
}

TEST(CIFParser, StylingFromTheAuditCategories)
{
    struct Case
    {
        const char* text;
        bool styled;
        std::vector<std::string> fixedWidth;
    };
    // Styling needs the exact dictionary name, in small letters, and a recent enough version: 5.0
    // passes and 4.0 does not. A case_sensitive_flag of N turns it off again. Without a
    // fixed_width item the three default categories apply; with one, its list replaces them,
    // lower-cased, so atom_site_anisotrop drops out of the last case.
    const Case cases[] = {
        {"data_x\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n", true,
         {"atom_site", "struct_conn", "atom_site_anisotrop"}},
        {"data_x\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 4.0\n", false, {}},
        {"data_x\n_audit_conform.dict_name MMCIF_PDBX.DIC\n_audit_conform.dict_version 5.0\n", false, {}},
        {"data_x\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n#\n"
         "_audit_syntax.case_sensitive_flag N\n",
         false, {}},
        {"data_x\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n#\n"
         "_audit_syntax.case_sensitive_flag yes\n_audit_syntax.fixed_width\n;Atom_Site\nstruct_conn\n;\n",
         true, {"atom_site", "struct_conn"}},
    };
    for (const Case& c : cases)
    {
        RecordingParser parser;
        // Without this the parser has no callbacks for the audit categories, so it has to come
        // before Parse.
        parser.RegisterAuditCategories();
        parser.Parse(c.text);
        EXPECT_EQ(parser.GetPDBXStyling(), c.styled) << c.text;
        // Three names are probed in each case, so a category wrongly marked as fixed width is
        // caught as well as one that is missing.
        for (const char* name : {"atom_site", "struct_conn", "atom_site_anisotrop"})
            EXPECT_EQ(parser.IsFixedWidthCategory(name),
                      std::find(c.fixedWidth.begin(), c.fixedWidth.end(), name) != c.fixedWidth.end())
                << c.text << " " << name;
    }
}

// A styled loop read by offsets delivers what its unstyled copy delivers; quoted values lose
// their quotes; a first row spread over two lines is read token by token; a comment between
// rows followed by an indented row loses the styling.
TEST(CIFParser, FixedWidthRows)
{
    const std::string audit = "data_x\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n#\n";
    const std::string header = "loop_\n_atom_site.id\n_atom_site.name\n_atom_site.x\n";
    const std::string expected = "atom_site:id=1,name=N,x=1.5|id=22,name=O5',x=-2.25|id=3,name=CA,x=7|";
    struct Case
    {
        std::string rows;
        std::string expected;
    };
    // In the first case the values start at offsets 0, 3 and 9 in each row, quotes included. In
    // the fifth case O5' has no quotes, so -2.25 starts at 7 and not at 9, and the row can no
    // longer be read by offset.
    const Case cases[] = {
        {"1  N     1.5   \n22 \"O5'\" -2.25 \n3  CA    7     \n#\n_entry.id E\n", expected},
        {"1 N\n1.5\n22 \"O5'\" -2.25\n3 CA 7\n#\n", expected},
        {"1  N     1.5   \r\n22 \"O5'\" -2.25 \r\n3  CA    7     \r\n#\r\n", expected},
        // A shorter row whose values still stand in their columns, and one whose values do not
        // (read token by token).
        {"1  N     1.5   \n22 'O5'' -2.25\n3  CA    7     \n", expected},
        {"1  N     1.5   \n22 O5' -2.25\n3  CA    7     \n", expected},
        {"1  N     1.5   \n# note\n  22 \"O5'\" -2.25 \n", "PDBx/mmCIF styling lost near line 11"},
    };
    for (const Case& c : cases)
    {
        RecordingParser styled;
        styled.RegisterAuditCategories();
        styled.Want("atom_site", {"id", "name", "x"});
        styled.Want("entry", {"id"});
        const std::string error = ErrorOf(styled, audit + header + c.rows);
        // An expected text with "near line" in it is an error message, so there are no rows to
        // compare and the unstyled copy is skipped.
        if (c.expected.find("near line") != std::string::npos)
        {
            EXPECT_EQ(error, c.expected);
            continue;
        }
        EXPECT_EQ(error, "") << c.rows;
        ASSERT_FALSE(styled.log.empty()) << c.rows;
        // The first entry is compared because some rows are followed by an entry category, which
        // adds a second.
        EXPECT_EQ(styled.log[0], c.expected) << c.rows;
        RecordingParser plain;
        plain.Want("atom_site", {"id", "name", "x"});
        // This copy has neither the audit text nor the audit categories, so the same rows are read
        // token by token and must give the same result.
        plain.Parse(("data_x\n" + header + c.rows).c_str());
        ASSERT_FALSE(plain.log.empty());
        EXPECT_EQ(plain.log[0], c.expected) << c.rows;
    }
}

TEST(CIFParser, FixedWidthLoopEndsAtItsHashLine)
{
    RecordingParser parser;
    parser.RegisterAuditCategories();
    int rows = 0;
    // Starts as true so that the test fails if the callback never runs.
    bool afterEnd = true;
    parser.RegisterCategory("atom_site",
                            [&]
                            {
                                CIFParser::ValueParsers parsers;
                                parsers.emplace_back(parser.GetColumn("id", true), [](const char*) {});
                                while (parser.ParseRow(parsers))
                                    ++rows;
                                // One more call after the end must return false again and not take
                                // the hash line or the following loop as a row.
                                afterEnd = parser.ParseRow(parsers);
                            });
    // The second loop belongs to a category nobody registered; its values are passed over and must
    // not add to the row count.
    parser.Parse("data_x\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n#\n"
                 "loop_\n_atom_site.id\n_atom_site.x\n1 2\n3 4\n#\nloop_\n_other.a\n1\n");
    EXPECT_EQ(rows, 2);
    EXPECT_FALSE(afterEnd);
}
