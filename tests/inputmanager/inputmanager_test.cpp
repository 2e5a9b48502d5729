// Input bindings: which event values run which bindings, their order, the wheel's
// accumulation, withdrawal by an owner (also during a dispatch) and nested dispatches.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "inputmanager/inputmanager.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

namespace
{

// An owner whose member function records a call.
struct Owner
{
    explicit Owner(std::vector<std::string>* journal, std::string name) : journal(journal), name(std::move(name)) {}
    void Act() { journal->push_back(name); }
    // Borrowed: the journal must outlive the owner, as Act() writes through this pointer.
    std::vector<std::string>* journal;
    std::string name;
};

// The flags are given twice in these tests, once to the binding here and once to AddBinding, and
// both places get the same value. No test deletes the returned binding.
KeyBinding* Bind(int32_t flags, Owner& owner, bool enabled = true)
{
    return new MemberKeyBinding<Owner>(flags, &owner, &Owner::Act, enabled);
}

// Takes the event path instead of calling Dispatch directly, so the translation from event to key
// and value is tested too.
void Key(InputManager& input, int32_t key, int32_t action)
{
    SB::BasicEvents::OnKeyEvent event;
    event.key = key;
    event.action = action;
    input.EventReceiver_OnEvent(event);
}

void Scroll(InputManager& input, float offset)
{
    SB::BasicEvents::OnScrollEvent event;
    event.offset = offset;
    input.EventReceiver_OnEvent(event);
}

} // namespace

TEST(InputManagerTest, FlagsSelectTheEventValues)
{
    struct Case
    {
        int32_t flags;
        int32_t value;
        bool runs;
    };
    // The values 1, 2 and 4 match when they share a bit with the flags: 3 & 1 is 1 and runs, 3 & 4
    // is 0 and does not. The wheel's values 8 and 16 need flags of exactly that value: 24 & 8 is
    // 8, yet the binding does not run, and neither does 9 with 8.
    const Case cases[] = {
        {2, 2, true},  {2, 1, false}, {2, 4, false}, {3, 1, true},  {3, 2, true},   {3, 4, false},
        {7, 4, true},  {4, 4, true},  {8, 8, true},  {8, 1, false}, {16, 16, true}, {24, 8, false},
        {24, 16, false}, {9, 8, false}, {1, -1, true}, // a mouse "other" report (-1) has every bit
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> journal;
        Owner owner(&journal, "n");
        InputManager input;
        input.AddBinding(27, c.flags, Bind(c.flags, owner));
        input.Dispatch(27, c.value);
        EXPECT_EQ(journal.size(), c.runs ? 1u : 0u) << "flags " << c.flags << " value " << c.value;
    }
}

TEST(InputManagerTest, RegistrationOrderDisabledAndMouseButtons)
{
    std::vector<std::string> journal;
    Owner first(&journal, "first");
    Owner off(&journal, "off");
    Owner second(&journal, "second");
    Owner left(&journal, "left");
    SB::EventManager events;
    InputManager input;
    // The manager is registered once for each event type, with the same mask that the sends below
    // use.
    events.AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(&input, 0xFF);
    events.AddReceiver<SB::BasicEvents::OnKeyEvent>(&input, 0xFF);
    input.AddBinding(27, 2, Bind(2, first));
    // Placed between two enabled bindings to show that a disabled one is passed over without
    // ending the dispatch.
    input.AddBinding(27, 2, Bind(2, off, false));
    input.AddBinding(27, 2, Bind(2, second));
    // Mouse buttons and keys share one numbering: an event for button 0 runs what is bound to key
    // 0.
    input.AddBinding(0, 1, Bind(1, left));

    SB::BasicEvents::OnKeyEvent key;
    key.key = 27;
    key.action = 2;
    events.Send(key, 0xFF);
    SB::BasicEvents::OnMouseButtonEvent button;
    button.button = 0;
    button.action = 1;
    events.Send(button, 0xFF);
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "second", "left"}));
    // Keys without bindings are ignored.
    Key(input, 40, 1);
    EXPECT_EQ(journal.size(), 3u);
}

TEST(InputManagerTest, WheelStepsAccumulate)
{
    struct Case
    {
        std::vector<float> offsets;
        int ups;
        int downs;
        float rest;
    };
    // A step is due once the sum reaches 1 in either direction, and the remainder is then
    // discarded. Three times 0.4 makes 1.2: one step up, and the rest is 0, not 0.2. Likewise 3.5
    // is a single step, and 0.9 - 2.0 = -1.1 is one step down.
    const Case cases[] = {
        {{0.4f, 0.4f}, 0, 0, 0.8f},
        {{0.4f, 0.4f, 0.4f}, 1, 0, 0.0f},
        {{-0.6f, -0.6f}, 0, 1, 0.0f},
        {{3.5f}, 1, 0, 0.0f},
        {{-7.0f}, 0, 1, 0.0f},
        {{0.9f, -2.0f}, 0, 1, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> journal;
        Owner up(&journal, "up");
        Owner down(&journal, "down");
        Owner both(&journal, "both");
        InputManager input;
        input.AddBinding(InputManager::KEY_WHEEL, 8, Bind(8, up));
        input.AddBinding(InputManager::KEY_WHEEL, 16, Bind(16, down));
        input.AddBinding(InputManager::KEY_WHEEL, 24, Bind(24, both)); // never runs for the wheel
        for (float offset : c.offsets)
            Scroll(input, offset);
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "up"), c.ups);
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "down"), c.downs);
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "both"), 0);
        EXPECT_NEAR(input.GetScrollAccumulator(), c.rest, 1e-6f);
    }
}

TEST(InputManagerTest, ABindingWithoutActionThrows)
{
    InputManager input;
    // Neither the missing owner nor the empty function is rejected on registration. The exception
    // comes only when a dispatch calls the function, and it reaches the caller.
    input.AddBinding(5, 1, new MemberKeyBinding<Owner>(1, nullptr, std::function<void()>()));
    EXPECT_THROW(input.Dispatch(5, 1), std::bad_function_call);
}

TEST(InputManagerTest, AnOwnerWithdrawsItsBindingsEvenDuringADispatch)
{
    std::vector<std::string> journal;
    InputManager input;
    // Allocated by hand because the first action has to destroy it in the middle of the dispatch.
    auto* doomed = new Owner(&journal, "doomed");
    Owner killer(&journal, "killer");
    // The first action withdraws and destroys the owner of the second: the second must not
    // run on the freed owner.
    input.AddBinding(3, 1, new MemberKeyBinding<Owner>(1, &killer, [&] {
                         journal.push_back("killer");
                         // The count covers all keys: one binding under key 3 and one under key 4.
                         // The withdrawal has to come before the delete, since afterwards the
                         // bindings would point to freed memory.
                         EXPECT_EQ(input.RemoveBindings(doomed), 2u);
                         delete doomed;
                         doomed = nullptr;
                     }));
    input.AddBinding(3, 1, Bind(1, *doomed));
    input.AddBinding(4, 1, Bind(1, *doomed));
    Key(input, 3, 1);
    Key(input, 4, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"killer"}));
    // Only the doomed owner's bindings are gone; the killer's own binding, which was running at
    // the time, is still registered.
    EXPECT_EQ(input.GetBindingCount(3), 1u);
    EXPECT_EQ(input.GetBindingCount(4), 0u);
    EXPECT_EQ(input.RemoveBindings(nullptr), 0u);
}

// Bindings may be added and other keys dispatched from inside an action. Both must leave the
// running dispatch with the list it started with.
TEST(InputManagerTest, NestedDispatchAndBindingsAddedDuringADispatch)
{
    std::vector<std::string> journal;
    Owner late(&journal, "late");
    Owner after(&journal, "after");
    Owner inner(&journal, "inner");
    InputManager input;
    input.AddBinding(6, 1, new MemberKeyBinding<Owner>(1, &late, [&] {
                         journal.push_back("outer");
                         // A binding added now is not run for this event.
                         input.AddBinding(6, 1, Bind(1, late));
                         // A nested dispatch keeps the outer one's list intact.
                         input.Dispatch(7, 1);
                     }));
    input.AddBinding(6, 1, Bind(1, after));
    input.AddBinding(7, 1, Bind(1, inner));
    input.Dispatch(6, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"outer", "inner", "after"}));
    journal.clear();
    // The binding added during the first dispatch now runs, after the older ones. The outer action
    // adds yet another one this time, which again has to wait, so "late" appears once and not
    // twice.
    input.Dispatch(6, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"outer", "inner", "after", "late"}));
}
