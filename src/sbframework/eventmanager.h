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
#include <list>
#include <map>
#include <memory>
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

    template <class T> class ReceiverList : public ReceiverListBase
    {
    public:
        void RemoveFromList(void* receiver) override
        {
            const auto place = places.find(static_cast<EventReceiver<T>*>(receiver));
            if (place == places.end())
                return;
            receivers.erase(place->second);
            places.erase(place);
        }
        void RemoveObject(const void* object) override
        {
            for (auto it = masks.begin(); it != masks.end();)
            {
                if (dynamic_cast<const void*>(it->first) == object)
                {
                    const auto place = places.find(it->first);
                    if (place != places.end())
                    {
                        receivers.erase(place->second);
                        places.erase(place);
                    }
                    it = masks.erase(it);
                }
                else
                    ++it;
            }
        }

        // In the order first added; each receiver at most once.
        std::list<EventReceiver<T>*> receivers;
        // The working copies that sends walk, one per nesting depth of sends of T; reused
        // from one send to the next, so a send allocates nothing once they have grown. A
        // deque keeps each copy in place while deeper ones are added.
        std::deque<std::vector<EventReceiver<T>*>> snapshots;
        size_t sendDepth = 0;
        // Channel mask of each registered receiver.
        std::map<EventReceiver<T>*, uint8_t> masks;
        // Where each registered receiver stands in the calling order: a panel that attaches
        // and detaches hundreds of controls at once would otherwise walk the whole list for
        // each of them.
        std::map<EventReceiver<T>*, typename std::list<EventReceiver<T>*>::iterator> places;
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
        for (auto& [type, list] : m_receiverLists)
            list->RemoveObject(object);
    }

    // Calls every registered, unpaused receiver of T whose mask meets the channels.
    template <class T> void Send(const T& event, uint8_t channels);

private:
    static int NextTypeID();

    std::map<int, std::unique_ptr<ReceiverListBase>> m_receiverLists;
};

template <class T> EventReceiver<T>::~EventReceiver()
{
    if (m_eventManager)
        m_eventManager->RemoveReceiver<T>(this);
}

template <class T> EventManager::ReceiverList<T>& EventManager::GetReceivers()
{
    std::unique_ptr<ReceiverListBase>& slot = m_receiverLists[GetTypeID<T>()];
    if (!slot)
        slot = std::make_unique<ReceiverList<T>>();
    return static_cast<ReceiverList<T>&>(*slot);
}

template <class T> void EventManager::AddReceiver(EventReceiver<T>* receiver, uint8_t channelMask)
{
    ReceiverList<T>& list = GetReceivers<T>();
    if (list.places.find(receiver) == list.places.end())
        list.places.emplace(receiver, list.receivers.insert(list.receivers.end(), receiver));
    list.masks[receiver] = channelMask;
    receiver->m_eventManager = this;
}

template <class T> void EventManager::RemoveReceiver(EventReceiver<T>* receiver)
{
    ReceiverList<T>& list = GetReceivers<T>();
    const auto place = list.places.find(receiver);
    if (place != list.places.end())
    {
        list.receivers.erase(place->second);
        list.places.erase(place);
    }
    list.masks.erase(receiver);
    // m_eventManager stays, so that the destructor repeats the (then empty) removal.
}

template <class T> void EventManager::Send(const T& event, uint8_t channels)
{
    ReceiverList<T>& list = GetReceivers<T>();
    if (list.snapshots.size() <= list.sendDepth)
        list.snapshots.emplace_back();
    std::vector<EventReceiver<T>*>& snapshot = list.snapshots[list.sendDepth];
    snapshot.assign(list.receivers.begin(), list.receivers.end());

    // A nested send of T uses the next depth's snapshot and leaves this one alone.
    struct DepthGuard
    {
        size_t& depth;
        explicit DepthGuard(size_t& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(list.sendDepth);

    for (EventReceiver<T>* receiver : snapshot)
    {
        // Receivers removed or destroyed since the snapshot have no mask: never touch them.
        const auto mask = list.masks.find(receiver);
        if (mask == list.masks.end())
            continue;
        if (receiver->m_paused)
            continue;
        if ((mask->second & channels) != 0)
            receiver->EventReceiver_OnEvent(event);
    }
}

} // namespace SB
