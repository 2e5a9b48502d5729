#pragma once
// Tutorial walks a VR user through the steps of "Tutorial.xml". Each step shows its text
// floating one eye-matrix unit in front of the head and ends after its duration or when a tool
// reports its end event; a step may carry named flags that tool components read while it is
// current (which controller buttons get labels, whether the object mover works). One
// process-wide object: the application creates it with GetInstance and Init (which loads the
// steps), calls Update once per frame and starts it with Start; tool components ask IsRunning,
// read GetStepFlag and report events with ReportEvent.
//
// "Tutorial.xml":
//   <tutorial>
//     <step name="..." text="..." duration="ms" endevent="...">
//       <var name="FLAG" value="true"/>   (value true when it begins with 1, t, T, y or Y)
//     </step>
//   </tutorial>
// duration: decimal or "0x" hexadecimal milliseconds, 0 (or missing) for no time limit.
// A later var of the same name replaces the earlier one; other elements are ignored.
//
// Failures: a missing file logs "Missing file: Tutorial.xml" and keeps the steps as they were;
// a file that does not parse to its end is used as far as it parsed, with a warning naming the
// description and the offset. A tutorial without steps ends at its first update.
//
// Time: the elapsed time of the current step counts only while the tutorial runs and stops at
// the largest count instead of wrapping around.
//
// Neighbours: the Core's geometry renderer, label texture factory and world transform (absent:
// the text is not drawn; the steps still advance).
//
// Thread safety: GetInstance's first creation is guarded; everything else is engine thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Core;

struct TutorialStep
{
    std::string m_name;
    std::string m_text;
    std::string m_endEvent;
    int32_t m_duration = 0;
    std::map<std::string, bool> m_flags;
};

class Tutorial
{
public:
    static constexpr const char* STEPS_FILE = "Tutorial.xml";

    static Tutorial& GetInstance();

    // Stores the Core (not owned; may be null) and loads the steps.
    void Init(Core* core);
    // Reads "Tutorial.xml" from the resources; the current step becomes 0, running unchanged.
    void LoadSteps();
    // Reads steps from a document text (the loader's second half); a text that does not parse
    // to its end is used as far as it parsed, with a warning.
    void ReadSteps(const std::string& text);
    // Running from step 0 with nothing elapsed.
    void Start();
    // dt: seconds since the previous frame.
    void Update(float dt);
    bool IsRunning() const { return m_running; }
    // The current step's flag; false while idle, past the last step or without that flag.
    bool GetStepFlag(const std::string& name) const;
    // Ends the current step when event is its end event (exact bytes).
    void ReportEvent(const std::string& event);

    const std::vector<TutorialStep>& GetSteps() const { return m_steps; }
    int32_t GetCurrentStep() const { return m_currentStep; }
    int32_t GetElapsedMs() const { return m_elapsedMs; }

    Tutorial(const Tutorial&) = delete;
    Tutorial& operator=(const Tutorial&) = delete;

private:
    Tutorial() = default;
    void End();
    void DrawText(const TutorialStep& step);

    std::vector<TutorialStep> m_steps;
    int32_t m_currentStep = 0;
    bool m_running = false;
    Core* m_core = nullptr;
    int32_t m_elapsedMs = 0;
};
