// The engine's lists and dictionaries as the front end works them through the exports: the
// range and key checks with their exact exceptions, containers handed to their own range
// operations, iteration in key order, and long random sequences of operations checked against
// the standard containers.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "csharpclient.h"
#include "foundation/voxels/raster.h"

using namespace CSharpClient;

namespace {

using IntVector = std::vector<int>;

// Fixture behind all the tests here. Hooks are registered before each test body, so exceptions and
// texts coming out of the exports land in the recorder, and the integer lists a test creates or
// receives are kept until teardown and deleted through the library's own export. Containers of
// other types are not tracked, so tests delete those themselves.
class CSharpContainers : public ::testing::Test
{
protected:
    void SetUp() override { RegisterHooks(); }
    void TearDown() override
    {
        // The pointers go back through the matching delete export. This also runs when an ASSERT
        // ends a test body early, so tracked lists are released then too.
        for (void* list : m_lists)
            Call<void>("CSharp_delete_IntList", list);
    }

    // A new list owned by the test.
    IntVector* List(IntVector values)
    {
        // The handle is treated as the address of the std::vector<int> itself. Contents can
        // therefore be set and compared directly, without relying on other exports to prepare or
        // inspect a list.
        auto* list = static_cast<IntVector*>(Call<void*>("CSharp_new_IntList__SWIG_0"));
        *list = std::move(values);
        m_lists.push_back(list);
        return list;
    }
    // Takes ownership of a list returned by an export. Hand over each pointer only once and never
    // delete it in the test body, or teardown would free it a second time.
    IntVector* Adopt(void* list)
    {
        // A refused call returns null, which is passed back to the caller but not stored for
        // deletion.
        if (list)
            m_lists.push_back(list);
        return static_cast<IntVector*>(list);
    }

    // Bound by reference, so a test sees whatever the hooks record after the fixture was built.
    Recorder& recorded = Recorded();

private:
    std::vector<void*> m_lists;
};

// The exception a call should raise, in the form the hooks receive it. Null and empty texts are
// different values here: a missing message is nullopt, while an empty parameter name is "".
struct Expected
{
    // Argument exceptions are numbered as ArgumentBase plus their own enumerator, which keeps them
    // apart from exceptions without a parameter. Any negative value makes ExpectRaised ignore the
    // two texts.
    int kind; // -1: nothing raised
    std::optional<std::string> message;
    std::optional<std::string> parameter;
};
const Expected kNothing{-1, std::nullopt, std::nullopt};
// Only the parameter slot is filled and the message stays null. The dictionary exports put their
// explanation in that same slot, which is why later tests pass texts such as "key not found" here.
Expected OutOfRange(const char* parameter)
{
    return {int(ArgumentBase) + int(ArgumentOutOfRange), std::nullopt, parameter};
}
// Raised when index and count are each non-negative but together leave the list. The parameter is
// an empty string rather than null, and the comparison tells the two apart.
const Expected kInvalidRange{int(ArgumentBase) + int(Argument), "invalid range", ""};

// Compares kind, message and parameter with what was recorded. Nothing is cleared here, so a test
// must call Clear before the next call it wants to judge on its own.
void ExpectRaised(const Recorder& recorded, const Expected& expected)
{
    if (expected.kind < 0) {
        EXPECT_TRUE(recorded.raised.empty());
        return;
    }
    const Raised raised = recorded.Only();
    EXPECT_EQ(raised.kind, expected.kind);
    EXPECT_EQ(raised.message, expected.message);
    EXPECT_EQ(raised.parameter, expected.parameter);
}

TEST_F(CSharpContainers, ListRangesAndPositions)
{
    // One call on a fresh copy of the start list, with the exception it should raise and the
    // contents it should leave.
    struct Row
    {
        const char* what;
        // Rows that create or adopt further lists capture the fixture; the others need nothing but
        // the list they are given.
        std::function<void(IntVector*)> call;
        Expected raised;
        // Checked for refused calls as well, so a row that expects an exception together with the
        // start list also proves that nothing was changed before the refusal.
        IntVector after;
    };
    // Three elements, so index 3 is the end position: valid for Insert and for an empty GetRange,
    // but out of range for RemoveAt and getitem.
    const IntVector start = {1, 2, 3};
    // Index is judged before count, so (-1, -1) names "index". The INT_MAX rows guard the end
    // calculation: 1 + 2147483647 wraps to a negative number in 32 bits, which would pass a plain
    // "end <= 3" test. For a list given to itself, the source must count as it was before the
    // call: InsertRange at 1 yields 1, then 1 2 3, then 2 3. SetRange with four elements at 0
    // reports "index", not an invalid range.
    const std::vector<Row> rows = {
        {"GetRange at the end, none", [&](IntVector* l) { EXPECT_TRUE(Adopt(Call<void*>("CSharp_IntList_GetRange", (void*)l, 3, 0))->empty()); },
         kNothing, start},
        {"GetRange past the end", [&](IntVector* l) { EXPECT_EQ(Call<void*>("CSharp_IntList_GetRange", (void*)l, 4, 0), nullptr); },
         kInvalidRange, start},
        {"GetRange one too many", [&](IntVector* l) { Call<void*>("CSharp_IntList_GetRange", (void*)l, 0, 4); }, kInvalidRange, start},
        {"GetRange negative index first", [&](IntVector* l) { Call<void*>("CSharp_IntList_GetRange", (void*)l, -1, -1); },
         OutOfRange("index"), start},
        {"GetRange negative count", [&](IntVector* l) { Call<void*>("CSharp_IntList_GetRange", (void*)l, 0, -1); },
         OutOfRange("count"), start},
        {"GetRange whose end wraps in 32 bits", [&](IntVector* l) { EXPECT_EQ(Call<void*>("CSharp_IntList_GetRange", (void*)l, 1, INT_MAX), nullptr); },
         kInvalidRange, start},
        {"RemoveRange whose end wraps", [](IntVector* l) { Call<void>("CSharp_IntList_RemoveRange", (void*)l, 2, INT_MAX); },
         kInvalidRange, start},
        {"Reverse range whose end wraps", [](IntVector* l) { Call<void>("CSharp_IntList_Reverse__SWIG_1", (void*)l, 1, INT_MAX); },
         kInvalidRange, start},
        {"Insert at the end appends", [](IntVector* l) { Call<void>("CSharp_IntList_Insert", (void*)l, 3, 9); }, kNothing, {1, 2, 3, 9}},
        {"Insert past the end", [](IntVector* l) { Call<void>("CSharp_IntList_Insert", (void*)l, 4, 9); }, OutOfRange("index"), start},
        {"RemoveAt the end", [](IntVector* l) { Call<void>("CSharp_IntList_RemoveAt", (void*)l, 3); }, OutOfRange("index"), start},
        {"getitem the end", [](IntVector* l) { EXPECT_EQ(Call<int>("CSharp_IntList_getitem", (void*)l, 3), 0); }, OutOfRange("index"), start},
        {"SetRange with a longer list", [&](IntVector* l) { Call<void>("CSharp_IntList_SetRange", (void*)l, 0, (void*)List({7, 7, 7, 7})); },
         OutOfRange("index"), start},
        {"SetRange with an empty list", [&](IntVector* l) { Call<void>("CSharp_IntList_SetRange", (void*)l, 1, (void*)List({})); },
         kNothing, start},
        {"SetRange with itself", [](IntVector* l) { Call<void>("CSharp_IntList_SetRange", (void*)l, 0, (void*)l); }, kNothing, start},
        {"AddRange with itself", [](IntVector* l) { Call<void>("CSharp_IntList_AddRange", (void*)l, (void*)l); }, kNothing,
         {1, 2, 3, 1, 2, 3}},
        {"InsertRange with itself", [](IntVector* l) { Call<void>("CSharp_IntList_InsertRange", (void*)l, 1, (void*)l); }, kNothing,
         {1, 1, 2, 3, 2, 3}},
        {"Reverse none", [](IntVector* l) { Call<void>("CSharp_IntList_Reverse__SWIG_1", (void*)l, 1, 0); }, kNothing, start},
        {"Reverse all by range", [](IntVector* l) { Call<void>("CSharp_IntList_Reverse__SWIG_1", (void*)l, 0, 3); }, kNothing, {3, 2, 1}},
        {"Reverse all", [](IntVector* l) { Call<void>("CSharp_IntList_Reverse__SWIG_0", (void*)l); }, kNothing, {3, 2, 1}},
        {"RemoveRange of all", [](IntVector* l) { Call<void>("CSharp_IntList_RemoveRange", (void*)l, 0, 3); }, kNothing, {}},
        {"RemoveRange one too many", [](IntVector* l) { Call<void>("CSharp_IntList_RemoveRange", (void*)l, 0, 4); }, kInvalidRange, start},
        {"Reverse one", [](IntVector* l) { Call<void>("CSharp_IntList_Reverse__SWIG_1", (void*)l, 1, 1); }, kNothing, start},
        {"reserve below the capacity", [](IntVector* l) {
             // Read beforehand because the standard leaves the exact capacity open. Asking for 1
             // with three elements stored must not shrink the allocation, just as
             // std::vector::reserve never does.
             const unsigned capacity = Call<unsigned>("CSharp_IntList_capacity", (void*)l);
             Call<void>("CSharp_IntList_reserve", (void*)l, 1u);
             EXPECT_EQ(Call<unsigned>("CSharp_IntList_capacity", (void*)l), capacity);
         }, kNothing, start},
        {"AddRange of null", [](IntVector* l) { Call<void>("CSharp_IntList_AddRange", (void*)l, (void*)nullptr); },
         {int(ArgumentBase) + int(ArgumentNull), "std::vector< int > const & type is null", std::nullopt}, start},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        IntVector* list = List(start);
        // Cleared directly before the call, so an exception from an earlier row cannot be mistaken
        // for this one's.
        recorded.Clear();
        row.call(list);
        ExpectRaised(recorded, row.raised);
        EXPECT_EQ(*list, row.after);
    }
}

TEST_F(CSharpContainers, ListSearchRepeatAndCapacity)
{
    IntVector* list = List({});
    // A value that is not found gives -1 without an exception, also on an empty list.
    EXPECT_EQ(Call<int>("CSharp_IntList_IndexOf", (void*)list, 4), -1);
    *list = {4, 5, 4};
    EXPECT_EQ(Call<int>("CSharp_IntList_IndexOf", (void*)list, 4), 0);
    EXPECT_EQ(Call<int>("CSharp_IntList_LastIndexOf", (void*)list, 4), 2);
    // The result is a boolean carried as an unsigned number. Of 4, 5, 4 only the first 4 goes,
    // leaving 5, 4.
    EXPECT_EQ(Call<unsigned>("CSharp_IntList_Remove", (void*)list, 4), 1u);
    EXPECT_EQ(*list, (IntVector{5, 4}));
    EXPECT_EQ(Call<unsigned>("CSharp_IntList_Contains", (void*)list, 6), 0u);

    // The arguments are the value and then the count. A count of zero is legal and gives a real,
    // empty list that must be released; only a negative count is refused with null.
    EXPECT_TRUE(Adopt(Call<void*>("CSharp_IntList_Repeat", 3, 0))->empty());
    EXPECT_EQ(*Adopt(Call<void*>("CSharp_IntList_Repeat", 3, 2)), (IntVector{3, 3}));
    EXPECT_EQ(Call<void*>("CSharp_IntList_Repeat", 3, -1), nullptr);
    ExpectRaised(recorded, OutOfRange("count"));

    recorded.Clear();
    // This overload takes a capacity, not a size: -1 is refused under the name "capacity", and 10
    // reserves room while the list stays empty.
    EXPECT_EQ(Call<void*>("CSharp_new_IntList__SWIG_2", -1), nullptr);
    ExpectRaised(recorded, OutOfRange("capacity"));
    IntVector* reserved = Adopt(Call<void*>("CSharp_new_IntList__SWIG_2", 10));
    EXPECT_EQ(Call<unsigned>("CSharp_IntList_size", (void*)reserved), 0u);
    // At least, not exactly, since a vector may allocate more than it was asked for.
    EXPECT_GE(Call<unsigned>("CSharp_IntList_capacity", (void*)reserved), 10u);
}

TEST_F(CSharpContainers, TextListsRefuseNullTexts)
{
    // Deleted by hand at the end, because the fixture's teardown calls the delete export for
    // integer lists and must not be given a list of strings.
    void* list = Call<void*>("CSharp_new_StringList__SWIG_0");
    Call<void>("CSharp_StringList_Add", list, "a");
    Call<void>("CSharp_StringList_Add", list, (const char*)nullptr);
    EXPECT_EQ(recorded.Only().message, "null string");
    // The size is still 1, so the refused null left no empty element behind.
    EXPECT_EQ(Call<unsigned>("CSharp_StringList_size", list), 1u);

    // Equality of texts: the first and last of two equal elements; Remove takes the first.
    for (const char* text : {"x", "y", "x"})
        Call<void>("CSharp_StringList_Add", list, text);
    // The list is now a, x, y, x, which puts the two equal texts at 1 and 3. They were added from
    // C strings, so the search has to compare characters and not addresses.
    EXPECT_EQ(Call<int>("CSharp_StringList_IndexOf", list, "x"), 1);
    EXPECT_EQ(Call<int>("CSharp_StringList_LastIndexOf", list, "x"), 3);
    EXPECT_EQ(Call<unsigned>("CSharp_StringList_Remove", list, "x"), 1u);
    EXPECT_EQ(*static_cast<std::vector<std::string>*>(list), (std::vector<std::string>{"a", "y", "x"}));
    // Removes two elements from position 1, leaving just "a" as the source for the copy.
    Call<void>("CSharp_StringList_RemoveRange", list, 1, 2);

    // A copy is independent of its source.
    void* copy = Call<void*>("CSharp_new_StringList__SWIG_1", list);
    Call<void>("CSharp_StringList_setitem", copy, 0, "b");
    EXPECT_EQ(Text(Call<const char*>("CSharp_StringList_getitem", list, 0)), "a");
    EXPECT_EQ(Text(Call<const char*>("CSharp_StringList_getitemcopy", copy, 0)), "b");
    Call<void>("CSharp_delete_StringList", copy);
    Call<void>("CSharp_delete_StringList", list);
}

TEST_F(CSharpContainers, RecordListsCopyHandlesAndShareVoxels)
{
    // The copy constructor refuses a null source and returns no handle. The message carries the
    // C++ type name as text, so its spelling and spacing are part of what is checked.
    EXPECT_EQ(Call<void*>("CSharp_new_RasterList__SWIG_1", (void*)nullptr), nullptr);
    EXPECT_EQ(recorded.Only().message, "std::vector< Raster > const & type is null");
    recorded.Clear();

    auto* rasters = static_cast<std::vector<Raster>*>(Call<void*>("CSharp_new_RasterList__SWIG_0"));
    Call<void>("CSharp_RasterList_Add", (void*)rasters, (void*)nullptr);
    EXPECT_EQ(recorded.Only().message, "Raster const & type is null");
    recorded.Clear();
    // Both arguments are wrong here. The recorded message is about the null raster, so that check
    // comes before the one on the count.
    EXPECT_EQ(Call<void*>("CSharp_RasterList_Repeat", (void*)nullptr, -1), nullptr);
    EXPECT_EQ(recorded.Only().message, "Raster const & type is null");

    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 1));
    Call<void>("CSharp_RasterList_Add", (void*)rasters, (void*)&raster);
    auto* copy = static_cast<std::vector<Raster>*>(Call<void*>("CSharp_new_RasterList__SWIG_1", (void*)rasters));
    auto* element = static_cast<Raster*>(Call<void*>("CSharp_RasterList_getitem", (void*)copy, 0));
    // getitem returns the address of the stored element, not a copy. The pointer is good only
    // while the list lives and is not reallocated, and the caller must not delete it.
    EXPECT_EQ(element, &copy->front());
    // The raster has been copied twice by now, into the list and then into the list's copy. An
    // equal scan line address shows that both copies refer to the same voxels and none were
    // duplicated.
    EXPECT_EQ(element->GetScanLinePtr(0, 0), raster.GetScanLinePtr(0, 0));
    Call<void>("CSharp_delete_RasterList", (void*)copy);
    Call<void>("CSharp_delete_RasterList", (void*)rasters);
}

// Works through string-to-integer maps first, then maps with text, pair and class values, whose
// results cross the exports differently.
TEST_F(CSharpContainers, DictionariesKeysAndIteration)
{
    auto* map = static_cast<std::map<std::string, int>*>(Call<void*>("CSharp_new_StringToIntMap__SWIG_0"));
    EXPECT_EQ(Call<unsigned>("CSharp_StringToIntMap_empty", (void*)map), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_StringToIntMap_ContainsKey", (void*)map, "a"), 0u);
    Call<void>("CSharp_StringToIntMap_Add", (void*)map, "b", 2);
    Call<void>("CSharp_StringToIntMap_Add", (void*)map, "a", 1);
    Call<void>("CSharp_StringToIntMap_Add", (void*)map, "ab", 3);
    // The upper-case key is there for the iteration check below, where byte order and alphabetical
    // order differ.
    Call<void>("CSharp_StringToIntMap_Add", (void*)map, "B", 5);
    EXPECT_TRUE(recorded.raised.empty());

    // Add never overwrites: the stored 1 survives the refused 9. setitem replaces an existing
    // value and also inserts a key that is new, as "c" shows.
    Call<void>("CSharp_StringToIntMap_Add", (void*)map, "a", 9);
    ExpectRaised(recorded, OutOfRange("key already exists"));
    EXPECT_EQ(map->at("a"), 1);
    Call<void>("CSharp_StringToIntMap_setitem", (void*)map, "a", 9);
    EXPECT_EQ(map->at("a"), 9);
    Call<void>("CSharp_StringToIntMap_setitem", (void*)map, "c", 4);
    EXPECT_EQ(map->at("c"), 4);

    recorded.Clear();
    // The 0 returned for a missing key could equally be a stored value, so only the recorded
    // exception tells the two cases apart.
    EXPECT_EQ(Call<int>("CSharp_StringToIntMap_getitem", (void*)map, "z"), 0);
    ExpectRaised(recorded, OutOfRange("key not found"));
    recorded.Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_StringToIntMap_Remove", (void*)map, "z"), 0u);
    Call<void>("CSharp_StringToIntMap_Add", (void*)map, (const char*)nullptr, 1);
    EXPECT_EQ(recorded.Only().message, "null string");

    // Keys come in byte order, a key before every longer key it begins; past the last the
    // iterator refuses to step.
    recorded.Clear();
    // An opaque handle that the caller owns. It is given back through destroy_iterator, together
    // with its map and before that map is deleted.
    void* iterator = Call<void*>("CSharp_StringToIntMap_create_iterator_begin", (void*)map);
    std::vector<std::optional<std::string>> keys;
    // The caller counts the steps by the map's size, since running past the last key is an error
    // and not a quiet end.
    for (unsigned i = 0; i < Call<unsigned>("CSharp_StringToIntMap_size", (void*)map); ++i)
        keys.push_back(Text(Call<const char*>("CSharp_StringToIntMap_get_next_key", (void*)map, iterator)));
    // 'B' is 0x42 and 'a' is 0x61, so the upper-case key comes first; "ab" falls between "a" and
    // "b".
    EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{"B", "a", "ab", "b", "c"}));
    EXPECT_TRUE(recorded.raised.empty());
    // The sixth step on five keys returns null and raises under the name "iterator".
    EXPECT_EQ(Call<const char*>("CSharp_StringToIntMap_get_next_key", (void*)map, iterator), nullptr);
    ExpectRaised(recorded, OutOfRange("iterator"));
    Call<void>("CSharp_StringToIntMap_destroy_iterator", (void*)map, iterator);
    Call<void>("CSharp_delete_StringToIntMap", (void*)map);

    // A text value that is missing never reaches the string hook.
    recorded.Clear();
    void* texts = Call<void*>("CSharp_new_FloatStringDict__SWIG_0");
    EXPECT_EQ(Call<const char*>("CSharp_FloatStringDict_getitem", texts, 1.5f), nullptr);
    ExpectRaised(recorded, OutOfRange("key not found"));
    EXPECT_TRUE(recorded.texts.empty());
    Call<void>("CSharp_delete_FloatStringDict", texts);

    // Pairs are handles: getitem lends the stored pair, setitem copies one in.
    recorded.Clear();
    auto* pairs = static_cast<std::map<std::string, std::pair<int, int>>*>(Call<void*>("CSharp_new_StringToIntPairMap__SWIG_0"));
    // The test owns this pair. Because setitem copies it into the map, it still has to be deleted
    // below.
    void* pair = Call<void*>("CSharp_new_IntPair__SWIG_1", 3, 4);
    Call<void>("CSharp_StringToIntPairMap_setitem", (void*)pairs, "mesh", pair);
    auto* stored = static_cast<std::pair<int, int>*>(Call<void*>("CSharp_StringToIntPairMap_getitem", (void*)pairs, "mesh"));
    // The same address as the map's own element, so the returned pointer belongs to the map and is
    // not deleted separately.
    EXPECT_EQ(stored, &pairs->at("mesh"));
    EXPECT_EQ(*stored, std::make_pair(3, 4));
    EXPECT_EQ(Call<void*>("CSharp_StringToIntPairMap_getitem", (void*)pairs, "none"), nullptr);
    ExpectRaised(recorded, OutOfRange("key not found"));
    Call<void>("CSharp_delete_IntPair", pair);
    Call<void>("CSharp_delete_StringToIntPairMap", (void*)pairs);

    // A class-typed value: null is refused with the map's value type.
    recorded.Clear();
    void* cards = Call<void*>("CSharp_new_ProjectCards__SWIG_0");
    Call<void>("CSharp_ProjectCards_Add", cards, "A::B", (void*)nullptr);
    // Read before the next refused call, which would add a second exception to the recorder.
    EXPECT_EQ(recorded.Only().message, "std::map< std::string,CardRecord >::mapped_type const & type is null");
    EXPECT_EQ(Call<void*>("CSharp_new_ProjectCards__SWIG_1", (void*)nullptr), nullptr);
    Call<void>("CSharp_delete_ProjectCards", cards);
}

// Long random sequences of list and dictionary operations, each applied to an engine container
// through the exports and to a standard container as the model; refused operations must leave
// the container as it was.
TEST_F(CSharpContainers, RandomOperationsAgreeWithTheStandardContainers)
{
    // A fixed seed makes the sequence repeat from run to run, so the step number in a failure
    // leads back to the same operation.
    std::mt19937 random(20261213);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    IntVector* list = List({});
    IntVector model;
    for (int step = 0; step < 4000; ++step) {
        recorded.Clear();
        const int size = static_cast<int>(model.size());
        // Reaches one below the first position and one beyond the end, so both edges are hit
        // often. With an empty list the choice is -1, 0 or 1.
        const int index = pick(-1, size + 1);
        const int count = pick(-1, 3);
        const int value = pick(0, 9);
        // The rule shared by RemoveRange, Reverse and GetRange. With size 2, index 1 and count 1
        // end at 2 and are accepted, while count 2 ends at 3 and is refused. The numbers are too
        // small for the sum to overflow.
        const bool rangeOk = index >= 0 && count >= 0 && index + count <= size;
        switch (pick(0, 7)) {
        case 0:
            Call<void>("CSharp_IntList_Add", (void*)list, value);
            model.push_back(value);
            break;
        case 1:
            Call<void>("CSharp_IntList_Insert", (void*)list, index, value);
            // Inserting at size is allowed and appends; removing or setting there is not, hence
            // the strict comparison in those cases. When the index is refused the model stays
            // untouched, and the comparison after the switch then demands the same of the list.
            if (index >= 0 && index <= size)
                model.insert(model.begin() + index, value);
            break;
        case 2:
            Call<void>("CSharp_IntList_RemoveAt", (void*)list, index);
            if (index >= 0 && index < size)
                model.erase(model.begin() + index);
            break;
        case 3:
            Call<void>("CSharp_IntList_RemoveRange", (void*)list, index, count);
            if (rangeOk)
                model.erase(model.begin() + index, model.begin() + index + count);
            break;
        case 4:
            Call<void>("CSharp_IntList_Reverse__SWIG_1", (void*)list, index, count);
            if (rangeOk)
                std::reverse(model.begin() + index, model.begin() + index + count);
            break;
        case 5: {
            // Accepted ranges are new lists, adopted so that teardown frees them; an empty range
            // is still a list, and only a refused one is null.
            void* range = Call<void*>("CSharp_IntList_GetRange", (void*)list, index, count);
            if (rangeOk)
                EXPECT_EQ(*Adopt(range), IntVector(model.begin() + index, model.begin() + index + count));
            else
                EXPECT_EQ(range, nullptr);
            break;
        }
        case 6:
            Call<void>("CSharp_IntList_setitem", (void*)list, index, value);
            if (index >= 0 && index < size)
                model[index] = value;
            break;
        default:
            EXPECT_EQ(Call<unsigned>("CSharp_IntList_Remove", (void*)list, value) != 0,
                      std::erase(model, value) > 0 && (model.insert(std::find(model.begin(), model.end(), value), value), true));
            // The model removed every equal value; the list removes only the first.
            model = *list;
            break;
        }
        // ASSERT stops at the first difference, as every later step would otherwise build on
        // contents that no longer agree.
        ASSERT_EQ(*list, model) << "step " << step;
        // A refused operation may raise once at most, even when index and count are both bad.
        ASSERT_LE(recorded.raised.size(), 1u);
    }

    auto* map = static_cast<std::map<std::string, int>*>(Call<void*>("CSharp_new_StringToIntMap__SWIG_0"));
    std::map<std::string, int> mapModel;
    for (int step = 0; step < 4000; ++step) {
        recorded.Clear();
        // One or two copies of a letter from a to f, such as "c" or "cc". That makes just twelve
        // possible keys, so duplicates, hits and misses all turn up often in 4000 steps.
        const std::string key(1 + pick(0, 1), char('a' + pick(0, 5)));
        const int value = pick(0, 99);
        switch (pick(0, 3)) {
        case 0:
            Call<void>("CSharp_StringToIntMap_Add", (void*)map, key.c_str(), value);
            // emplace reports false for an existing key and keeps the old value, the same rule as
            // Add, so its result says whether an exception is due.
            EXPECT_EQ(recorded.raised.empty(), mapModel.emplace(key, value).second);
            break;
        case 1:
            Call<void>("CSharp_StringToIntMap_setitem", (void*)map, key.c_str(), value);
            mapModel[key] = value;
            break;
        case 2:
            EXPECT_EQ(Call<unsigned>("CSharp_StringToIntMap_Remove", (void*)map, key.c_str()) != 0, mapModel.erase(key) > 0);
            break;
        default: {
            const int read = Call<int>("CSharp_StringToIntMap_getitem", (void*)map, key.c_str());
            const auto found = mapModel.find(key);
            // Values start at 0, so a read of 0 may be genuine; the next check uses the exception
            // to separate it from a missing key.
            EXPECT_EQ(read, found == mapModel.end() ? 0 : found->second);
            EXPECT_EQ(recorded.raised.empty(), found != mapModel.end());
            break;
        }
        }
        ASSERT_EQ(*map, mapModel) << "step " << step;
    }
    Call<void>("CSharp_delete_StringToIntMap", (void*)map);
}

// Looks the exports up by name without calling them, so a missing entry point shows here even for
// containers the other tests never touch. A container added to the interface has to be added to
// these tables by hand.
TEST_F(CSharpContainers, EveryContainerOperationIsExported)
{
    const std::vector<std::string> lists = {
        "AboutLicenseList", "ArrowList", "BoxList", "CountVector", "FileHandleList", "IntList", "NarrationProjectList",
        "NarrationsList", "PathList", "PresentationEntryList", "RasterList", "RoiMetaList", "RoomInfoList",
        "ServerInfoList", "StringList", "SupplementaryFileList", "Vec4List", "ViewProjectList", "VolumeLibraryList"};
    // Overloaded operations appear once per overload, with the numbered suffix that is part of the
    // exported name.
    const std::vector<std::string> listOperations = {
        "Clear", "Add", "size", "capacity", "reserve", "getitemcopy", "getitem", "setitem", "AddRange", "GetRange",
        "Insert", "InsertRange", "RemoveAt", "RemoveRange", "Repeat", "Reverse__SWIG_0", "Reverse__SWIG_1", "SetRange"};
    for (const auto& list : lists) {
        for (const auto& operation : listOperations)
            EXPECT_TRUE(Exports(("CSharp_" + list + "_" + operation).c_str())) << list << " " << operation;
        // Searching needs elements that can be compared for equality. The check runs both ways:
        // these four operations must exist for the two lists named here and must be absent from
        // the others.
        const bool searchable = list == "IntList" || list == "StringList";
        for (const char* operation : {"Contains", "IndexOf", "LastIndexOf", "Remove"})
            EXPECT_EQ(Exports(("CSharp_" + list + "_" + operation).c_str()), searchable) << list << " " << operation;
    }
    const std::vector<std::string> maps = {"FloatStringDict", "IndexedPathsMap", "MultiTrackingPoints", "ProjectCards",
                                           "StringToIntMap", "StringToIntPairMap", "SupplementalFileMap"};
    for (const auto& map : maps)
        for (const char* operation : {"size", "empty", "Clear", "getitem", "setitem", "ContainsKey", "Add", "Remove",
                                      "create_iterator_begin", "get_next_key", "destroy_iterator"})
            EXPECT_TRUE(Exports(("CSharp_" + map + "_" + operation).c_str())) << map << " " << operation;
}

} // namespace
