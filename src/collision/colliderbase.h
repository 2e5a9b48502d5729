#pragma once
// ColliderBase is what every collider shares: the query flags (settings and results) and the
// set-up done at the start of each query (take the model, fail without one or without its
// triangle source). A collider is a small value object holding the settings and the scratch
// state of one query at a time; it borrows the model and never owns it.
//
// Thread safety: a collider serves one thread at a time. Several colliders may query one built
// model concurrently.

#include <cstdint>

namespace Collision
{

class CollisionModel;
struct TriangleSource;

enum QueryFlag : uint32_t
{
    QUERY_FIRST_CONTACT = 0x01,        // setting: stop walking at the first hit or touch
    QUERY_TEMPORAL_COHERENCE = 0x02,   // setting: answer early from the caller's cache
    QUERY_CONTACT = 0x04,              // result: something was hit or touched
    QUERY_TEMPORAL_HIT = 0x08,         // result: the answer came from the cache
    QUERY_SKIP_PRIMITIVE_TESTS = 0x10, // setting: every triangle reached counts as touched
};

class ColliderBase
{
public:
    ColliderBase();
    virtual ~ColliderBase();

    // The first settings problem found, or null when there is none. Queries do not call it.
    virtual const char* CheckSettings() const;

    void SetFirstContact(bool on) { SetFlag(QUERY_FIRST_CONTACT, on); }
    bool FirstContactEnabled() const { return (flags_ & QUERY_FIRST_CONTACT) != 0; }
    void SetTemporalCoherence(bool on) { SetFlag(QUERY_TEMPORAL_COHERENCE, on); }
    bool TemporalCoherenceEnabled() const { return (flags_ & QUERY_TEMPORAL_COHERENCE) != 0; }
    void SetSkipPrimitiveTests(bool on) { SetFlag(QUERY_SKIP_PRIMITIVE_TESTS, on); }
    bool SkipPrimitiveTests() const { return (flags_ & QUERY_SKIP_PRIMITIVE_TESTS) != 0; }

    // Results of the last query.
    bool GetContactStatus() const { return (flags_ & QUERY_CONTACT) != 0; }
    bool GetTemporalHit() const { return (flags_ & QUERY_TEMPORAL_HIT) != 0; }
    uint32_t GetFlags() const { return flags_; }

protected:
    // Clears the result flags of the previous query.
    virtual void PrepareQuery();
    // Stores the model and takes its source; false without a model or without a source.
    bool Setup(const CollisionModel* model);
    // First contact mode has found something: the walk stops.
    bool ContactFound() const
    {
        return (flags_ & (QUERY_FIRST_CONTACT | QUERY_CONTACT)) == (QUERY_FIRST_CONTACT | QUERY_CONTACT);
    }
    void SetFlag(uint32_t flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
    // A cached triangle index is usable only when it names a triangle of the current source.
    bool IsTriangleOfSource(uint32_t triangle) const;

    uint32_t flags_ = 0;
    const CollisionModel* model_ = nullptr;
    const TriangleSource* source_ = nullptr;
};

} // namespace Collision
