#pragma once
// VoiceCmd::VoiceCommandManager is the engine's entry point for voice commands. It owns the
// speech recogniser (through IVoiceController) and tells it the recognition state the user
// is in (a stack the menus push and pop over the base state 0); it implements push-to-talk
// (listening starts once the key has been held for more than 500 ms and stops at the first
// update after its release); it collects the grammar rules that projects and features
// register, hands their JSGF grammars to the recogniser and keeps one regular expression per
// command id; and every frame it polls one recognised phrase and turns it into
// VoiceCommandEvents for the event manager's receivers (one per command whose expression
// matches the whole phrase).
//
// Without a recogniser (before CreateController, or in a Core without graphics) the states
// and push-to-talk do nothing to it, ApplyGrammarRule keeps the grammar and returns false,
// and phrases come in only through MatchPhrase.
//
// Thread safety: none; engine thread. The recogniser's worker stays behind PollCommand.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class InputManager;

namespace SB
{
class EventManager;
}

namespace VoiceCmd
{

class IVoiceController;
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
    static constexpr int PUSH_TO_TALK_KEY = 12; // U
    static constexpr float PUSH_TO_TALK_MS = 500.0f;

    // Compiles the built-in commands: 0 the tools, 1 showing or hiding a modality, 2 a colour.
    VoiceCommandManager();
    // Stops the recogniser's worker before deleting it.
    ~VoiceCommandManager();
    VoiceCommandManager(const VoiceCommandManager&) = delete;
    VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

    // Creates the speech recogniser on the default microphone, starts it and switches it to
    // the current state; nothing when there is one.
    void CreateController();
    // Replaces the recogniser (stopping the old one): the new one is started, switched to
    // the current state, then given every grammar applied so far.
    void SetController(std::unique_ptr<IVoiceController> controller);
    IVoiceController* GetController() const { return m_controller.get(); }

    // One frame: push-to-talk, then the recognised phrase, matched and sent to events (may
    // be null).
    void Update(float dt, SB::EventManager* events);
    // The phrase taken in the last Update (empty when none).
    const std::string& GetLastCommand() const { return m_lastCommand; }
    void SetPushToTalkHeld(bool held);
    bool IsPushToTalkHeld() const { return m_pushToTalkHeld; }

    // Recognition states: the recogniser follows every change.
    void PushState(int state);
    // Pops the top unless only the base state is left.
    void PopState();
    // Pops down to the base state.
    void ResetStates();
    int GetState() const { return m_states.back(); }

    RuleRegistry& GetRuleRegistry() { return *m_ruleRegistry; }
    // Builds the grammar of every expression registered under the id and hands it to the
    // recogniser; its answer, false without a recogniser (the grammar is kept all the same).
    bool ApplyGrammarRule(int ruleId);
    // The grammar last built for the id, or null.
    std::shared_ptr<GrammarRule> GetAppliedGrammarRule(int ruleId) const;
    // Compiles the text (ECMAScript) as the expression of the command id, replacing an
    // earlier one. An invalid text is logged and refused (false), keeping the old one.
    bool SetGrammarRule(int ruleId, const std::string& pattern);
    bool HasGrammarRule(int ruleId) const;
    // Matches the whole phrase against every command's expression, in id order, and sends a
    // VoiceCommandEvent through the event manager (all channels) for each that matches.
    // Returns how many matched.
    int MatchPhrase(const std::string& phrase, SB::EventManager* events) const;

private:
    struct Patterns;
    void SwitchController(int state);

    std::unique_ptr<IVoiceController> m_controller;
    std::unique_ptr<Patterns> m_patterns;
    std::string m_lastCommand;
    bool m_pushToTalkHeld = false;
    float m_pushToTalkMs = 0.0f;
    std::unique_ptr<RuleRegistry> m_ruleRegistry;
    std::vector<int> m_states;
    std::map<int, std::shared_ptr<GrammarRule>> m_appliedGrammars;
};

// Binds the push-to-talk key (U) of the input manager: pressing it holds push-to-talk,
// releasing it lets go.
void BindPushToTalkKey(VoiceCommandManager* manager, InputManager* input);

} // namespace VoiceCmd
