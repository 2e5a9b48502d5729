#pragma once
// SB::EventManager is the engine's typed, synchronous publish-and-subscribe hub. An object
// that wants records of type T derives from SB::EventReceiver<T> (once per type) and is added
// to the manager with an 8-bit channel mask; Send hands a record to every registered receiver
// of T whose mask shares a bit with the send's channel set, on the calling thread, before it
// returns. Nothing is queued or copied: receivers get a reference to the sender's record.
//
// Receivers are called in the order in which they were first added, each at most once per
// send. A receiver added during a send is first called by the next send; one removed or
// destroyed during a send is not called by the rest of it; a mask replaced during a send
// counts when the receiver's turn comes. A send started from inside a receiver walks its own
// snapshot, so the outer send carries on unchanged afterwards.
//
// All receiver bases of one object share one SB::EventReceiverBase and so one paused flag:
// a paused object receives nothing on any of its bases, whatever the masks.
//
// Thread safety: the manager and all receivers belong to the engine thread; there is no lock.
// Only the one-time assignment of a type id (GetTypeID) is safe against concurrent first use.
// The manager must outlive every receiver that was ever added to it.

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace SB
{

class EventManager;

// The state shared by every EventReceiver base of one object.
class EventReceiverBase
{
public:
    // While set, the object receives no event on any of its receiver bases. Owners set and
    // clear it directly; registration and masks stay as they are.
    bool m_paused = false;

protected:
    EventReceiverBase() = default;
    // A copy starts unpaused, as every newly constructed object does.
    EventReceiverBase(const EventReceiverBase&) {}
    EventReceiverBase& operator=(const EventReceiverBase& other)
    {
        m_paused = other.m_paused;
        return *this;
    }
    ~EventReceiverBase() = default;
};

// Base of an object that receives records of type T. It unregisters itself from the manager
// it was last added to when destroyed.
template <class T> class EventReceiver : public virtual EventReceiverBase
{
public:
    EventReceiver() = default;
    // The copy refers to the same manager but is not registered with it.
    EventReceiver(const EventReceiver& other) : EventReceiverBase(), m_eventManager(other.m_eventManager) {}
    EventReceiver& operator=(const EventReceiver& other)
    {
        m_eventManager = other.m_eventManager;
        m_paused = other.m_paused;
        return *this;
    }
    virtual ~EventReceiver();

    // Called by EventManager::Send on the sending thread.
    virtual void EventReceiver_OnEvent(const T& event) = 0;

    // The manager this receiver was last added to, or null; not owned.
    EventManager* m_eventManager = nullptr;
};

class EventManager
{
public:
    // Type-erased record of one type's receivers.
    class ReceiverListBase
    {
    public:
        virtual ~ReceiverListBase() = default;
        // Removes the receiver from the calling order only; its mask entry stays.
        // REQUIRES: receiver was obtained from an EventReceiver<T>* of this list's T.
        virtual void RemoveFromList(void* receiver) = 0;
        // Unregisters every receiver that is a base of the object (its most-derived address).
        virtual void RemoveObject(const void* object) = 0;
    };

    // T's receivers: one hashed registration per receiver (its mask and its place in the
    // calling order), so adding and removing cost the same however many controls a panel
    // attaches; the calling order is a vector in which removed receivers leave a gap until
    // gaps make up half of it.
    template <class T> class ReceiverList : public ReceiverListBase
    {
    public:
        static constexpr size_t NOT_CALLED = size_t(-1);
        struct Registration
        {
            uint8_t mask = 255;
            // Index in order, NOT_CALLED while it was taken out of the calling order only.
            size_t place = NOT_CALLED;
        };

        void RemoveFromList(void* receiver) override
        {
            const auto found = registrations.find(static_cast<EventReceiver<T>*>(receiver));
            if (found != registrations.end())
                Leave(found->second);
        }
        void RemoveObject(const void* object) override
        {
            for (auto it = registrations.begin(); it != registrations.end();)
            {
                if (dynamic_cast<const void*>(it->first) == object)
                {
                    Leave(it->second);
                    it = registrations.erase(it);
                }
                else
                    ++it;
            }
        }

        // Registered receivers.
        size_t Count() const { return registrations.size(); }
        // The receiver's channel mask. REQUIRES: the receiver is registered.
        uint8_t MaskOf(EventReceiver<T>* receiver) const { return registrations.at(receiver).mask; }

        // Takes the registration's receiver out of the calling order (its entry stays).
        void Leave(Registration& registration)
        {
            if (registration.place == NOT_CALLED)
                return;
            order[registration.place] = nullptr;
            registration.place = NOT_CALLED;
            ++gaps;
            if (2 * gaps > order.size())
                Compact();
        }
        // Closes the gaps of the calling order, keeping its sequence.
        void Compact()
        {
            size_t kept = 0;
            for (EventReceiver<T>* receiver : order)
                if (receiver != nullptr)
                {
                    registrations.find(receiver)->second.place = kept;
                    order[kept++] = receiver;
                }
            order.resize(kept);
            gaps = 0;
        }

        using Registrations = std::unordered_map<EventReceiver<T>*, Registration>;
        // The most spare nodes kept.
        static constexpr size_t SPARE_NODES = 1024;

        Registrations registrations;
        // Nodes of removed registrations, reused by the next additions: a panel that detaches
        // and re-attaches its controls allocates nothing for them.
        std::vector<typename Registrations::node_type> spare;
        // In the order first added, each receiver at most once; null where one was removed.
        std::vector<EventReceiver<T>*> order;
        size_t gaps = 0;
        // The working copies that sends walk, one per nesting depth of sends of T; reused
        // from one send to the next, so a send allocates nothing once they have grown. A
        // deque keeps each copy in place while deeper ones are added.
        std::deque<std::vector<EventReceiver<T>*>> snapshots;
        size_t sendDepth = 0;
    };

    EventManager() = default;
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // The process-wide id of T: handed out in the order in which types are first used,
    // starting at 0. Valid within one run only; never store or send it.
    template <class T> static int GetTypeID()
    {
        static const int id = NextTypeID();
        return id;
    }

    // T's receiver record, created empty when missing.
    template <class T> ReceiverList<T>& GetReceivers();

    // Registers the receiver with the mask, or replaces the mask of a registered receiver
    // (its place in the calling order stays).
    template <class T> void AddReceiver(EventReceiver<T>* receiver, uint8_t channelMask = 255);

    // Unregisters the receiver; nothing happens when it is not registered.
    template <class T> void RemoveReceiver(EventReceiver<T>* receiver);

    // Unregisters every receiver base of the object from every event type; object is its
    // most-derived address (dynamic_cast<const void*>). Safe during a send, as RemoveReceiver.
    void RemoveReceiverFromAll(const void* object)
    {
        for (const std::unique_ptr<ReceiverListBase>& list : m_receiverLists)
            if (list)
                list->RemoveObject(object);
    }

    // Calls every registered, unpaused receiver of T whose mask meets the channels.
    template <class T> void Send(const T& event, uint8_t channels);

private:
    static int NextTypeID();

    // Indexed by type id.
    std::vector<std::unique_ptr<ReceiverListBase>> m_receiverLists;
};

template <class T> EventReceiver<T>::~EventReceiver()
{
    if (m_eventManager)
        m_eventManager->RemoveReceiver<T>(this);
}

template <class T> EventManager::ReceiverList<T>& EventManager::GetReceivers()
{
    const size_t id = size_t(GetTypeID<T>());
    if (m_receiverLists.size() <= id)
        m_receiverLists.resize(id + 1);
    std::unique_ptr<ReceiverListBase>& slot = m_receiverLists[id];
    if (!slot)
        slot = std::make_unique<ReceiverList<T>>();
    return static_cast<ReceiverList<T>&>(*slot);
}

template <class T> void EventManager::AddReceiver(EventReceiver<T>* receiver, uint8_t channelMask)
{
    ReceiverList<T>& list = GetReceivers<T>();
    auto found = list.registrations.find(receiver);
    if (found == list.registrations.end())
    {
        if (list.spare.empty())
            found = list.registrations.emplace(receiver, typename ReceiverList<T>::Registration()).first;
        else
        {
            auto node = std::move(list.spare.back());
            list.spare.pop_back();
            node.key() = receiver;
            node.mapped() = typename ReceiverList<T>::Registration();
            found = list.registrations.insert(std::move(node)).position;
        }
    }
    typename ReceiverList<T>::Registration& registration = found->second;
    if (registration.place == ReceiverList<T>::NOT_CALLED)
    {
        registration.place = list.order.size();
        list.order.push_back(receiver);
    }
    registration.mask = channelMask;
    receiver->m_eventManager = this;
}

template <class T> void EventManager::RemoveReceiver(EventReceiver<T>* receiver)
{
    ReceiverList<T>& list = GetReceivers<T>();
    const auto found = list.registrations.find(receiver);
    if (found == list.registrations.end())
        return;
    list.Leave(found->second);
    auto node = list.registrations.extract(found);
    if (list.spare.size() < ReceiverList<T>::SPARE_NODES)
        list.spare.push_back(std::move(node));
    // m_eventManager stays, so that the destructor repeats the (then empty) removal.
}

template <class T> void EventManager::Send(const T& event, uint8_t channels)
{
    ReceiverList<T>& list = GetReceivers<T>();
    if (list.snapshots.size() <= list.sendDepth)
        list.snapshots.emplace_back();
    std::vector<EventReceiver<T>*>& snapshot = list.snapshots[list.sendDepth];
    snapshot.assign(list.order.begin(), list.order.end());

    // A nested send of T uses the next depth's snapshot and leaves this one alone.
    struct DepthGuard
    {
        size_t& depth;
        explicit DepthGuard(size_t& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(list.sendDepth);

    for (EventReceiver<T>* receiver : snapshot)
    {
        // Receivers removed or destroyed since the snapshot are no longer registered: never
        // touch them.
        if (receiver == nullptr)
            continue;
        const auto registration = list.registrations.find(receiver);
        if (registration == list.registrations.end())
            continue;
        if (receiver->m_paused)
            continue;
        if ((registration->second.mask & channels) != 0)
            receiver->EventReceiver_OnEvent(event);
    }
}

} // namespace SB
