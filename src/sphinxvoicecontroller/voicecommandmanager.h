#pragma once
// VoiceCmd::VoiceCommandManager is the engine's entry point for voice commands: it collects
// the grammar rules that projects and features register, keeps one regular expression per
// command id, and turns a recognised phrase into VoiceCommandEvents for the event manager's
// receivers. For now there is no speech recogniser: ApplyGrammarRule builds the grammar and
// keeps it, and phrases come in through MatchPhrase.
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SB
{
class EventManager;
}

namespace VoiceCmd
{

class RuleRegistry;
struct GrammarRule;

// A recognised command: the command id and the matched strings (the whole match first, then
// one string per capture group).
struct VoiceCommandEvent
{
    int32_t ruleId = 0;
    std::vector<std::string> words;
};

class VoiceCommandManager
{
public:
    // Compiles the built-in commands: 0 the tools, 1 showing or hiding a modality, 2 a colour.
    VoiceCommandManager();
    ~VoiceCommandManager();
    VoiceCommandManager(const VoiceCommandManager&) = delete;
    VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

    RuleRegistry& GetRuleRegistry() { return *m_ruleRegistry; }
    // Builds the grammar of every expression registered under the id and hands it to the
    // recogniser; false while there is none (the grammar is kept all the same).
    bool ApplyGrammarRule(int ruleId);
    // The grammar last built for the id, or null.
    std::shared_ptr<GrammarRule> GetAppliedGrammarRule(int ruleId) const;
    // Compiles the text (ECMAScript) as the expression of the command id, replacing an
    // earlier one. An invalid text throws std::regex_error and leaves the old one.
    void SetGrammarRule(int ruleId, const std::string& pattern);
    bool HasGrammarRule(int ruleId) const;
    // Matches the whole phrase against every command's expression, in id order, and sends a
    // VoiceCommandEvent through the event manager (all channels) for each that matches.
    // Returns how many matched.
    int MatchPhrase(const std::string& phrase, SB::EventManager* events) const;

private:
    struct Patterns;
    std::unique_ptr<RuleRegistry> m_ruleRegistry;
    std::unique_ptr<Patterns> m_patterns;
    std::map<int, std::shared_ptr<GrammarRule>> m_appliedGrammars;
};

} // namespace VoiceCmd
