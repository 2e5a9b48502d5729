#pragma once
// The host's room-widget job: --tablet shows the hand-held tablet in front of the user (on its
// whiteboard tab; placed again before the head once a headset is in use) and lets the right controller's trigger (button 4) paint on it through the
// controller ray, as the pointer routing of the tool framework will; --confetti bursts
// confetti over the room at the start; --exhibit turns exhibit mode on and prints each project
// the screen saver opens (and when the saver turns on or off). The screen saver counts idle
// time only while a headset is in use: combine --exhibit with a --vr-script that puts one on.
//
// Thread safety: the job runs on the engine thread (manual mode).

class Core;

struct WidgetJobOptions
{
    bool tablet = false;
    bool confetti = false;
    bool exhibit = false;
    bool Requested() const { return tablet || confetti || exhibit; }
};

// Reads "--tablet", "--confetti" or "--exhibit" at argv[i]. Returns the arguments used (0 when
// argv[i] is none of them).
int ParseWidgetArgument(int argc, char** argv, int i, WidgetJobOptions& options);
void PrintWidgetUsage();

class WidgetJob
{
public:
    // Applies the options to the engine's widgets; nothing without a core.
    void Start(const WidgetJobOptions& options, Core* core);
    // After each engine frame: routes the trigger to the tablet, prints the saver's changes.
    void AfterFrame();

private:
    WidgetJobOptions m_options;
    Core* m_core = nullptr;
    bool m_triggerDown = false;
    bool m_placedForHeadset = false;
    bool m_saverOn = false;
    int m_requests = 0;
};
