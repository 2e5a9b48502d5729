// The rules every C# export follows, seen from a client that calls the exports by name: how
// null arguments are refused, how texts, flags and sizes cross, what the hooks receive, how
// the callback object reaches the front end, and that no exception escapes an export.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "csharpclient.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/emptyreader.h"
#include "generated/csharpcallback.h"
#include "network/datagram.h"
#include "projectfileio/projectio.h"
#include "sbframework/sblog.h"

using namespace CSharpClient;

namespace {

// Googletest builds a fixture object for each test, so the hooks are registered before the first
// export call of that test. The recording behind `recorded` is shared and reached by reference:
// what a hook notes during a call is visible through it at once.
class CSharpFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
    }
    Recorder& recorded = Recorded();
};

// Records the engine's log lines for its lifetime. The test program is a client of the
// library only (no second copy of the engine), so it installs the library's own log hook.
class LogCapture
{
public:
    // The previous hook is read in the initialiser list, before `Record` replaces it; with the
    // order reversed, the destructor would put `Record` back instead of the hook that was there.
    LogCapture() : m_previous(LoggingFunc.load())
    {
        text.clear();
        LoggingFunc = &Record;
    }
    // Puts back whatever was installed at construction, so captures that overlap must end in the
    // reverse order of their start.
    ~LogCapture() { LoggingFunc = m_previous; }
    // Static because the log hook is a plain function pointer with no room for an object. It
    // outlives a capture and is emptied when the next one starts.
    static inline std::string text;

private:
    // A line longer than 1023 characters is cut by `vsnprintf` rather than overrunning the buffer.
    // Nothing is put between lines, so a search in `text` has to look for a part of a message, not
    // for whole lines.
    static void Record(const char* format, va_list args)
    {
        char line[1024];
        vsnprintf(line, sizeof line, format, args);
        text += line;
    }
    LoggingFuncPtr m_previous;
};

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A handle the export never dereferences: the argument checks come first.
void* Unused()
{
    // A static gives a non-null address that is the same on every call, which the upcast test
    // relies on when it compares two results of this function.
    static int storage;
    return &storage;
}

// One row per way an argument can cross, with the exact text the front end shows for a null there.
// The wording differs by kind: a string, a reference, and a class passed by value each have their
// own form.
TEST_F(CSharpFrame, NullArgumentsRaiseTheirKindsMessage)
{
    struct Row
    {
        const char* what;
        // `std::function` rather than a plain function pointer, because the `T &` row captures
        // `reader`.
        std::function<void()> call;
        std::string message;
    };
    void* reader = Call<void*>("CSharp_new_DICOMReader");
    const std::vector<Row> rows = {
        {"std::string", [] { Call<void>("CSharp_BaseProject_SetProjectName", Unused(), (const char*)nullptr); },
         "null string"},
        {"T const &", [] { Call<void*>("CSharp_new_IntList__SWIG_1", (void*)nullptr); },
         "std::vector< int > const & type is null"},
        {"T &",
         [reader] { Call<unsigned>("CSharp_DICOMReader_GetDICOMFileInfo", reader, "a.dcm", (void*)nullptr); },
         "DICOMFileInfo & type is null"},
        {"shared pointer by value", [] { Call<void*>("CSharp_new_DataProvider__SWIG_2", (void*)nullptr); },
         "Attempt to dereference null IReaderPtr"},
        {"glm value by value", [] { Call<void*>("CSharp_new_Core__SWIG_2", (void*)nullptr); },
         "Attempt to dereference null glm::ivec2"},
        {"glm value without a class",
         [] { Call<void>("CSharp_BaseProject_SetBoundingBoxEnabled__SWIG_0", Unused(), 1u, (void*)nullptr); },
         "Attempt to dereference null glm::ivec4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The recording is emptied before each row so that `Only()` speaks of this row's raise and
        // not of an earlier one.
        recorded.Clear();
        row.call();
        const Raised raised = recorded.Only();
        // An argument exception is recorded as its own kind shifted by `ArgumentBase`, while kinds
        // such as `Application` and `OutOfMemory` are compared without a shift further down.
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        EXPECT_EQ(raised.message, row.message);
        // The hook gets a message but no parameter name, and that absence is distinct from an
        // empty name.
        EXPECT_EQ(raised.parameter, std::nullopt);
    }
    Call<void>("CSharp_delete_DICOMReader", reader);
}

TEST_F(CSharpFrame, OnlyTheFirstNullArgumentRaisesAndNothingIsMade)
{
    // Two of the four texts are null. The export must return at the first one, so a single raise
    // is recorded and the caller gets a null handle that it need not delete.
    void* render = Call<void*>("CSharp_new_RenderSchemes_Render__SWIG_1", (const char*)nullptr,
                               (const char*)nullptr, "c", "d");
    EXPECT_EQ(render, nullptr);
    EXPECT_EQ(recorded.Only().message, "null string");
}

TEST_F(CSharpFrame, AnEmptyTextIsAnArgumentNotANull)
{
    // The list grows to one element, which shows that "" was stored and not dropped as if it were
    // missing.
    void* list = Call<void*>("CSharp_new_StringList__SWIG_0");
    Call<void>("CSharp_StringList_Add", list, "");
    EXPECT_TRUE(recorded.raised.empty());
    EXPECT_EQ(Call<unsigned>("CSharp_StringList_size", list), 1u);
    Call<void>("CSharp_delete_StringList", list);
}

TEST_F(CSharpFrame, FlagsAreNonZeroInAndZeroOrOneOut)
{
    // The flag goes in as 2 and comes back as 1, so the value is reduced to a truth value on the
    // way and not passed through.
    void* pair = Call<void*>("CSharp_new_BoolPair__SWIG_1", 2u, 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_BoolPair_first_get", pair), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_BoolPair_second_get", pair), 0u);
    Call<void>("CSharp_delete_BoolPair", pair);
}

TEST_F(CSharpFrame, TextResultsAreTheStringHooksOwnCopiesCutAtNul)
{
    auto* list = static_cast<std::vector<std::string>*>(Call<void*>("CSharp_new_StringList__SWIG_0"));
    // The length 5 keeps the NUL and the "cd" behind it in the element. The text is pushed on the
    // engine's side because a C string handed to an export would already end at the NUL.
    list->push_back(std::string("ab\0cd", 5));
    const char* returned = Call<const char*>("CSharp_StringList_getitem", (void*)list, 0);
    // The returned pointer must not be the element's own buffer, since the front end takes over
    // what the string hook made while the list keeps its element.
    EXPECT_NE(returned, list->front().c_str());
    EXPECT_EQ(Text(returned), "ab");
    ASSERT_EQ(recorded.texts.size(), 1u);
    EXPECT_EQ(recorded.texts[0], "ab");
    Call<void>("CSharp_delete_StringList", (void*)list);
}

TEST_F(CSharpFrame, ProtocolIdIsTheDatagramLayersId)
{
    EXPECT_EQ(Text(Call<const char*>("CSharp_lv_protocol_id_get")), "lv01");

    // The setter has two effects to check: the network layer uses the new id, and the getter
    // reports it.
    Call<void>("CSharp_lv_protocol_id_set", "ab12");
    EXPECT_EQ(Network::GetProtocolId(), "ab12");
    EXPECT_EQ(Text(Call<const char*>("CSharp_lv_protocol_id_get")), "ab12");

    // Null is handed on to the front end; datagrams keep the last id given.
    recorded.Clear();
    // After a null the two sides differ on purpose: the getter answers null, passed through the
    // string hook as a null text, while `Network::GetProtocolId()` still gives "ab12".
    Call<void>("CSharp_lv_protocol_id_set", (const char*)nullptr);
    EXPECT_EQ(Call<const char*>("CSharp_lv_protocol_id_get"), nullptr);
    ASSERT_EQ(recorded.texts.size(), 1u);
    EXPECT_EQ(recorded.texts[0], std::nullopt);
    EXPECT_EQ(Network::GetProtocolId(), "ab12");

    // The id belongs to the whole process, so the value expected at the start of this test is put
    // back for whatever runs next.
    Call<void>("CSharp_lv_protocol_id_set", "lv01");
    EXPECT_EQ(Text(Call<const char*>("CSharp_lv_protocol_id_get")), "lv01");
}

TEST_F(CSharpFrame, LogAndDumpHooksAreTheEnginesHooks)
{
    // The capture guarantees that a known, non-null hook is installed, and its destructor restores
    // the earlier one even if an expectation below fails.
    LogCapture capture;
    void* installed = Call<void*>("CSharp_LoggingFunc_get");
    EXPECT_EQ(installed, reinterpret_cast<void*>(LoggingFunc.load()));
    // Null is a legal value here: it removes the hook, and no raise is involved. The address read
    // before is then enough to install it again.
    Call<void>("CSharp_LoggingFunc_set", (void*)nullptr);
    EXPECT_EQ(LoggingFunc.load(), nullptr);
    Call<void>("CSharp_LoggingFunc_set", installed);
    EXPECT_EQ(Call<void*>("CSharp_LoggingFunc_get"), installed);

    void* dump = Call<void*>("CSharp_DumpLog_get");
    // The address of `Unused` serves as a recognisable pointer and is not called as a dump hook.
    // The earlier value is put back right after the comparison.
    Call<void>("CSharp_DumpLog_set", (void*)&Unused);
    EXPECT_EQ(reinterpret_cast<void*>(DumpLog.load()), (void*)&Unused);
    Call<void>("CSharp_DumpLog_set", dump);
}

// The front end's delegates, recording what they receive.
struct Delegates
{
    // Static, because delegates are bare function pointers that carry no object. Calls are kept in
    // order, so one comparison checks both which delegates ran and their sequence.
    static inline std::vector<std::string> calls;
    static void NoArgument() { calls.push_back("void"); }
    static void Text(const char* text) { calls.push_back(std::string("text ") + (text ? text : "(null)")); }
    static void Int(int value) { calls.push_back("int " + std::to_string(value)); }
    static void Float(float value) { calls.push_back("float " + std::to_string(value)); }
};

TEST_F(CSharpFrame, TheCallbackObjectCallsOnlyConnectedDelegates)
{
    Delegates::calls.clear();
    void* callback = Call<void*>("CSharp_new_CSharpCallback");
    // Nothing is connected yet, so the call must end quietly instead of going through an unset
    // delegate.
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArg", callback, 5);
    EXPECT_TRUE(Delegates::calls.empty());

    // The float slot is left null on purpose. The later call with 0.5 must leave no trace, which
    // is why `expected` goes from "int 7" straight to the engine's text.
    Call<void>("CSharp_CSharpCallback_director_connect", callback, &Delegates::NoArgument, &Delegates::Text,
               &Delegates::Int, (void (*)(float))nullptr);
    Call<void>("CSharp_CSharpCallback_PerformVoidCallback", callback);
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArg", callback, "from the front end");
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArg", callback, 7);
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackFloatArg", callback, 0.5f);
    // The engine's own notifications go through the same object.
    static_cast<CSharpCallback*>(callback)->PerformVoidCallbackStringArg("from the engine");
    const std::vector<std::string> expected = {"void", "text from the front end", "int 7", "text from the engine"};
    EXPECT_EQ(Delegates::calls, expected);

    // The explicit forms run the base class's operations, which do nothing.
    Delegates::calls.clear();
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackSwigExplicitCSharpCallback", callback);
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArgSwigExplicitCSharpCallback", callback, "x");
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArgSwigExplicitCSharpCallback", callback, 1);
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackFloatArgSwigExplicitCSharpCallback", callback, 1.0f);
    EXPECT_TRUE(Delegates::calls.empty());
    EXPECT_TRUE(recorded.raised.empty());

    // The base operation does nothing with its text, yet a null is still refused: the argument
    // check comes before the operation.
    Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArgSwigExplicitCSharpCallback", callback,
               (const char*)nullptr);
    EXPECT_EQ(recorded.Only().message, "null string");
    Call<void>("CSharp_delete_CSharpCallback", callback);
}

TEST_F(CSharpFrame, UpcastsKeepTheAddress)
{
    // The derived handle must be usable as the base handle unchanged. If a base class stopped
    // being at the start of one of these types, the upcast would return a shifted address and this
    // comparison would fail.
    for (const char* name : {"CSharp_VoxelProject_SWIGUpcast", "CSharp_TIFFReader_SWIGUpcast",
                             "CSharp_ProjectImplInterface_SWIGUpcast", "CSharp_MemoryFileAppenable_SWIGUpcast",
                             "CSharp_EmptyReader_SWIGUpcast"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Call<void*>(name, Unused()), Unused());
    }
}

TEST_F(CSharpFrame, ClassFieldsAreAddressesAndANullValueChangesNothing)
{
    void* info = Call<void*>("CSharp_new_DICOMFileInfo__SWIG_0");
    auto* position = static_cast<glm::vec3*>(Call<void*>("CSharp_DICOMFileInfo_m_fvPatientPosition_get", info));
    // The getter gives the address of the member itself, so the assignment that follows changes
    // the record without going through the setter.
    EXPECT_EQ(position, &static_cast<DICOMFileInfo*>(info)->m_fvPatientPosition);
    *position = glm::vec3(1, 2, 3);

    Call<void>("CSharp_DICOMFileInfo_m_fvPatientPosition_set", info, (void*)nullptr);
    EXPECT_EQ(static_cast<DICOMFileInfo*>(info)->m_fvPatientPosition, glm::vec3(1, 2, 3));
    glm::vec3 other(4, 5, 6);
    // A non-null value is copied from the address given; `other` stays the caller's own and is not
    // kept by the record.
    Call<void>("CSharp_DICOMFileInfo_m_fvPatientPosition_set", info, (void*)&other);
    EXPECT_EQ(static_cast<DICOMFileInfo*>(info)->m_fvPatientPosition, other);

    // Without an object a setter does nothing, yet a null text is still refused.
    Call<void>("CSharp_DICOMFileInfo_m_iImageIndex_set", (void*)nullptr, 3);
    Call<void>("CSharp_DICOMFileInfo_m_strFileName_set", (void*)nullptr, (const char*)nullptr);
    // The recording was not emptied in this test, so a single raise also proves that the null
    // vector and the two calls without an object raised nothing of their own.
    EXPECT_EQ(recorded.Only().message, "null string");
    Call<void>("CSharp_delete_DICOMFileInfo", info);
}

TEST_F(CSharpFrame, EngineExceptionsBecomeApplicationExceptions)
{
    void* reader = Call<void*>("CSharp_new_TIFFReader");
    Call<void>("CSharp_TIFFReader_OpenFile", reader, "/nonexistent/stack.tif");
    const Raised raised = recorded.Only();
    EXPECT_EQ(raised.kind, Application);
    // An assertion, not an expectation, because the next line dereferences the optional message.
    ASSERT_TRUE(raised.message);
    // Only the file name is looked for, which leaves the rest of the engine's wording free to
    // change.
    EXPECT_NE(raised.message->find("stack.tif"), std::string::npos);
    Call<void>("CSharp_delete_TIFFReader", reader);
}

TEST_F(CSharpFrame, ExhaustedMemoryBecomesOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // `GTEST_SKIP` returns from the test, so the allocation below is not attempted in such a
    // build.
    GTEST_SKIP() << "the sanitizers' allocators end the process on an allocation this large";
#endif
    // 4 G lists of points need 96 GiB.
    void* lists = Call<void*>("CSharp_new_CountVector__SWIG_0");
    Call<void>("CSharp_CountVector_reserve", lists, 0xFFFFFFFFu);
    EXPECT_EQ(recorded.Only().kind, OutOfMemory);
    // A failed `reserve` leaves a vector as it was, so the handle is still valid and has to be
    // deleted.
    Call<void>("CSharp_delete_CountVector", lists);
}

TEST_F(CSharpFrame, SizesCrossAs32BitsAndSaturate)
{
    // The front end passes 32 bits; whatever the register's upper half holds is not read.
    void* list = Call<void*>("CSharp_new_IntList__SWIG_0");
    // The low half is 0x10, that is 16. If the upper half were read as well, the request would
    // exceed what a vector can hold and an exception would be recorded.
    Call<void>("CSharp_IntList_reserve", list, uint64_t(0xFFFFFFFF00000010ull));
    EXPECT_TRUE(recorded.raised.empty());
    const unsigned capacity = Call<unsigned>("CSharp_IntList_capacity", list);
    // The capacity is checked as a range because a vector may reserve more than asked; the upper
    // bound still rules out a misread request.
    EXPECT_GE(capacity, 16u);
    EXPECT_LT(capacity, 1024u);
    Call<void>("CSharp_delete_IntList", list);

    // A 5 GiB cache reads as the largest 32-bit size, not as 1 GiB.
    void* project = Call<void*>("CSharp_new_Project__SWIG_0");
    static_cast<ProjectIO::Project*>(project)->SetMaxCacheSize(size_t(5) << 30);
    EXPECT_EQ(Call<unsigned>("CSharp_Project_GetMaxCacheSize", project), 4294967295u);
    // A size that fits, 1 MiB, must cross unchanged, so the limit applies to larger values alone.
    static_cast<ProjectIO::Project*>(project)->SetMaxCacheSize(size_t(1) << 20);
    EXPECT_EQ(Call<unsigned>("CSharp_Project_GetMaxCacheSize", project), 1u << 20);
    Call<void>("CSharp_delete_Project", project);
}

TEST_F(CSharpFrame, AReaderHandleWithoutAReaderIsRefusedAndSharesStay)
{
    // The handle is a heap-allocated `shared_ptr`, the form the exports take, and
    // `CSharp_delete_IReaderPtr` frees it at the end.
    void* full = new std::shared_ptr<IReader>(
        std::make_shared<EmptyReader>(glm::ivec3(4, 4, 4), ProjectIO::SingleChannel, ProjectIO::UINT8, 1));
    auto& reader = *static_cast<std::shared_ptr<IReader>*>(full);
    const long shares = reader.use_count();
    void* empty = Call<void*>("CSharp_new_IReaderPtr");

    // The first reader is good and the second handle is empty. The refusal must release whatever
    // share was taken of the first, which the unchanged `use_count` shows.
    EXPECT_EQ(Call<void*>("CSharp_new_ChannelCombiner2", full, empty), nullptr);
    const Raised raised = recorded.Only();
    EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
    EXPECT_EQ(raised.message, "Attempt to dereference null IReaderPtr");
    EXPECT_EQ(reader.use_count(), shares);

    recorded.Clear();
    EXPECT_EQ(Call<void*>("CSharp_new_ConvertorTo8Bit", empty), nullptr);
    EXPECT_EQ(recorded.Only().message, "Attempt to dereference null IReaderPtr");

    Call<void>("CSharp_delete_IReaderPtr", empty);
    Call<void>("CSharp_delete_IReaderPtr", full);
}

// Before the front end registers its hooks, a raise or a text result must not call through a
// null hook: each logs one error line, and a text result reads as null. Registration is for
// the life of the process, so the check runs in a fresh copy of this program.
TEST(CSharpFrameBeforeRegistration, HooksLogInsteadOfCallingThroughNull)
{
    // The variable tells the two roles apart: without it the process starts a copy of itself and
    // judges its exit status, with it the process runs the checks at the bottom.
    if (!getenv("LUMIVOX_CSHARP_UNREGISTERED")) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("LUMIVOX_CSHARP_UNREGISTERED", "1", 1);
            // The filter limits the copy to this one test, since a fixture test running first
            // would register the hooks. On success `execl` does not return.
            execl("/proc/self/exe", "/proc/self/exe",
                  "--gtest_filter=CSharpFrameBeforeRegistration.HooksLogInsteadOfCallingThroughNull", nullptr);
            // Reached when `execl` fails. `_exit` skips the exit handlers and buffers inherited
            // from the parent, and 127 makes the parent's comparison with 0 fail.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A call through a null hook would kill the child by a signal, which fails here before the
        // exit status is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    LogCapture capture;
    // The negative argument makes the constructor raise. With the text result on the next line
    // that gives two log lines, one for each call, as counted below.
    EXPECT_EQ(Call<void*>("CSharp_new_IntList__SWIG_2", -1), nullptr);
    EXPECT_EQ(Call<const char*>("CSharp_lv_protocol_id_get"), nullptr);
    EXPECT_EQ(Occurrences(LogCapture::text, "before the front end registered"), 2u);
}

} // namespace
