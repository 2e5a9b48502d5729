/*
 * Reads CIF text token by token and hands the rows of registered categories to callbacks. Parse,
 * which ParseFile calls once the file is mapped and decoded, runs Dispatch; that sends loops to
 * ParseLoop and name-value pairs to ParseItems, and both end in Deliver, whose callback looks up
 * columns with GetColumn and then pulls rows with ParseRow. These methods share one current token,
 * held in m_token, m_valueStart, m_valueEnd and m_position, while m_keepValues tells whether the
 * current category is wanted. A category whose dependencies have not been delivered yet is noted
 * by position and read again by ProcessDeferred. With m_pdbxStyling on, SkipAhead passes over
 * unwanted text by line and ReadFixedRow takes values by character offset.
 */
#include "foundation/molecules/cifparser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/readonlyview.h"
#include "sbframework/sbtextscan.h"

namespace
{

// Number of strings m_values has room for before single items are gathered; a category with more
// items just makes it grow.
constexpr size_t SINGLE_ITEM_ROOM = 60;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// NUL is not a word character, so loops that scan a word stop at the end of the text without a
// separate bounds check.
bool IsWordChar(char c)
{
    return c != '\0' && c != '\t' && c != '\n' && c != '\r' && c != ' ';
}

// NUL counts as a line end, so line scans stop there as well; callers must then test for it before
// moving on.
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

// Changes ASCII letters only and does not depend on the locale, so a lowercased name keeps its
// length and offsets into it also fit the original spelling.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string Lowercase(const char* start, const char* end)
{
    std::string text(start, end);
    for (char& c : text)
        c = Lower(c);
    return text;
}

std::string Lowercase(const std::string& text)
{
    return Lowercase(text.data(), text.data() + text.size());
}

// Whether the word [start, end) begins with the lowercase keyword, letters in either case.
bool HasPrefix(const char* start, const char* end, const char* keyword)
{
    const size_t n = std::strlen(keyword);
    if (size_t(end - start) < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(start[i]) != keyword[i])
            return false;
    return true;
}

// The equal length makes this a whole-word match: "loop_" matches but "loop_x" does not.
bool IsWord(const char* start, const char* end, const char* keyword)
{
    return size_t(end - start) == std::strlen(keyword) && HasPrefix(start, end, keyword);
}

// Takes "\r\n" as one line end, so m_line goes up once for it. At NUL the pointer stays put, which
// keeps callers from running past the text.
const char* StepPastLineEnd(const char* p)
{
    if (*p == '\r' && p[1] == '\n')
        return p + 2;
    return *p == '\0' ? p : p + 1;
}

// A code of 0 means there is no system message to add, so the text ends after the colon.
std::string SystemError(const char* context, int code)
{
    return std::string(context) + ": " + (code != 0 ? std::strerror(code) : "");
}

} // namespace

CIFParser::CIFParser()
{
    Reset();
}

CIFParser::~CIFParser() = default;

const char* CIFParser::TokenName(TokenKind kind)
{
    switch (kind)
    {
    case TK_START_OF_INPUT:
        return "Start of intput";
    case TK_DATA_BLOCK:
        return "data_ block";
    case TK_GLOBAL:
        return "global_ keyword";
    case TK_LOOP:
        return "loop_ keyword";
    case TK_SAVE_FRAME:
        return "save_ frame";
    case TK_STOP:
        return "stop_ keyword";
    case TK_DATA_NAME:
        return "data name";
    case TK_DATA_VALUE:
        return "data value";
    case TK_LEFT_BRACKET:
        return "unquoted left square bracket";
    case TK_RIGHT_BRACKET:
        return "unquoted right square brecket";
    case TK_END_OF_INPUT:
        return "End of input";
    }
    return "";
}

// Dispatch calls this for a save_ token. This body ends the parse, because LineError throws.
void CIFParser::OnSaveFrame(const std::string&)
{
    LineError("unexpected save_ keyword");
}

void CIFParser::OnGlobalBlock()
{
    LineError("unexpected global_ keyword");
}

// Never returns. A line of 0 stands for m_line; errors in text fields pass the line the field
// opened on, since m_line has moved on by then.
void CIFParser::LineError(const std::string& message, uint64_t line) const
{
    throw std::runtime_error(message + " near line " + std::to_string(line != 0 ? line : m_line));
}

// Dependencies must be registered first, so m_categoryOrder always lists a category after those it
// depends on. ProcessDeferred relies on that order. Names are stored in lowercase because lookups
// use lowercase.
void CIFParser::RegisterCategory(const std::string& category, CategoryCallback callback,
                                 const std::vector<std::string>& dependencies)
{
    std::vector<std::string> lowered;
    for (const std::string& dependency : dependencies)
    {
        if (m_categories.find(Lowercase(dependency)) == m_categories.end())
            throw std::logic_error("Reference to unregistered dependency '" + dependency + "' in category '" +
                                   category + "'");
        lowered.push_back(Lowercase(dependency));
    }
    if (!callback)
        throw std::runtime_error("missing category callback");
    // A second registration under the same name is ignored and the first callback stays.
    const std::string name = Lowercase(category);
    if (m_categories.find(name) != m_categories.end())
        return;
    m_categoryOrder.push_back(name);
    m_categories.emplace(name, CategoryRecord{std::move(callback), std::move(lowered)});
}

// These two callbacks let the input itself set m_pdbxStyling and the fixed-width categories while
// it is being parsed.
void CIFParser::RegisterAuditCategories()
{
    RegisterCategory("audit_conform", [this] { ParseAuditConform(); });
    RegisterCategory("audit_syntax", [this] { ParseAuditSyntax(); });
}

// Parse calls Reset, which empties this set, so names added before Parse are lost; they have to be
// added during the parse or from OnReset.
void CIFParser::AddFixedWidthCategory(const std::string& name)
{
    m_fixedWidthCategories.insert(Lowercase(name));
}

bool CIFParser::IsFixedWidthCategory(const std::string& name) const
{
    return m_fixedWidthCategories.count(Lowercase(name)) != 0;
}

// Drops what belongs to one parse but keeps the registered categories and their order, so the same
// parser can read several texts. OnReset comes last and therefore sees the cleared state.
void CIFParser::Reset()
{
    m_parsing = false;
    m_pdbxStyling = false;
    m_fixedWidthCategories.clear();
    m_dataBlock.clear();
    m_category.clear();
    m_categoryAsWritten.clear();
    m_columns.clear();
    m_values.clear();
    m_firstRow = false;
    m_fixedOffsets.clear();
    m_seenCategories.clear();
    m_deferred.clear();
    m_token = TK_START_OF_INPUT;
    m_valueStart = nullptr;
    m_valueEnd = nullptr;
    m_tokenStart = m_input;
    m_tokenLine = 1;
    m_line = 1;
    m_position = m_input;
    m_keepValues = false;
    OnReset();
}

// The text must end in NUL and stay alive until this returns, because tokens point straight into
// it. A callback cannot start a nested parse, as m_parsing is still set.
void CIFParser::Parse(const char* text)
{
    if (m_parsing)
        LineError("Already parsing");
    m_input = SB::SkipByteOrderMark(text);
    m_inputEnd = nullptr;
    // Reset needs m_input in place, since it sets m_position from it, and it clears m_parsing, so
    // the flag can be raised only afterwards.
    Reset();
    m_parsing = true;
    try
    {
        Dispatch(false);
    }
    catch (...)
    {
        m_parsing = false;
        throw;
    }
    m_parsing = false;
    OnFinished();
}

// The view and the decoded string are locals that outlive the call to Parse, which keeps m_input
// valid throughout.
void CIFParser::ParseFile(const std::string& path)
{
    if (m_parsing)
        LineError("Already parsing");
    SB::Platform::ReadOnlyView::Error error;
    const std::unique_ptr<SB::Platform::ReadOnlyView> view =
        SB::Platform::ReadOnlyView::Open(std::filesystem::path(path), &error);
    if (view == nullptr)
    {
        switch (error.step)
        {
        case SB::Platform::ReadOnlyView::Error::STEP_OPEN:
            throw std::runtime_error(SystemError("opening file for reading", error.code));
        case SB::Platform::ReadOnlyView::Error::STEP_SIZE:
            throw std::runtime_error(SystemError("getting file size", error.code));
        case SB::Platform::ReadOnlyView::Error::STEP_MAPPING:
            throw std::runtime_error(SystemError("creating file mapping", error.code));
        default:
            throw std::runtime_error(SystemError("creating file view", error.code));
        }
    }
    // UTF-16 text is parsed as its UTF-8; other text in place (its view ends in a NUL).
    std::string_view text;
    std::string decoded, reason;
    if (!SB::DecodeText(std::string_view(view->Data(), size_t(view->Size())), text, decoded, reason))
        throw std::runtime_error(reason);
    Parse(text.data() == decoded.data() ? decoded.c_str() : view->Data());
}

// True for a pointer into the input, false for null or for one into m_tokenText. The end of
// m_tokenText counts as inside it, so an empty text field is still recognised as owned.
bool CIFParser::InText(const char* pointer) const
{
    // Text fields and data names live in m_tokenText; everything else points into the input.
    const char* ownBegin = m_tokenText.data();
    return pointer != nullptr && !(pointer >= ownBegin && pointer <= ownBegin + m_tokenText.size());
}

// Loads the next token and stays at TK_END_OF_INPUT once there. Value pointers are set for plain,
// quoted and text-field values only while m_keepValues is on; otherwise they keep older contents.
// Data names and the data_ and save_ tokens set them regardless, because the callers need those
// names.
void CIFParser::NextToken()
{
    if (m_token == TK_END_OF_INPUT)
        return;
    const char* p = m_position;
    for (;;)
    {
        const char c = *p;
        if (c == ' ' || c == '\t')
        {
            ++p;
            continue;
        }
        if (c == '\n' || c == '\r')
        {
            p = StepPastLineEnd(p);
            ++m_line;
            continue;
        }
        if (c == '#')
        {
            while (!IsLineEnd(*p))
                ++p;
            continue;
        }
        break;
    }
    m_tokenStart = p;
    m_tokenLine = m_line;
    const char c = *p;
    if (c == '\0')
    {
        m_token = TK_END_OF_INPUT;
        m_position = p;
        return;
    }
    if (c == '\'' || c == '"')
    {
        // A quote closes the value only when a blank or line end follows it, so 'O5'' followed by
        // a space gives O5'. A quoted value cannot run over a line end.
        const char* s = p + 1;
        for (;;)
        {
            const char d = *s;
            if (d == '\n' || d == '\r' || d == '\0')
                LineError("unterminated string");
            if (d == c)
            {
                if (s[1] == '\0')
                    LineError("unterminated string");
                if (IsSpace(s[1]))
                    break;
            }
            ++s;
        }
        if (m_keepValues)
        {
            m_valueStart = p + 1;
            m_valueEnd = s;
        }
        m_position = s + 1;
        m_token = TK_DATA_VALUE;
        return;
    }
    // A semicolon opens a text field only as the first character of a line; elsewhere it is part
    // of an ordinary word.
    if (c == ';' && (p == m_input || p[-1] == '\n' || p[-1] == '\r'))
    {
        if (m_dataBlock.empty())
            LineError("string outside of data block", m_line);
        const uint64_t openLine = m_line;
        if (m_keepValues)
            m_tokenText.clear();
        const char* s = p + 1;
        for (;;)
        {
            const char* lineStart = s;
            while (!IsLineEnd(*s))
                ++s;
            if (m_keepValues)
                m_tokenText.append(lineStart, s);
            if (*s == '\0')
            {
                m_position = s;
                m_token = TK_END_OF_INPUT;
                LineError("incomplete multiline data value", openLine);
            }
            // The line end is stepped over before looking for the closing semicolon, and '\n' is
            // added only if the field goes on. So ";ab", "cd", ";" on three lines gives "ab\ncd",
            // with no trailing line end and with "\r\n" turned into '\n'.
            s = StepPastLineEnd(s);
            ++m_line;
            if (*s == ';')
                break;
            if (m_keepValues)
                m_tokenText.push_back('\n');
        }
        // The pointers are taken after the last append, because growing m_tokenText may move its
        // storage.
        if (m_keepValues)
        {
            m_valueStart = m_tokenText.data();
            m_valueEnd = m_tokenText.data() + m_tokenText.size();
        }
        m_position = s + 1;
        m_token = TK_DATA_VALUE;
        return;
    }
    // The name is stored without its leading underscore in m_tokenText, which the next name or
    // kept text field overwrites. Callers must copy what they need before the next call.
    if (c == '_')
    {
        const char* s = p + 1;
        while (IsWordChar(*s))
            ++s;
        m_tokenText.assign(p + 1, s);
        m_valueStart = m_tokenText.data();
        m_valueEnd = m_tokenText.data() + m_tokenText.size();
        m_position = s;
        m_token = TK_DATA_NAME;
        return;
    }
    if (c == '[' || c == ']')
    {
        m_position = p + 1;
        m_token = c == '[' ? TK_LEFT_BRACKET : TK_RIGHT_BRACKET;
        return;
    }
    const char* s = p;
    while (IsWordChar(*s))
        ++s;
    m_position = s;
    const char first = Lower(c);
    // Keywords start with one of these four letters, so other words skip the comparisons. data_
    // and save_ match as prefixes, with the rest of the word as their name; the others must be the
    // whole word, so "loop_x" is a value.
    if (first == 'd' || first == 'g' || first == 'l' || first == 's')
    {
        if (HasPrefix(p, s, "data_"))
        {
            m_token = TK_DATA_BLOCK;
            m_valueStart = p + 5;
            m_valueEnd = s;
            return;
        }
        if (IsWord(p, s, "global_"))
        {
            m_token = TK_GLOBAL;
            return;
        }
        if (IsWord(p, s, "loop_"))
        {
            m_token = TK_LOOP;
            return;
        }
        if (HasPrefix(p, s, "save_"))
        {
            m_token = TK_SAVE_FRAME;
            m_valueStart = p + 5;
            m_valueEnd = s;
            return;
        }
        if (IsWord(p, s, "stop_"))
        {
            m_token = TK_STOP;
            return;
        }
    }
    if (m_keepValues)
    {
        m_valueStart = p;
        m_valueEnd = s;
    }
    m_token = TK_DATA_VALUE;
}

// Runs the whole text when oneCategory is false. ProcessDeferred passes true to read one category
// from a noted position; then a data_, global_ or save_ token ends the run instead of being
// handled.
void CIFParser::Dispatch(bool oneCategory)
{
    NextToken();
    while (m_token != TK_END_OF_INPUT)
    {
        switch (m_token)
        {
        case TK_DATA_BLOCK:
            if (oneCategory)
                return;
            // Deferred categories belong to the block that is ending, so they are read before
            // m_seenCategories and m_dataBlock change. ProcessDeferred restores the current token,
            // whose value is the new block's name.
            if (!m_deferred.empty())
                ProcessDeferred();
            m_seenCategories.clear();
            m_dataBlock.assign(m_valueStart, m_valueEnd);
            OnDataBlock(m_dataBlock);
            if (m_pdbxStyling)
                SkipAhead(true);
            else
                NextToken();
            break;
        case TK_GLOBAL:
            if (oneCategory)
                return;
            if (!m_deferred.empty())
                ProcessDeferred();
            OnGlobalBlock();
            NextToken();
            break;
        case TK_SAVE_FRAME:
            if (oneCategory)
                return;
            if (!m_deferred.empty())
                ProcessDeferred();
            OnSaveFrame(std::string(m_valueStart, m_valueEnd));
            NextToken();
            break;
        case TK_LOOP:
            if (ParseLoop(oneCategory))
                return;
            break;
        case TK_DATA_NAME:
            if (ParseItems(oneCategory))
                return;
            break;
        // LineError throws, so these cases do not fall into one another.
        case TK_STOP:
            LineError("unexpected stop_ keyword");
        case TK_DATA_VALUE:
            LineError("unexpected data value");
        case TK_LEFT_BRACKET:
            LineError("left square bracket is illegal outside of quotes in CIF 1.1");
        case TK_RIGHT_BRACKET:
            LineError("right square bracket is illegal outside of quotes in CIF 1.1");
        default:
            NextToken();
            break;
        }
    }
    // The last data block has no following data_ token to set off its deferred categories, so they
    // are read here.
    if (!oneCategory && !m_deferred.empty())
        ProcessDeferred();
}

// Splits a data name, already without its underscore, into category and item. With dotted names
// "atom_site.label_id" gives "atom_site" and "label_id". Otherwise it cuts at underscores and
// looks for a registered category.
CIFParser::FoundCategory CIFParser::FindCategory(const char* start, const char* end, bool forLoop) const
{
    FoundCategory found;
    const std::string lower = Lowercase(start, end);
    size_t cut = std::string::npos;
    if (m_dottedNames)
    {
        cut = lower.find('.');
        if (cut == std::string::npos)
            cut = lower.size();
        found.category = lower.substr(0, cut);
        found.registered = m_categories.count(found.category) != 0;
    }
    else
    {
        bool matched = false;
        // Tries prefixes from the longest down, so with "atom" and "atom_site" both registered,
        // "atom_site_label" goes to "atom_site" with item "label". The full name itself is not
        // tried, as it would leave no item.
        size_t at = lower.size();
        while (at > 0)
        {
            const size_t underscore = lower.rfind('_', at - 1);
            if (underscore == std::string::npos || underscore == 0)
                break;
            const std::string prefix = lower.substr(0, underscore);
            if (m_categories.count(prefix) != 0)
            {
                found.category = prefix;
                // Without dots, a loop whose category has already been delivered in this block is
                // treated as unregistered, so its values are passed over.
                found.registered = !(forLoop && m_seenCategories.count(prefix) != 0);
                matched = true;
                cut = underscore;
                break;
            }
            at = underscore;
        }
        if (!matched)
        {
            // With no registered prefix the first underscore decides: "cell_length_a" becomes
            // category "cell" and item "length_a".
            cut = lower.find('_');
            if (cut == std::string::npos)
                cut = lower.size();
            found.category = lower.substr(0, cut);
            found.registered = false;
        }
    }
    // The category is a prefix of the lowercase name, so the same number of characters from the
    // original gives its written spelling, which ParseLoop compares against.
    found.asWritten.assign(start, start + found.category.size());
    found.item = cut < lower.size() ? lower.substr(cut + 1) : std::string();
    return found;
}

// If a dependency has not been delivered in this block, notes where the category starts and turns
// m_keepValues off, so the caller passes over its values for now. emplace keeps the first position
// if the category turns up again.
void CIFParser::TestDependencies(const char* position, uint64_t line)
{
    const auto record = m_categories.find(m_category);
    if (record == m_categories.end())
        return;
    for (const std::string& dependency : record->second.dependencies)
        if (m_seenCategories.count(dependency) == 0)
        {
            m_keepValues = false;
            m_deferred.emplace(m_category, DeferredCategory{position, line});
            return;
        }
}

// Runs the callback for m_category with m_columns filled, and for single items m_values too. For a
// loop the current token is the first one after the names, and the callback moves on by calling
// ParseRow.
void CIFParser::Deliver()
{
    m_seenCategories.insert(m_category);
    m_firstRow = true;
    // Copied: a callback may register nothing, but the map must not be touched mid-call.
    const CategoryCallback callback = m_categories[m_category].callback;
    callback();
    // Cleaned up here because a callback may return before reading each row; leftover columns or
    // offsets would otherwise leak into the next category.
    m_firstRow = false;
    m_columns.clear();
    m_values.clear();
    m_fixedOffsets.clear();
    m_keepValues = false;
}

// Reads the names of a loop, delivers the category if it is wanted, then gets past the values that
// were not read. Returns true only for oneCategory, which tells Dispatch to stop.
bool CIFParser::ParseLoop(bool oneCategory)
{
    const char* loopPosition = m_tokenStart;
    const uint64_t loopLine = m_tokenLine;
    NextToken();
    if (m_token != TK_DATA_NAME)
        LineError(std::string("expected data name after loop_, not ") + TokenName(m_token));
    // The first name decides for the whole loop whether the category ends at a dot or at an
    // underscore.
    m_dottedNames = std::memchr(m_valueStart, '.', size_t(m_valueEnd - m_valueStart)) != nullptr;
    FoundCategory found = FindCategory(m_valueStart, m_valueEnd, true);
    m_category = found.category;
    m_categoryAsWritten = found.asWritten;
    m_keepValues = found.registered;
    // Skipped when a deferred category is read again: it is then delivered even if its dependency
    // never appeared, rather than being put off a second time.
    if (m_keepValues && !oneCategory)
        TestDependencies(loopPosition, loopLine);
    if (m_keepValues)
        m_columns.push_back(found.item);
    NextToken();
    const char separator = m_dottedNames ? '.' : '_';
    while (m_token == TK_DATA_NAME)
    {
        const size_t length = size_t(m_valueEnd - m_valueStart);
        const size_t prefix = m_categoryAsWritten.size();
        // Later names must repeat the category exactly as the first one spelled it, case included,
        // and have the separator right after it. The length test comes first so that the
        // comparison stays inside the name.
        if (length <= prefix || std::memcmp(m_valueStart, m_categoryAsWritten.data(), prefix) != 0 ||
            m_valueStart[prefix] != separator)
            LineError("loop_ may only be for one category");
        if (m_keepValues)
            m_columns.push_back(Lowercase(m_valueStart + prefix + 1, m_valueEnd));
        NextToken();
    }
    if (m_keepValues)
        Deliver();
    if (oneCategory)
    {
        m_category.clear();
        return true;
    }
    if (m_pdbxStyling)
    {
        // Dispatch handles reserved tokens itself. Anything else is left-over data that SkipAhead
        // can pass by line; data names are worth stopping at only while AllCategoriesSeen() is
        // false.
        const bool reserved = m_token == TK_DATA_BLOCK || m_token == TK_GLOBAL || m_token == TK_LOOP ||
                              m_token == TK_SAVE_FRAME || m_token == TK_STOP || m_token == TK_END_OF_INPUT;
        if (!reserved && !(m_token == TK_DATA_NAME && !AllCategoriesSeen()))
            SkipAhead(!AllCategoriesSeen());
    }
    else
    {
        while (m_token == TK_DATA_VALUE)
            NextToken();
    }
    m_category.clear();
    return false;
}

// Collects name-value pairs as long as they share a category and delivers them as one row when the
// category changes or the pairs end.
bool CIFParser::ParseItems(bool oneCategory)
{
    m_values.reserve(SINGLE_ITEM_ROOM);
    m_category.clear();
    m_dottedNames = std::memchr(m_valueStart, '.', size_t(m_valueEnd - m_valueStart)) != nullptr;
    while (true)
    {
        const char* namePosition = m_tokenStart;
        const uint64_t nameLine = m_tokenLine;
        std::string item;
        bool stays = false;
        // Without dots, a name that continues the current category needs no new lookup: in "cell",
        // "cell_angle_beta" stays and gives "angle_beta". Case is ignored here, unlike in
        // ParseLoop.
        if (!m_dottedNames && !m_category.empty())
        {
            const size_t prefix = m_category.size();
            const size_t length = size_t(m_valueEnd - m_valueStart);
            if (length > prefix && Lowercase(m_valueStart, m_valueStart + prefix) == m_category &&
                m_valueStart[prefix] == '_')
            {
                stays = true;
                item = Lowercase(m_valueStart + prefix + 1, m_valueEnd);
            }
        }
        if (!stays)
        {
            FoundCategory found = FindCategory(m_valueStart, m_valueEnd, false);
            item = found.item;
            if (m_category.empty() || found.category != m_category)
            {
                // The previous category goes out before m_category is replaced, because Deliver
                // looks up the callback by it. The name just read is already copied into found and
                // item.
                const bool hadPrevious = !m_category.empty();
                if (m_keepValues)
                    Deliver();
                if (oneCategory && hadPrevious)
                {
                    m_category.clear();
                    return true;
                }
                m_category = found.category;
                m_categoryAsWritten = found.asWritten;
                m_keepValues = found.registered;
                m_values.reserve(SINGLE_ITEM_ROOM);
                // The noted position is that of the category's first name, so a later reading
                // meets the complete run of items.
                if (m_keepValues && !oneCategory)
                    TestDependencies(namePosition, nameLine);
            }
        }
        if (m_keepValues)
            m_columns.push_back(item);
        NextToken();
        if (m_token != TK_DATA_VALUE)
            LineError(std::string("expected data value after data name, not ") + TokenName(m_token));
        // Copied because the next token may overwrite m_tokenText, and because the values have to
        // wait until the whole category is read.
        if (m_keepValues)
            m_values.emplace_back(m_valueStart, m_valueEnd);
        NextToken();
        if (m_token != TK_DATA_NAME)
            break;
    }
    if (m_keepValues)
        Deliver();
    if (oneCategory)
    {
        m_category.clear();
        return true;
    }
    const bool reserved = m_token == TK_DATA_BLOCK || m_token == TK_GLOBAL || m_token == TK_LOOP ||
                          m_token == TK_SAVE_FRAME || m_token == TK_STOP || m_token == TK_END_OF_INPUT;
    if (AllCategoriesSeen() && !reserved)
        SkipAhead(false);
    m_category.clear();
    return false;
}

// Rereads the deferred categories from their noted positions and then puts the tokenizer back, so
// the caller carries on with the token it had.
void CIFParser::ProcessDeferred()
{
    std::map<std::string, DeferredCategory> deferred;
    deferred.swap(m_deferred);
    const char* position = m_position;
    const TokenKind token = m_token;
    const std::string tokenText = m_tokenText;
    // Pointers into the owned token text are kept as offsets: the text is rebuilt below.
    const bool ownStart = m_valueStart != nullptr && !InText(m_valueStart);
    const size_t startOffset = ownStart ? size_t(m_valueStart - m_tokenText.data()) : 0;
    const size_t endOffset = ownStart ? size_t(m_valueEnd - m_tokenText.data()) : 0;
    const char* valueStart = m_valueStart;
    const char* valueEnd = m_valueEnd;
    const char* tokenStart = m_tokenStart;
    const uint64_t tokenLine = m_tokenLine;
    const uint64_t line = m_line;
    // Registration order puts dependencies first, so a deferred category that others depend on is
    // delivered before them.
    for (const std::string& name : m_categoryOrder)
    {
        if (m_seenCategories.count(name) != 0)
            continue;
        const auto entry = deferred.find(name);
        if (entry == deferred.end())
            continue;
        m_position = entry->second.position;
        m_line = entry->second.line;
        // NextToken returns at once on TK_END_OF_INPUT, which may well be the current token here,
        // so it has to be replaced for the reread to start.
        m_token = TK_START_OF_INPUT;
        Dispatch(true);
    }
    // m_tokenText is restored before the pointers, because those that pointed into it are rebuilt
    // from offsets into the new contents.
    m_position = position;
    m_token = token;
    m_tokenText = tokenText;
    m_valueStart = ownStart ? m_tokenText.data() + startOffset : valueStart;
    m_valueEnd = ownStart ? m_tokenText.data() + endOffset : valueEnd;
    m_tokenStart = tokenStart;
    m_tokenLine = tokenLine;
    m_line = line;
    m_category.clear();
    m_keepValues = false;
}

// Drops the rest of the current line and then looks only at the start of each line, which is
// quicker than splitting it into tokens but relies on the regular layout m_pdbxStyling stands for.
// Keywords must be in lowercase here and stand first on the line.
void CIFParser::SkipAhead(bool acceptDataNames)
{
    const char* p = m_position;
    for (;;)
    {
        while (!IsLineEnd(*p))
            ++p;
        if (*p == '\0')
            break;
        p = StepPastLineEnd(p);
        ++m_line;
        const char* end = p;
        while (IsWordChar(*end))
            ++end;
        switch (*p)
        {
        case '\0':
            m_position = p;
            m_tokenStart = p;
            m_token = TK_END_OF_INPUT;
            return;
        case ';':
        {
            const uint64_t openLine = m_line;
            for (;;)
            {
                while (!IsLineEnd(*p))
                    ++p;
                if (*p == '\0')
                {
                    m_position = p;
                    m_token = TK_END_OF_INPUT;
                    LineError("incomplete multiline data value", openLine);
                }
                p = StepPastLineEnd(p);
                ++m_line;
                // Here a text field ends only at a line holding nothing but a semicolon, so a text
                // line that merely begins with one does not end it. The outer loop then drops that
                // closing line.
                if (p[0] == ';' && IsLineEnd(p[1]))
                    break;
            }
            continue;
        }
        // With acceptDataNames off, a line starting with a name is passed over like a line of
        // values; continue goes back to the outer loop, not out of the switch.
        case '_':
            if (acceptDataNames)
            {
                m_position = p;
                NextToken();
                return;
            }
            continue;
        default:
            break;
        }
        m_tokenStart = p;
        m_tokenLine = m_line;
        if (std::strncmp(p, "data_", 5) == 0)
        {
            m_token = TK_DATA_BLOCK;
            m_valueStart = p + 5;
            m_valueEnd = end;
            m_position = end;
            return;
        }
        if (std::strncmp(p, "global_", 7) == 0)
        {
            m_token = TK_GLOBAL;
            m_position = p + 7;
            return;
        }
        if (std::strncmp(p, "loop_", 5) == 0 && IsSpace(p[5]))
        {
            m_token = TK_LOOP;
            m_position = p + 5;
            return;
        }
        if (std::strncmp(p, "save_", 5) == 0)
        {
            m_token = TK_SAVE_FRAME;
            m_valueStart = p + 5;
            m_valueEnd = end;
            m_position = end;
            return;
        }
        if (std::strncmp(p, "stop_", 5) == 0 && IsSpace(p[5]))
        {
            m_token = TK_STOP;
            m_position = p + 5;
            return;
        }
    }
    m_position = p;
    m_tokenStart = p;
    m_token = TK_END_OF_INPUT;
}

// To be called from a callback before its rows are used up, since ParseRow empties m_columns at
// the end. Case is ignored. A missing optional column gives -1, which ParseRow passes over.
int32_t CIFParser::GetColumn(const std::string& name, bool required)
{
    if (m_columns.empty())
        throw std::runtime_error("must be parsing a table before getting a column position");
    const std::string lower = Lowercase(name);
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i] == lower)
            return int32_t(i);
    if (required)
        LineError("Missing column '" + name + "'");
    return -1;
}

// onValue gets just the start. For loop values that points into the input with no NUL after the
// value, so the callback must find the end itself, as strtof does.
void CIFParser::CallParser(const ValueParser& parser, const char* start, const char* end) const
{
    if (parser.wantsEnd)
        parser.onRange(start, end);
    else
        parser.onValue(start);
}

// Calls the parsers for one row and returns false when there are no more. After a loop row the
// first token of the next row is already loaded, and that token decides whether another row
// follows.
bool CIFParser::ParseRow(ValueParsers& parsers)
{
    if (m_category.empty())
        LineError("no values available");
    if (m_columns.empty())
        return false;
    // Sorting happens once, on the caller's own vector, so the same vector has to be passed for
    // the rows that follow. The values can then be met in a single walk from left to right.
    if (m_firstRow)
    {
        m_firstRow = false;
        m_fixedOffsets.clear();
        std::stable_sort(parsers.begin(), parsers.end(),
                         [](const ValueParser& a, const ValueParser& b) { return a.column < b.column; });
        if (m_pdbxStyling && m_values.empty() && m_fixedWidthCategories.count(m_category) != 0)
            ProbeFixedWidthRow();
    }
    // Missing columns have -1 and sort to the front: for columns -1, 0 and 2, first becomes 1.
    size_t first = 0;
    while (first < parsers.size() && parsers[first].column < 0)
        ++first;
    // Single items form exactly one row. Clearing m_columns makes the next call return false.
    if (!m_values.empty())
    {
        for (size_t i = first; i < parsers.size(); ++i)
            if (size_t(parsers[i].column) < m_values.size())
            {
                const std::string& value = m_values[size_t(parsers[i].column)];
                CallParser(parsers[i], value.c_str(), value.c_str() + value.size());
            }
        m_columns.clear();
        m_values.clear();
        return true;
    }
    if (m_token != TK_DATA_VALUE)
    {
        m_columns.clear();
        return false;
    }
    // If the row does not fit, ReadFixedRow has gone back to its first value and cleared the
    // offsets, so this row and the rest of the loop are read by token.
    if (!m_fixedOffsets.empty() && ReadFixedRow(parsers, first))
        return true;
    size_t next = first;
    for (size_t column = 0; column < m_columns.size(); ++column)
    {
        if (m_token != TK_DATA_VALUE)
            LineError(std::string("not enough data values, found ") + TokenName(m_token));
        if (next < parsers.size() && size_t(parsers[next].column) == column)
        {
            CallParser(parsers[next], m_valueStart, m_valueEnd);
            ++next;
        }
        // Moves on only after the callback has run, because a text field's value lies in
        // m_tokenText and may be overwritten.
        NextToken();
    }
    return true;
}

// Measures where each column starts in the first row of a loop. Leaves m_fixedOffsets empty, and
// the tokenizer as it was, if the row does not lie on one line of the input.
void CIFParser::ProbeFixedWidthRow()
{
    const char* first = m_valueStart;
    if (!InText(first) || first <= m_input)
        return;
    // A quoted value starts after its quote, so a word character just before it means the row
    // begins one position earlier. The first value must stand at the start of its line.
    const char* row = IsWordChar(first[-1]) ? first - 1 : first;
    if (row > m_input && !IsLineEnd(row[-1]))
        return;
    // Kept so the row can be read again from its first value if measuring fails. m_tokenText needs
    // no copy, since InText has shown that this value lies in the input.
    const char* position = m_position;
    const uint64_t line = m_line;
    const TokenKind token = m_token;
    const char* valueStart = m_valueStart;
    const char* valueEnd = m_valueEnd;
    const char* tokenStart = m_tokenStart;
    const uint64_t tokenLine = m_tokenLine;
    std::vector<int32_t> offsets{0};
    bool oneLine = true;
    for (size_t column = 1; column < m_columns.size(); ++column)
    {
        NextToken();
        if (m_line != line || m_token != TK_DATA_VALUE || !InText(m_valueStart))
        {
            oneLine = false;
            break;
        }
        const char* value = m_valueStart;
        // Offsets count from the row start to the opening quote, if there is one. The row "1 'A B'
        // C" gives 0, 2 and 8, followed below by 9 for the end.
        offsets.push_back(int32_t(IsSpace(value[-1]) ? value - row : value - 1 - row));
    }
    const char* end = oneLine ? m_valueEnd : nullptr;
    if (end != nullptr)
    {
        while (!IsLineEnd(*end))
            ++end;
        if (*end == '\r' && end[1] == '\n')
            ++end;
        if (end - row > std::numeric_limits<int32_t>::max())
            oneLine = false;
    }
    if (!oneLine)
    {
        m_position = position;
        m_line = line;
        m_token = token;
        m_valueStart = valueStart;
        m_valueEnd = valueEnd;
        m_tokenStart = tokenStart;
        m_tokenLine = tokenLine;
        return;
    }
    // The closing entry makes the list one longer than the number of columns, which is how
    // ReadFixedRow gets its count.
    offsets.push_back(int32_t(end - row));
    // The tokenizer now stands at the row's last value. Only the start has to go back to the first
    // value, because ReadFixedRow works out the rest from it.
    m_valueStart = first;
    m_fixedOffsets = std::move(offsets);
}

// Reads one row by the measured offsets and loads the first token of the next. If the row has
// another layout, goes back to its start and returns false.
bool CIFParser::ReadFixedRow(ValueParsers& parsers, size_t first)
{
    const char* start = m_valueStart;
    // The current token has to be the row's first value, at the start of a line of the input, or
    // the offsets would have nothing to count from.
    if (!InText(start) || start <= m_input)
        LineError("PDBx/mmCIF styling lost");
    const char* row = IsWordChar(start[-1]) ? start - 1 : start;
    if (row > m_input && !IsLineEnd(row[-1]))
        LineError("PDBx/mmCIF styling lost");
    // The row's real end: reads stay inside it, and a row that does not fit the measured
    // layout is read token by token instead.
    const char* lineEnd = row;
    while (!IsLineEnd(*lineEnd))
        ++lineEnd;
    const size_t columns = m_fixedOffsets.size() - 1;
    const char* lastStart = row + m_fixedOffsets[columns - 1];
    // The row's last value must start in its column and end where the line does: a line that
    // stops short of it, or that goes on past it (blanks aside), holds a row that wraps onto
    // the next line or is laid out otherwise.
    bool fits = lastStart < lineEnd && !IsSpace(*lastStart) && (columns == 1 || IsSpace(lastStart[-1]));
    if (fits)
    {
        const char* end = lastStart + 1;
        if (*lastStart == '\'' || *lastStart == '"')
        {
            // A quoted value ends at its closing quote followed by a blank or the line end.
            while (end < lineEnd && !(*end == *lastStart && (end + 1 == lineEnd || IsSpace(end[1]))))
                ++end;
            fits = end < lineEnd;
            ++end;
        }
        else
            while (end < lineEnd && !IsSpace(*end))
                ++end;
        while (end < lineEnd && IsSpace(*end))
            ++end;
        fits = fits && end == lineEnd;
    }
    // Checks that each wanted column has a value starting at its offset, with a blank before it.
    // Offsets rise and the last one is known to lie inside the line, so these reads do too.
    for (size_t i = first; i < parsers.size() && fits; ++i)
    {
        const size_t column = size_t(parsers[i].column);
        if (column >= columns)
            continue;
        const char* s = row + m_fixedOffsets[column];
        if (IsSpace(*s) || (column > 0 && !IsSpace(s[-1])))
            fits = false;
    }
    if (!fits)
    {
        // Offsets are dropped for the rest of the loop. m_line needs no change, since the row
        // starts on the current line.
        m_fixedOffsets.clear();
        m_position = row;
        m_tokenStart = row;
        NextToken();
        return false;
    }
    for (size_t i = first; i < parsers.size(); ++i)
    {
        const size_t column = size_t(parsers[i].column);
        if (column >= columns)
            continue;
        const char* s = row + m_fixedOffsets[column];
        // A column reaches to the start of the next one, cut at the line end. In "ATOM 1 N", with
        // offsets 0, 5 and 7, column 1 covers positions 5 and 6, and trimming the blank leaves
        // "1".
        const char* e = column + 1 == columns ? lineEnd : std::min(row + m_fixedOffsets[column + 1], lineEnd);
        if (*s == '\'' || *s == '"')
        {
            // Searches back from the column's end, so a quote inside the value does not cut it
            // short.
            const char* close = e - 1;
            while (close > s && *close != *s)
                --close;
            if (close == s)
            {
                // No closing quote inside the column: the row does not fit after all.
                m_fixedOffsets.clear();
                m_position = row;
                m_tokenStart = row;
                NextToken();
                return false;
            }
            CallParser(parsers[i], s + 1, close);
            continue;
        }
        while (e > s && IsSpace(e[-1]))
            --e;
        CallParser(parsers[i], s, e);
    }
    // The next row begins after the line end; its first token decides whether the loop goes on.
    m_position = StepPastLineEnd(lineEnd);
    // At the end of the text StepPastLineEnd does not move, and then there is no new line to
    // count.
    if (m_position != lineEnd)
        ++m_line;
    NextToken();
    return true;
}

// Turns styling on when the input names this dictionary with a version above 4: 5.0 does, 4.0 does
// not. Missing columns leave the defaults, so nothing changes. It never turns styling off.
void CIFParser::ParseAuditConform()
{
    std::string dictName;
    float dictVersion = 0.0f;
    ValueParsers parsers;
    parsers.emplace_back(GetColumn("dict_name", false),
                         [&dictName](const char* start, const char* end) { dictName.assign(start, end); });
    parsers.emplace_back(GetColumn("dict_version", false),
                         [&dictVersion](const char* value) { dictVersion = std::strtof(value, nullptr); });
    ParseRow(parsers);
    if (dictName == "mmcif_pdbx.dic" && dictVersion > 4.0f)
    {
        m_pdbxStyling = true;
        AddFixedWidthCategory("atom_site");
        AddFixedWidthCategory("struct_conn");
        AddFixedWidthCategory("atom_site_anisotrop");
    }
}

// Replaces both the styling flag and the fixed-width names, so it overrides what an earlier
// audit_conform set; a missing or negative flag turns styling off.
void CIFParser::ParseAuditSyntax()
{
    bool caseSensitive = false;
    std::vector<std::string> fixedWidth;
    ValueParsers parsers;
    parsers.emplace_back(GetColumn("case_sensitive_flag", false),
                         [&caseSensitive](const char* value) { caseSensitive = value[0] == 'Y' || value[0] == 'y'; });
    parsers.emplace_back(GetColumn("fixed_width", false),
                         [&fixedWidth](const char* start, const char* end)
                         {
                             const auto blank = [](char c)
                             { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
                             for (const char* p = start; p < end;)
                             {
                                 while (p < end && blank(*p))
                                     ++p;
                                 const char* word = p;
                                 while (p < end && !blank(*p))
                                     ++p;
                                 // Trailing blanks leave an empty word, which is not added. A
                                 // value of "atom_site struct_conn" gives two names.
                                 if (p > word)
                                     fixedWidth.emplace_back(word, p);
                             }
                         });
    ParseRow(parsers);
    m_pdbxStyling = caseSensitive;
    m_fixedWidthCategories.clear();
    for (const std::string& name : fixedWidth)
        AddFixedWidthCategory(name);
}
