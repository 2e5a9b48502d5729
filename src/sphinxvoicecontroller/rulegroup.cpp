#include "sphinxvoicecontroller/rulegroup.h"

namespace VoiceCmd
{

namespace
{

const char* const EMPTY_RULE_TEXT = "error message | empty rule";

std::string MakeOptional(const std::string& text)
{
    return "(?: " + text + ")?";
}

} // namespace

std::string RuleWord::ToRegex() const
{
    std::string text = m_isCapturing ? "(" + m_word + ")" : m_word;
    return m_isOptional ? MakeOptional(text) : text;
}

RuleGroup& RuleGroup::AddWord(const std::string& word)
{
    Append(std::make_shared<RuleWord>(word, false));
    return *this;
}

RuleGroup& RuleGroup::AddRule(const std::shared_ptr<IRule>& rule)
{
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
        for (const std::shared_ptr<IRule>& child : m_children)
        {
            // An optional child's text begins with its own space.
            if (child->IsOptional() && !text.empty())
                text.pop_back();
            if (!child->IsEmpty())
                text += child->ToRegex() + " ";
        }
    }
    if (!text.empty())
        text.pop_back();
    if (text.empty())
        text = EMPTY_RULE_TEXT;
    if (m_isCapturing)
        text = "(" + text + ")";
    else if (m_kind == KIND_ALTERNATIVES)
        text = "(?:" + text + ")";
    return m_isOptional ? MakeOptional(text) : text;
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
    rule->m_group = std::make_shared<RuleGroup>(RuleGroup::KIND_ALTERNATIVES, false);
    for (const std::weak_ptr<RuleGroup>& weak : groups)
        if (std::shared_ptr<RuleGroup> group = weak.lock())
            rule->m_group->Append(group);
    rule->m_name = m_searchNames[ruleId];
    return rule;
}

} // namespace VoiceCmd
