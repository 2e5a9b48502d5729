#pragma once
// ToolchainTool is one VR tool for one hand. The tool factory builds two from every `tool`
// entry of "Toolchain.xml", one per hand, each with components of its own (ToolComponent).
// The toolchain makes a tool active on a hand controller, binds it to that controller
// (m_controller), hands it every input event of the controller (DispatchInput), updates its
// components every frame and draws its scene.
//
// Components live in a table indexed by role id (m_components; null entries for roles the
// tool lacks) and, for dispatch, in m_dispatchList: the non-null components with every
// IM_ALWAYS component first, then the IM_QUEUE components by decreasing priority (equal
// ones in table order). RebuildDispatchList computes that order once, after the factory has
// configured the components, so a dispatch is a walk over a ready list. Components added
// afterwards see no events until the list is rebuilt.
//
// Dispatch: every IM_ALWAYS component sees every event (answers OR-ed); the IM_QUEUE ones see
// it one after another until one consumes it, and none of them sees an event an IM_ALWAYS
// component consumed. A dispatch walks the list as it was when the dispatch began: a
// RebuildDispatchList during a dispatch keeps the old list, and with it every component it
// holds, until the outermost dispatch returns, so a component survives its own event even
// when the table changes meanwhile, without a reference count taken per component and event.
// m_dispatchList changes only through RebuildDispatchList.
//
// The fields the toolchain, the factory, the labels and the components read and write are
// public: m_controller, m_toolchain, m_isRightHand, m_scenePending, m_labelState, m_name.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbvr/controller.h"
#include "toolchain/toolcomponent.h"

class Core;
class Toolchain;

class ToolchainTool
{
public:
    ToolchainTool(Core* core, const std::string& name);
    ~ToolchainTool();
    ToolchainTool(const ToolchainTool&) = delete;
    ToolchainTool& operator=(const ToolchainTool&) = delete;

    // Hands the event to the components in dispatch order; true when one consumed it.
    // REQUIRES: event is callable as bool(ToolComponent&): one component operation for one
    // event, true when the component consumed it. It is called in place, neither copied nor
    // wrapped, as input events come every frame and reach every component.
    template <class Event> bool DispatchInput(Event&& event);
    // Rebuilds m_dispatchList from the table (see the header comment).
    void RebuildDispatchList();
    // When the scene is pending and the tool has a scene that answers false to IsInactive:
    // gives it the Core's material factory, initialises it for m_isRightHand and clears the
    // flag. Otherwise nothing, and the flag stays.
    void InitSceneIfNeeded();

    // Setters used by the factory.
    void SetTexts(const std::string& icon, const std::string& displayName, const std::string& description);
    void SetOrder(int32_t order) { m_order = order; }
    void SetVoiceCommand(const std::string& command);
    // Copies icon, display name and description into the caller's strings.
    void GetTexts(std::string& icon, std::string& displayName, std::string& description) const;
    // {icon, display name, description}: always three entries.
    std::vector<std::string> GetTextList() const;

    const std::string& GetName() const { return m_name; }
    const std::string& GetIcon() const { return m_icon; }
    const std::string& GetDisplayName() const { return m_displayName; }
    const std::string& GetDescription() const { return m_description; }
    const std::string& GetVoiceCommand() const { return m_voiceCommand; }
    int32_t GetOrder() const { return m_order; }
    Core* GetCore() const { return m_core; }
    // The toolchain (null once it is gone or before the factory set it).
    std::shared_ptr<Toolchain> GetToolchain() const { return m_toolchain.lock(); }
    const std::vector<std::shared_ptr<ToolComponent>>& GetDispatchList() const { return m_dispatchList; }

    // The component of T's role, or null: null when the table is shorter than the role id
    // or the entry is empty, and, for a scene or handler subclass T, when the object there is
    // not a T. Never grows the table; the pointer is not an owner.
    template <class T> T* GetComponent() const;
    // Creates a T owned by the tool and stores it at T's role, growing the table as needed
    // and releasing the previous occupant of the role. Returns the new component.
    template <class T> T* AddComponent();

    // --- Fields, in this order ---------------------------------------------------------
    std::vector<std::shared_ptr<ToolComponent>> m_components;
    std::vector<std::shared_ptr<ToolComponent>> m_dispatchList;
    // Dispatches under way on this tool, and the lists rebuilt away during them (see above).
    int32_t m_dispatchDepth = 0;
    std::vector<std::vector<std::shared_ptr<ToolComponent>>> m_retiredDispatchLists;
    // Counts a dispatch under way; the last one to end lets the retired lists go.
    struct DispatchScope
    {
        explicit DispatchScope(ToolchainTool& tool);
        ~DispatchScope();
        DispatchScope(const DispatchScope&) = delete;
        DispatchScope& operator=(const DispatchScope&) = delete;
        ToolchainTool& tool;
    };
    SB::VR::IControllerPtr m_controller;
    std::weak_ptr<Toolchain> m_toolchain;
    Core* m_core = nullptr;
    std::string m_name;
    std::string m_icon;
    std::string m_displayName;
    std::string m_description;
    std::string m_voiceCommand;
    int32_t m_order = 0;
    // The state whose texts the controller's "_trigger" and "_dial" labels show.
    int32_t m_labelState = 0;
    bool m_isRightHand = false;
    bool m_scenePending = true;

    // --- Least form (the tool framework's owner keeps its own version) --------------------
    // A point-set mode of the tool's logic is on: the trigger places points instead of
    // grabbing (the transformation tool's point pairs).
    bool m_pointSet = false;
};

template <class Event> bool ToolchainTool::DispatchInput(Event&& event)
{
    // The walk reads the buffer of the list as it is now: a rebuild during an event retires
    // the whole vector (moving it keeps its buffer), so the buffer and its components stay.
    const DispatchScope scope(*this);
    const std::shared_ptr<ToolComponent>* entries = m_dispatchList.data();
    const size_t count = m_dispatchList.size();
    bool result = false;
    for (size_t i = 0; i < count; ++i)
    {
        ToolComponent& component = *entries[i];
        if (component.m_inputMode == ToolComponent::IM_ALWAYS)
        {
            const bool consumed = event(component);
            result = result || consumed;
        }
        else
        {
            if (result)
                return true;
            result = event(component);
        }
    }
    return result;
}

template <class T> T* ToolchainTool::GetComponent() const
{
    const int32_t role = ToolComponent::GetRoleId<T>();
    if (size_t(role) >= m_components.size())
        return nullptr;
    ToolComponent* component = m_components[size_t(role)].get();
    if constexpr (std::is_same_v<T, DefaultToolScene> || std::is_same_v<T, ToolMenuHandler> ||
                  !(std::is_base_of_v<DefaultToolScene, T> || std::is_base_of_v<ToolMenuHandler, T>))
        return static_cast<T*>(component);
    else
        return dynamic_cast<T*>(component);
}

template <class T> T* ToolchainTool::AddComponent()
{
    const int32_t role = ToolComponent::GetRoleId<T>();
    if (m_components.size() <= size_t(role))
        m_components.resize(size_t(role) + 1);
    std::shared_ptr<T> component = std::make_shared<T>(this);
    T* raw = component.get();
    m_components[size_t(role)] = std::move(component);
    return raw;
}

template <class T> T* ToolComponent::GetSibling() const
{
    return m_tool != nullptr ? m_tool->GetComponent<T>() : nullptr;
}
