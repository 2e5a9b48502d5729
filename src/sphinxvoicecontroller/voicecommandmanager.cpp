/*
 * Tests a recognised phrase against one regular expression per command id and sends an event for
 * each match. Update runs push-to-talk, polls the recogniser and passes a phrase on to
 * MatchPhrase; m_controller may be null, so its uses are guarded. The grammars in
 * m_appliedGrammars go to the recogniser, while the expressions in m_patterns judge only the text
 * given to MatchPhrase, so changing one leaves the other as it was. m_states keeps at least its
 * base entry, which lets the code read back() unchecked.
 */
#include "sphinxvoicecontroller/voicecommandmanager.h"

#include <regex>

#include "audio/capture/audiocapture.h"
#include "inputmanager/inputmanager.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sblog.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/sphinxvoicecontroller.h"

namespace VoiceCmd
{

// Defined here so that the header needs no regex library. A unique_ptr can delete it only where
// the type is complete, so the manager's constructor and destructor have to stay below this
// definition.
struct VoiceCommandManager::Patterns
{
    std::map<int, std::regex> byRule;
};

// The braces give m_states one element of value 0, the base state, not an empty vector.
VoiceCommandManager::VoiceCommandManager()
    : m_patterns(std::make_unique<Patterns>()), m_ruleRegistry(std::make_unique<RuleRegistry>()), m_states{0}
{
    SetGrammarRule(0, "(transform|slicer|skeleton|tracing|counting|camera)");
    // The adjacent literals join into "two photon", so "show two photon" yields the words "show
    // two photon", "show" and "two photon".
    SetGrammarRule(1, "(show|hide) (computed tomography|confocal|light sheet|magnetic resonance imaging|two "
                      "photon|electron microscopy|other|CT|CM|LLS|MRI|2P|EM)");
    SetGrammarRule(2, "(red|green|blue)");
}

VoiceCommandManager::~VoiceCommandManager()
{
    if (m_controller != nullptr)
        m_controller->Stop();
}

void VoiceCommandManager::CreateController()
{
    if (m_controller != nullptr || !Audio::SoundDevicesPresent())
        return;
    // Held in a local until it proves initialised: a failed one is destroyed on return,
    // m_controller stays null and a later call can try again.
    auto controller = std::make_unique<SphinxVoiceController>();
    // Nothing without sound devices or without a microphone that opens: such a recogniser
    // could only warn at every state switch, and the engine goes without spoken commands.
    if (!controller->IsInitialised())
        return;
    m_controller = std::move(controller);
    m_controller->Start();
    m_controller->SwitchState(m_states.back());
}

void VoiceCommandManager::SetController(std::unique_ptr<IVoiceController> controller)
{
    if (m_controller != nullptr)
        m_controller->Stop();
    // The assignment deletes the old recogniser, already stopped above. A null argument leaves the
    // manager without one.
    m_controller = std::move(controller);
    if (m_controller == nullptr)
        return;
    m_controller->Start();
    // The state first: each grammar then finds it and the one of the state becomes active.
    m_controller->SwitchState(m_states.back());
    for (const auto& [ruleId, rule] : m_appliedGrammars)
        m_controller->SetGrammarRule(ruleId, rule);
}

void VoiceCommandManager::SetPushToTalkHeld(bool held)
{
    // Each press counts from zero, so two short presses never add up to the threshold.
    if (held)
        m_pushToTalkMs = 0.0f;
    m_pushToTalkHeld = held;
}

void VoiceCommandManager::Update(float dt, SB::EventManager* events)
{
    if (m_controller == nullptr)
        return;
    if (m_pushToTalkHeld)
        m_pushToTalkMs += dt * 1000.0f;
    // With frames of 16 ms, the 31st held update reaches 496 ms and the 32nd 512 ms, which starts
    // listening; exactly 500 ms is not enough.
    if (!m_controller->IsListening() && m_pushToTalkMs > PUSH_TO_TALK_MS)
    {
        Print(LOG_INFO, "TurnOnVoiceRecog!\n");
        m_controller->StartListening();
    }
    if (m_controller->IsListening() && !m_pushToTalkHeld)
    {
        Print(LOG_INFO, "TurnOffVoiceRecog!\n");
        m_controller->StopListening();
        m_pushToTalkMs = 0.0f;
    }
    // Polled whether listening or not, so a phrase that becomes ready after the key's release is
    // still taken.
    m_controller->PollCommand(m_lastCommand);
    if (!m_lastCommand.empty())
        MatchPhrase(m_lastCommand, events);
}

void VoiceCommandManager::SwitchController(int state)
{
    if (m_controller != nullptr)
        m_controller->SwitchState(state);
}

void VoiceCommandManager::PushState(int state)
{
    SwitchController(state);
    m_states.push_back(state);
}

void VoiceCommandManager::PopState()
{
    if (m_states.size() < 2)
        return;
    // Popped before switching, so that back() is the state being returned to.
    m_states.pop_back();
    SwitchController(m_states.back());
}

void VoiceCommandManager::ResetStates()
{
    // Going through PopState shows the recogniser each state on the way: from a stack of 0, 3, 5
    // it is switched to 3, then to 0.
    while (m_states.size() > 1)
        PopState();
}

bool VoiceCommandManager::ApplyGrammarRule(int ruleId)
{
    std::shared_ptr<GrammarRule> rule = m_ruleRegistry->BuildRule(ruleId);
    // Stored before the recogniser is asked, so that SetController can hand the grammar to a later
    // one.
    m_appliedGrammars[ruleId] = rule;
    return m_controller != nullptr && m_controller->SetGrammarRule(ruleId, rule);
}

std::shared_ptr<GrammarRule> VoiceCommandManager::GetAppliedGrammarRule(int ruleId) const
{
    const auto found = m_appliedGrammars.find(ruleId);
    return found != m_appliedGrammars.end() ? found->second : nullptr;
}

bool VoiceCommandManager::SetGrammarRule(int ruleId, const std::string& pattern)
{
    try
    {
        // Compiled into a local first, so that a throw leaves the map untouched.
        std::regex compiled(pattern, std::regex::ECMAScript);
        m_patterns->byRule[ruleId] = std::move(compiled);
        return true;
    }
    catch (const std::regex_error& error)
    {
        // Words of a project's own (a channel named "GFP (488)") can make an invalid
        // expression: the command keeps its old one.
        Print(LOG_WARNING, "Voice command %d: invalid expression \"%s\": %s", ruleId, pattern.c_str(), error.what());
        return false;
    }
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
        // The whole phrase must match, case included: "show CT" fits built-in command 1, "show CT
        // now" and "show ct" do not.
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

void BindPushToTalkKey(VoiceCommandManager* manager, InputManager* input)
{
    if (manager == nullptr || input == nullptr)
        return;
    // Both bindings capture the raw manager pointer, so the manager must outlive them.
    input->AddBinding(VoiceCommandManager::PUSH_TO_TALK_KEY, 1,
                      new MemberKeyBinding<VoiceCommandManager>(1, manager, [manager] { manager->SetPushToTalkHeld(true); }));
    input->AddBinding(VoiceCommandManager::PUSH_TO_TALK_KEY, 2,
                      new MemberKeyBinding<VoiceCommandManager>(2, manager, [manager] { manager->SetPushToTalkHeld(false); }));
}

} // namespace VoiceCmd
