#pragma once
// VoiceCmd::IVoiceController is how the voice-command manager drives its speech recogniser:
// recognition states (each with its own grammar search), the listening flag that push-to-talk
// sets, the worker that listens, and the phrases it recognised, polled once per frame.
//
// Thread safety: every operation is called on the engine thread; implementations run their
// own worker behind PollCommand.

#include <memory>
#include <string>

namespace VoiceCmd
{

struct GrammarRule;

class IVoiceController
{
public:
    virtual ~IVoiceController() = default;
    // Moves the oldest recognised phrase into phrase (empty when none) and wakes the worker
    // when it is due.
    virtual void PollCommand(std::string& phrase) = 0;
    virtual void StartListening() = 0;
    virtual void StopListening() = 0;
    virtual bool IsListening() const = 0;
    // Starts the worker; Stop stops and joins it.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Activates the grammar search of a recognition state; false when it cannot.
    virtual bool SwitchState(int state) = 0;
    // Loads the rule's grammar as the search the rule names; false when it cannot.
    virtual bool SetGrammarRule(int state, const std::shared_ptr<GrammarRule>& rule) = 0;
};

} // namespace VoiceCmd
