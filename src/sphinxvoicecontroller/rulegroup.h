#pragma once
// The voice-command grammar: small rule trees that projects and features build and register
// per rule id, and that write themselves as regular expressions (for matching recognised
// phrases) and as JSGF expressions (the grammars the speech recogniser loads). A RuleGroup holds ordered children and is either a list of alternatives (kind 0)
// or a sequence (kind 1); a RuleWord is a literal word or phrase. Either may capture (its
// text becomes a capture group of the match) and be optional.
//
// The registry keeps weak references: a registered group takes part only as long as its
// owner keeps it.
//
// Thread safety: none; engine thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VoiceCmd
{

// A node of a rule tree.
class IRule
{
public:
    virtual ~IRule() = default;
    virtual std::string ToRegex() const = 0;
    virtual std::string ToJsgf() const = 0;
    virtual bool IsCapturing() const = 0;
    // 0 group, 1 word.
    virtual int GetRuleType() const = 0;
    virtual void SetOptional(bool optional) = 0;
    virtual bool IsOptional() const = 0;
    virtual bool IsEmpty() const = 0;
    // Every word sequence that ToJsgf's text accepts, its words separated by single spaces, each
    // once, in the order of the text (an optional rule adds the empty sequence). False once
    // there would be more than limit; phrases is then unspecified.
    virtual bool ToPhrases(size_t limit, std::vector<std::string>& phrases) const = 0;
};

class RuleWord : public IRule
{
public:
    RuleWord(std::string word, bool capturing) : m_word(std::move(word)), m_isCapturing(capturing) {}
    // The word unescaped; "(word)" when capturing; "(?: text)?" when optional.
    std::string ToRegex() const override;
    // The word; "[word]" when optional.
    std::string ToJsgf() const override;
    bool IsCapturing() const override { return m_isCapturing; }
    int GetRuleType() const override { return 1; }
    void SetOptional(bool optional) override { m_isOptional = optional; }
    bool IsOptional() const override { return m_isOptional; }
    bool IsEmpty() const override { return m_word.empty(); }
    bool ToPhrases(size_t limit, std::vector<std::string>& phrases) const override;

private:
    std::string m_word;
    bool m_isCapturing;
    bool m_isOptional = false;
};

class RuleGroup : public IRule
{
public:
    enum Kind
    {
        KIND_ALTERNATIVES = 0,
        KIND_SEQUENCE = 1,
    };

    RuleGroup(int kind, bool capturing) : m_isCapturing(capturing), m_kind(kind) {}

    // Appends a literal word or phrase (not capturing, not optional); returns the group.
    RuleGroup& AddWord(const std::string& word);
    // Appends a child node; returns the group.
    RuleGroup& AddRule(const std::shared_ptr<IRule>& rule);
    void Append(const std::shared_ptr<IRule>& rule) { m_children.push_back(rule); }
    void Clear() { m_children.clear(); }
    const std::vector<std::shared_ptr<IRule>>& GetChildren() const { return m_children; }

    // Alternatives are joined by "|", a sequence by spaces (an optional child carries its own
    // leading space, so the one before it is dropped); empty children are left out. Capturing
    // encloses the text in "(...)", otherwise alternatives are enclosed in "(?:...)"; optional
    // adds "(?: ...)?". No children: the empty text; only empty children: "error message |
    // empty rule".
    std::string ToRegex() const override;
    // Alternatives "(a|b)", a sequence "a b" (the capture flag plays no part); optional
    // "[...]"; no children: the empty text; only empty children: "error message | empty rule".
    std::string ToJsgf() const override;
    bool IsCapturing() const override { return m_isCapturing; }
    int GetRuleType() const override { return 0; }
    void SetOptional(bool optional) override { m_isOptional = optional; }
    bool IsOptional() const override { return m_isOptional; }
    // True when every child is empty (also without children).
    bool IsEmpty() const override;
    bool ToPhrases(size_t limit, std::vector<std::string>& phrases) const override;
    int GetKind() const { return m_kind; }

private:
    std::vector<std::shared_ptr<IRule>> m_children;
    bool m_isCapturing;
    bool m_isOptional = false;
    int m_kind;
};

// A named grammar handed to the recogniser: the search name and its group.
struct GrammarRule
{
    std::string m_name;
    std::shared_ptr<RuleGroup> m_group;

    // "<name> = " and the group's JSGF text; exported: "public " in front.
    std::string BuildJsgfRule(bool exported) const;
    // A whole JSGF grammar of that name holding the exported rule.
    std::string BuildJsgfGrammar(const std::string& grammarName) const;
};

// The grammar expressions registered per rule id, and the recogniser's search names per id.
class RuleRegistry
{
public:
    RuleRegistry();
    // Registers a live group under the id (a null pointer is ignored).
    void AddRule(int ruleId, const std::shared_ptr<RuleGroup>& group);
    // Forgets the id's groups that are gone, then returns the grammar named by the id's
    // search name whose group holds every registered group as alternatives, in registration
    // order.
    std::shared_ptr<GrammarRule> BuildRule(int ruleId);

private:
    std::map<int, std::vector<std::weak_ptr<RuleGroup>>> m_rules;
    std::map<int, std::string> m_searchNames;
};

} // namespace VoiceCmd
