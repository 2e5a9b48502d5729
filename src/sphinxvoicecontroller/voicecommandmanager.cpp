#include "sphinxvoicecontroller/voicecommandmanager.h"

#include <regex>

#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/rulegroup.h"

namespace VoiceCmd
{

struct VoiceCommandManager::Patterns
{
    std::map<int, std::regex> byRule;
};

VoiceCommandManager::VoiceCommandManager()
    : m_ruleRegistry(std::make_unique<RuleRegistry>()), m_patterns(std::make_unique<Patterns>())
{
    SetGrammarRule(0, "(transform|slicer|skeleton|tracing|counting|camera)");
    SetGrammarRule(1, "(show|hide) (computed tomography|confocal|light sheet|magnetic resonance imaging|two "
                      "photon|electron microscopy|other|CT|CM|LLS|MRI|2P|EM)");
    SetGrammarRule(2, "(red|green|blue)");
}

VoiceCommandManager::~VoiceCommandManager() = default;

bool VoiceCommandManager::ApplyGrammarRule(int ruleId)
{
    m_appliedGrammars[ruleId] = m_ruleRegistry->BuildRule(ruleId);
    return false;
}

std::shared_ptr<GrammarRule> VoiceCommandManager::GetAppliedGrammarRule(int ruleId) const
{
    const auto found = m_appliedGrammars.find(ruleId);
    return found != m_appliedGrammars.end() ? found->second : nullptr;
}

void VoiceCommandManager::SetGrammarRule(int ruleId, const std::string& pattern)
{
    std::regex compiled(pattern, std::regex::ECMAScript);
    m_patterns->byRule[ruleId] = std::move(compiled);
}

bool VoiceCommandManager::HasGrammarRule(int ruleId) const
{
    return m_patterns->byRule.count(ruleId) != 0;
}

int VoiceCommandManager::MatchPhrase(const std::string& phrase, SB::EventManager* events) const
{
    int matched = 0;
    for (const auto& [ruleId, pattern] : m_patterns->byRule)
    {
        std::smatch match;
        if (!std::regex_match(phrase, match, pattern))
            continue;
        ++matched;
        if (events == nullptr)
            continue;
        VoiceCommandEvent event;
        event.ruleId = ruleId;
        for (const auto& part : match)
            event.words.push_back(part.str());
        events->Send(event, 0xFF);
    }
    return matched;
}

} // namespace VoiceCmd
