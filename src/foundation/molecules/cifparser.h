#pragma once
// CIFParser reads CIF 1.1 text with the PDBx/mmCIF conventions and hands the values of the
// categories a deriving reader registered to that category's callback. The text is scanned
// once: data blocks, loops and single-item groups are recognised, and each occurrence of a
// registered category calls its callback, inside which the reader asks for column positions
// (GetColumn) and pulls rows through a list of value parsers (ParseRow). Everything else is
// passed over without being stored. Files are mapped read-only and loop values reach the
// parsers as pointers into the mapping (docs/cif-parsing.md).
//
// PDBx styling: when the audit categories declare the strict layout (RegisterAuditCategories),
// unwanted text is passed over by looking at line starts only, and loops of the fixed-width
// categories are read at column offsets measured on their first row.
//
// Calling order: construct; RegisterCategory for each wanted category; Parse or ParseFile;
// inside a callback GetColumn, then ParseRow until it returns false (or fewer times).
//
// Errors: every grammar and file error is thrown as std::runtime_error whose text ends with
// " near line " and the line number (file errors carry the system's message instead); a
// registration naming an unregistered dependency throws std::logic_error. After an error the
// object can parse again.
//
// Thread safety: none; one object parses one text at a time, on its caller's thread, and
// the callbacks run on that thread in text order.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CIFParser
{
public:
    enum TokenKind
    {
        TK_START_OF_INPUT = 0,
        TK_DATA_BLOCK = 1,
        TK_GLOBAL = 2,
        TK_LOOP = 3,
        TK_SAVE_FRAME = 4,
        TK_STOP = 5,
        TK_DATA_NAME = 6,
        TK_DATA_VALUE = 7,
        TK_LEFT_BRACKET = 8,
        TK_RIGHT_BRACKET = 9,
        TK_END_OF_INPUT = 10,
    };

    using CategoryCallback = std::function<void()>;

    // Binds one column to one callback. A negative column is absent: its callback never runs.
    // onValue gets the value's first byte only (the value is followed by whitespace, its
    // closing quote or, for text fields and single items, a NUL); onRange gets [start, end).
    struct ValueParser
    {
        ValueParser(int32_t column, std::function<void(const char*, const char*)> onRange)
            : column(column), wantsEnd(true), onRange(std::move(onRange))
        {
        }
        ValueParser(int32_t column, std::function<void(const char*)> onValue)
            : column(column), wantsEnd(false), onValue(std::move(onValue))
        {
        }
        int32_t column;
        bool wantsEnd;
        std::function<void(const char*)> onValue;
        std::function<void(const char*, const char*)> onRange;
    };
    using ValueParsers = std::vector<ValueParser>;

    CIFParser();
    virtual ~CIFParser();
    CIFParser(const CIFParser&) = delete;
    CIFParser& operator=(const CIFParser&) = delete;

    // Registers a category (names compared case-insensitively) whose callback runs once per
    // occurrence; dependencies must be registered already and are delivered before it within
    // a data block (else it is delivered at the block's end). A second registration of a name
    // keeps the first.
    void RegisterCategory(const std::string& category, CategoryCallback callback,
                          const std::vector<std::string>& dependencies = {});
    // Registers audit_conform and audit_syntax, whose handlers detect PDBx styling.
    void RegisterAuditCategories();
    void AddFixedWidthCategory(const std::string& name);

    // Parses text that ends with a NUL byte.
    void Parse(const char* text);
    // Maps the file read-only (with a NUL after its last byte) and parses it.
    void ParseFile(const std::string& path);

    // Inside a callback: the column of an item of the current category (case-insensitive), -1
    // when absent and not required.
    int32_t GetColumn(const std::string& name, bool required);
    // Inside a callback: delivers the next row to the parsers (the same list every call of a
    // delivery); false when no row is left.
    bool ParseRow(ValueParsers& parsers);
    // Bytes from the start of the text to the scanning position.
    int64_t GetPosition() const { return m_input != nullptr ? int64_t(m_position - m_input) : 0; }

    bool GetPDBXStyling() const { return m_pdbxStyling; }
    bool IsFixedWidthCategory(const std::string& name) const;
    // The name error messages print for a token kind.
    static const char* TokenName(TokenKind kind);

protected:
    virtual void OnDataBlock(const std::string& name) {}
    virtual void OnSaveFrame(const std::string& name);
    virtual void OnGlobalBlock();
    virtual void OnReset() {}
    virtual void OnFinished() {}

    // Throws std::runtime_error: message + " near line " + line (0: the current line).
    [[noreturn]] void LineError(const std::string& message, uint64_t line = 0) const;

private:
    struct CategoryRecord
    {
        CategoryCallback callback;
        std::vector<std::string> dependencies;
    };
    struct DeferredCategory
    {
        const char* position;
        uint64_t line;
    };
    struct FoundCategory
    {
        std::string category;  // lowercase
        std::string asWritten; // as in the data name
        std::string item;      // lowercase
        bool registered = false;
    };

    void Reset();
    void NextToken();
    void Dispatch(bool oneCategory);
    // Return true when a one-category dispatch is done.
    bool ParseLoop(bool oneCategory);
    bool ParseItems(bool oneCategory);
    FoundCategory FindCategory(const char* start, const char* end, bool forLoop) const;
    void TestDependencies(const char* position, uint64_t line);
    void Deliver();
    void ProcessDeferred();
    void SkipAhead(bool acceptDataNames);
    bool InText(const char* pointer) const;
    void ProbeFixedWidthRow();
    // False when the row does not fit the measured layout (it is then read token by token).
    bool ReadFixedRow(ValueParsers& parsers, size_t first);
    void CallParser(const ValueParser& parser, const char* start, const char* end) const;
    void ParseAuditConform();
    void ParseAuditSyntax();
    bool AllCategoriesSeen() const { return m_seenCategories.size() >= m_categories.size(); }

    std::map<std::string, CategoryRecord> m_categories;
    std::vector<std::string> m_categoryOrder;
    bool m_parsing = false;
    bool m_pdbxStyling = false;
    const char* m_input = nullptr;
    const char* m_inputEnd = nullptr; // the terminating NUL, when known
    std::string m_dataBlock;
    std::string m_category;
    std::string m_categoryAsWritten;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_values;
    bool m_firstRow = false;
    std::vector<int32_t> m_fixedOffsets;
    std::set<std::string> m_fixedWidthCategories;
    std::set<std::string> m_seenCategories;
    std::map<std::string, DeferredCategory> m_deferred;
    bool m_dottedNames = false;
    TokenKind m_token = TK_START_OF_INPUT;
    const char* m_valueStart = nullptr;
    const char* m_valueEnd = nullptr;
    const char* m_tokenStart = nullptr; // the first byte of the current token in the text
    uint64_t m_tokenLine = 1;
    std::string m_tokenText;
    uint64_t m_line = 1;
    const char* m_position = nullptr;
    bool m_keepValues = false;
};
