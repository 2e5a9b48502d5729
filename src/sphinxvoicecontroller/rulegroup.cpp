/*
 * Writes trees of words and groups in three matching forms: a regular expression, a JSGF
 * expression and the plain list of phrases the JSGF text accepts. Each group asks its children for
 * their form and joins the results, as alternatives or as a sequence. The registry gathers the
 * live groups of an id under one new alternatives group, and GrammarRule wraps that group's JSGF
 * text into a grammar for the recogniser. A change to how one form treats empty or optional
 * children has to be matched in the others.
 */
#include "sphinxvoicecontroller/rulegroup.h"

#include <algorithm>
#include <sstream>

namespace VoiceCmd
{

namespace
{

const char* const EMPTY_RULE_TEXT = "error message | empty rule";

std::string MakeOptional(const std::string& text)
{
    // The space sits inside the optional part, so that it vanishes together with the text.
    return "(?: " + text + ")?";
}

// Adds the phrase unless it is there; false once there are more than limit.
bool AddPhrase(std::vector<std::string>& phrases, const std::string& phrase, size_t limit)
{
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end())
        phrases.push_back(phrase);
    // The check follows the insertion: with limit 2, a third distinct phrase is stored and gives
    // false, while a duplicate changes nothing.
    return phrases.size() <= limit;
}

// The words of a text as the grammar's notation reads them: separated by single spaces.
std::string Words(const std::string& text)
{
    std::istringstream words(text);
    std::string phrase;
    for (std::string word; words >> word;)
        phrase += (phrase.empty() ? "" : " ") + word;
    return phrase;
}

} // namespace

std::string RuleWord::ToRegex() const
{
    // The capture goes inside the optional wrapper, giving "(?: (word))?", which keeps the leading
    // space out of the captured text.
    std::string text = m_isCapturing ? "(" + m_word + ")" : m_word;
    return m_isOptional ? MakeOptional(text) : text;
}

std::string RuleWord::ToJsgf() const
{
    return m_isOptional ? "[" + m_word + "]" : m_word;
}

bool RuleWord::ToPhrases(size_t limit, std::vector<std::string>& phrases) const
{
    phrases.clear();
    return AddPhrase(phrases, Words(m_word), limit) && (!m_isOptional || AddPhrase(phrases, "", limit));
}

RuleGroup& RuleGroup::AddWord(const std::string& word)
{
    Append(std::make_shared<RuleWord>(word, false));
    return *this;
}

RuleGroup& RuleGroup::AddRule(const std::shared_ptr<IRule>& rule)
{
    // The pointer must not be null, since IsEmpty and the writers dereference each child.
    Append(rule);
    return *this;
}

bool RuleGroup::IsEmpty() const
{
    for (const std::shared_ptr<IRule>& child : m_children)
        if (!child->IsEmpty())
            return false;
    return true;
}

std::string RuleGroup::ToRegex() const
{
    if (m_children.empty())
        return "";
    std::string text;
    if (m_kind == KIND_ALTERNATIVES)
    {
        for (const std::shared_ptr<IRule>& child : m_children)
            if (!child->IsEmpty())
                text += child->ToRegex() + "|";
    }
    else if (m_kind == KIND_SEQUENCE)
    {
        // "open", an optional "the" and "door" give "open(?: the)? door", which matches with or
        // without the middle word.
        for (const std::shared_ptr<IRule>& child : m_children)
        {
            // An optional child's text begins with its own space.
            if (child->IsOptional() && !text.empty())
                text.pop_back();
            if (!child->IsEmpty())
                text += child->ToRegex() + " ";
        }
    }
    // Both loops leave one single-character separator at the end.
    if (!text.empty())
        text.pop_back();
    if (text.empty())
        text = EMPTY_RULE_TEXT;
    // A capture's parentheses already bound the alternatives. Without any, "a" followed by "b|c"
    // would read as "a b" or "c".
    if (m_isCapturing)
        text = "(" + text + ")";
    else if (m_kind == KIND_ALTERNATIVES)
        text = "(?:" + text + ")";
    return m_isOptional ? MakeOptional(text) : text;
}

std::string RuleGroup::ToJsgf() const
{
    if (m_children.empty())
        return "";
    std::string text;
    if (m_kind == KIND_ALTERNATIVES || m_kind == KIND_SEQUENCE)
    {
        const char* separator = m_kind == KIND_ALTERNATIVES ? "|" : " ";
        for (const std::shared_ptr<IRule>& child : m_children)
            if (!child->IsEmpty())
                text += child->ToJsgf() + separator;
    }
    if (!text.empty())
        text.pop_back();
    if (text.empty())
        text = EMPTY_RULE_TEXT;
    if (m_kind == KIND_ALTERNATIVES)
        text = "(" + text + ")";
    return m_isOptional ? "[" + text + "]" : text;
}

bool RuleGroup::ToPhrases(size_t limit, std::vector<std::string>& phrases) const
{
    phrases.clear();
    if (m_children.empty())
        return AddPhrase(phrases, "", limit);
    bool anyWords = false;
    if (m_kind == KIND_ALTERNATIVES || m_kind == KIND_SEQUENCE)
    {
        // The empty phrase seeds the joining below; with no phrase to extend, the product would
        // stay empty.
        if (m_kind == KIND_SEQUENCE)
            phrases.push_back("");
        std::vector<std::string> child;
        std::vector<std::string> joined;
        for (const std::shared_ptr<IRule>& rule : m_children)
        {
            if (rule->IsEmpty())
                continue;
            anyWords = true;
            // A child over the limit settles the result, because neither joining nor listing
            // yields fewer phrases than one child has.
            if (!rule->ToPhrases(limit, child))
                return false;
            if (m_kind == KIND_ALTERNATIVES)
            {
                for (const std::string& phrase : child)
                    if (!AddPhrase(phrases, phrase, limit))
                        return false;
                continue;
            }
            joined.clear();
            // Pairs each phrase so far with each of the child's: "open" with "door" and "window"
            // gives "open door" and "open window". Empty sides add no space.
            for (const std::string& before : phrases)
                for (const std::string& after : child)
                    if (!AddPhrase(joined, before.empty() || after.empty() ? before + after : before + " " + after,
                                   limit))
                        return false;
            phrases.swap(joined);
        }
    }
    // The text of a group whose children hold no words: its alternatives.
    if (!anyWords)
    {
        // Removes a sequence's seed, which would otherwise count as an accepted phrase.
        phrases.clear();
        std::istringstream alternatives(EMPTY_RULE_TEXT);
        for (std::string alternative; std::getline(alternatives, alternative, '|');)
            if (!AddPhrase(phrases, Words(alternative), limit))
                return false;
    }
    return !m_isOptional || AddPhrase(phrases, "", limit);
}

std::string GrammarRule::BuildJsgfRule(bool exported) const
{
    const std::string body = m_group != nullptr ? m_group->ToJsgf() : std::string();
    // The recogniser's controller looks the rule up as the grammar's name, a dot and m_name, so
    // the name written here must be m_name unchanged.
    return std::string(exported ? "public " : "") + "<" + m_name + "> = " + body;
}

std::string GrammarRule::BuildJsgfGrammar(const std::string& grammarName) const
{
    return "#JSGF V1.0; \n/** Lumivox autogenerated grammar file string **/ \n\ngrammar " + grammarName + ";\n\n" +
           BuildJsgfRule(true) + ";\n";
}

RuleRegistry::RuleRegistry()
    : m_searchNames{{0, "DefaultCommands"}, {1, "MainMenuFilter"}, {2, "DenseVoxelViewer"}}
{
}

void RuleRegistry::AddRule(int ruleId, const std::shared_ptr<RuleGroup>& group)
{
    if (group)
        m_rules[ruleId].push_back(group);
}

std::shared_ptr<GrammarRule> RuleRegistry::BuildRule(int ruleId)
{
    std::vector<std::weak_ptr<RuleGroup>>& groups = m_rules[ruleId];
    std::erase_if(groups, [](const std::weak_ptr<RuleGroup>& group) { return group.expired(); });
    auto rule = std::make_shared<GrammarRule>();
    // With no live group left this stays childless, so it counts as empty and SetGrammarRule
    // refuses it.
    rule->m_group = std::make_shared<RuleGroup>(RuleGroup::KIND_ALTERNATIVES, false);
    // The returned rule shares ownership of the groups, so they outlive their owners for as long
    // as the rule is kept.
    for (const std::weak_ptr<RuleGroup>& weak : groups)
        if (std::shared_ptr<RuleGroup> group = weak.lock())
            rule->m_group->Append(group);
    rule->m_name = m_searchNames[ruleId];
    return rule;
}

} // namespace VoiceCmd
