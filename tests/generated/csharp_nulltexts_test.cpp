// Every null-handle text the exports can raise, as the front end reads it: the texts are read
// out of liblumivox.so itself and each must be one of the declared spellings below (a type
// as the engine declares it, never an alias the binding resolved on its own, such as glm's
// templates or the path alias inside a container). Then the containers and methods whose
// element types the binding knows by another spelling are called with null handles.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "csharpclient.h"

using namespace CSharpClient;

namespace {

// The texts of the exports, each as the front end's declarations spell it.
const char* const NullHandleTexts[] = {
    "AboutJSONParser::AboutLicenseEntry const & type is null",
    "Atom const & type is null",
    "Attempt to dereference null Avatar::Emotion",
    "Attempt to dereference null CardRecord",
    "Attempt to dereference null CountingPointManager::ColorPoint",
    "Attempt to dereference null DataProvider",
    "Attempt to dereference null IReaderPtr",
    "Attempt to dereference null InteractiveObjectPtr",
    "Attempt to dereference null InteractivePointPtr",
    "Attempt to dereference null Json::Value",
    "Attempt to dereference null MemoryReservation",
    "Attempt to dereference null MenuViewIntersection",
    "Attempt to dereference null NarrationFile",
    "Attempt to dereference null PointTraceManager::Trace::PointMap::key_type",
    "Attempt to dereference null ProjectIO::DBAccessor",
    "Attempt to dereference null ProjectIO::Project",
    "Attempt to dereference null ProjectIO::ProjectImplInterfacePtr",
    "Attempt to dereference null ROIManager::aabbf",
    "Attempt to dereference null ROIManager::dvrPtr",
    "Attempt to dereference null Raster const",
    "Attempt to dereference null Raster",
    "Attempt to dereference null SB::FileHandle",
    "Attempt to dereference null SB::ScreenBufferSizes",
    "Attempt to dereference null SB::Shader::SB_TYPE",
    "Attempt to dereference null SB::VR::IControllerPtr",
    "Attempt to dereference null SB::ZipReaderPtr",
    "Attempt to dereference null SWCP::Vertex",
    "Attempt to dereference null ServerInfo",
    "Attempt to dereference null UDPPacketHeader",
    "Attempt to dereference null boost::filesystem::path const",
    "Attempt to dereference null boost::filesystem::path",
    "Attempt to dereference null fs::path",
    "Attempt to dereference null glm::dvec3",
    "Attempt to dereference null glm::ivec2",
    "Attempt to dereference null glm::ivec3",
    "Attempt to dereference null glm::ivec4",
    "Attempt to dereference null glm::mat4 const",
    "Attempt to dereference null glm::mat4",
    "Attempt to dereference null glm::quat",
    "Attempt to dereference null glm::vec2",
    "Attempt to dereference null glm::vec3 const",
    "Attempt to dereference null glm::vec3",
    "Attempt to dereference null glm::vec4",
    "Attempt to dereference null point_t",
    "Attempt to dereference null std::function< void () >",
    "Attempt to dereference null std::pair< bool,bool >",
    "Attempt to dereference null std::shared_ptr< Toolchain >",
    "Attempt to dereference null std::shared_ptr< uint8_t >",
    "Attempt to dereference null std::unordered_set< int >",
    "Attempt to dereference null std::vector< std::string >",
    "Attempt to dereference null va_list",
    "CardRecord const & type is null",
    "ConversionDriver const & type is null",
    "DICOMFileInfo & type is null",
    "DataProvider const & type is null",
    "DecoratorToolManager::Arrow const & type is null",
    "DecoratorToolManager::Box const & type is null",
    "DrawingManager::DrawingNode const & type is null",
    "LiveProjectBuilder::DataFrame const & type is null",
    "MaskStroke const & type is null",
    "Network::Packet & type is null",
    "PresentationEntry const & type is null",
    "PresentationFile::Narration const & type is null",
    "PresentationFile::NarrationProject const & type is null",
    "PresentationFile::SupplementaryFile const & type is null",
    "PrivateRoomInfo const & type is null",
    "ProjectIO::Channels & type is null",
    "ProjectIO::CoordinateFrame const & type is null",
    "ProjectIO::DataType & type is null",
    "ProjectIO::Project & type is null",
    "ROIManager::RoiMeta const & type is null",
    "Raster & type is null",
    "Raster const & type is null",
    "SB::BasicEvents::GUIAction const & type is null",
    "SB::BasicEvents::OnCharEvent const & type is null",
    "SB::BasicEvents::OnJoystickMoveEvent const & type is null",
    "SB::BasicEvents::OnKeyEvent const & type is null",
    "SB::BasicEvents::OnMouseButtonEvent const & type is null",
    "SB::BasicEvents::OnMouseMoveEvent const & type is null",
    "SB::BasicEvents::OnScrollEvent const & type is null",
    "SB::Camera const & type is null",
    "SB::FileHandle & type is null",
    "SB::FileHandle const & type is null",
    "SB::ScreenBufferSizes & type is null",
    "SB::ScreenBufferSizes const & type is null",
    "SWCP::Graph & type is null",
    "SWCP::Graph const & type is null",
    "ServerInfo const & type is null",
    "ViewProject const & type is null",
    "VolumeLibrary::LibraryEntry const & type is null",
    "WhiteboardStroke const & type is null",
    "bool & type is null",
    "boost::filesystem::path & type is null",
    "boost::filesystem::path const & type is null",
    "double & type is null",
    "float & type is null",
    "fs::path const & type is null",
    "glm::ivec3 const & type is null",
    "glm::ivec4 const & type is null",
    "glm::mat4 & type is null",
    "glm::mat4 const & type is null",
    "glm::quat const & type is null",
    "glm::uvec2 const & type is null",
    "glm::vec2 const & type is null",
    "glm::vec3 & type is null",
    "glm::vec3 const & type is null",
    "glm::vec4 const & type is null",
    "int16_t & type is null",
    "int32_t & type is null",
    "int64_t & type is null",
    "int8_t & type is null",
    "leveldb::Options & type is null",
    "pointVec & type is null",
    "std::istream & type is null",
    "std::map< SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > > const & type is null",
    "std::map< enum SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > >::mapped_type const & type is null",
    "std::map< float,std::string > const & type is null",
    "std::map< glm::ivec3,int,comparator > & type is null",
    "std::map< int,OnionTrackingManager::OnionPointSeries > const & type is null",
    "std::map< int,OnionTrackingManager::OnionPointSeries >::mapped_type const & type is null",
    "std::map< int,OnionTrackingManager::OnionPointSeries,std::less< int > > const & type is null",
    "std::map< int,boost::filesystem::path > const & type is null",
    "std::map< int,boost::filesystem::path >::mapped_type const & type is null",
    "std::map< int,glm::ivec4,std::less< int > > & type is null",
    "std::map< int,int,std::less< int > > const & type is null",
    "std::map< int64_t,bool,std::less< int64_t > > & type is null",
    "std::map< std::string,CardRecord > const & type is null",
    "std::map< std::string,CardRecord >::mapped_type const & type is null",
    "std::map< std::string,RenderSchemes::Render::Rule,std::less< std::string > > const & type is null",
    "std::map< std::string,float,std::less< std::string > > const & type is null",
    "std::map< std::string,int > const & type is null",
    "std::map< std::string,std::pair< int,int > > const & type is null",
    "std::map< std::string,std::pair< int,int > >::mapped_type const & type is null",
    "std::ostream & type is null",
    "std::pair< bool,bool > const & type is null",
    "std::pair< double,bool > const & type is null",
    "std::pair< glm::vec3,glm::vec3 > const & type is null",
    "std::pair< int,int > const & type is null",
    "std::set< uint64_t > const & type is null",
    "std::string & type is null",
    "std::vector< AboutJSONParser::AboutLicenseEntry > const & type is null",
    "std::vector< CountingPointManager::ColorPoint > const & type is null",
    "std::vector< DecoratorToolManager::Arrow > const & type is null",
    "std::vector< DecoratorToolManager::Box > const & type is null",
    "std::vector< MeasuringToolManager::AngleAnchor > const & type is null",
    "std::vector< PresentationEntry > const & type is null",
    "std::vector< PresentationFile::Narration > const & type is null",
    "std::vector< PresentationFile::NarrationProject > const & type is null",
    "std::vector< PresentationFile::SupplementaryFile > const & type is null",
    "std::vector< PrivateRoomInfo > const & type is null",
    "std::vector< ROIManager::RoiMeta > const & type is null",
    "std::vector< Raster > const & type is null",
    "std::vector< RenderSchemes::Render::Option > const & type is null",
    "std::vector< SB::FileHandle > const & type is null",
    "std::vector< ServerInfo > const & type is null",
    "std::vector< ViewProject > const & type is null",
    "std::vector< VolumeLibrary::LibraryEntry > const & type is null",
    "std::vector< boost::filesystem::path > const & type is null",
    "std::vector< char > & type is null",
    "std::vector< glm::vec3 > const & type is null",
    "std::vector< glm::vec4 > & type is null",
    "std::vector< glm::vec4 > const & type is null",
    "std::vector< int > const & type is null",
    "std::vector< int64_t > const & type is null",
    "std::vector< std::pair< float,float > > const & type is null",
    "std::vector< std::pair< float,glm::vec3 > > const & type is null",
    "std::vector< std::string > & type is null",
    "std::vector< std::string > const & type is null",
    "std::vector< std::vector< MeasuringToolManager::Anchor > > const & type is null",
    "std::vector< std::vector< glm::vec3 > > const & type is null",
    "std::vector< uint8_t > & type is null",
    "time_t & type is null",
    "uint16_t & type is null",
    "uint32_t & type is null",
    "uint64_t & type is null",
};

// The null-terminated texts of the library file that are null-handle texts.
std::set<std::string> TextsInLibrary()
{
    // The braces zero the struct, so dli_fname is a null pointer rather than garbage if the lookup
    // below fails.
    Dl_info info{};
    // dladdr maps an address back to the loaded object that contains it and returns 0 on failure.
    // Any export would serve as the address here. Asking for the object behind a resolved symbol
    // makes the scan read the same library file the other tests call into, without a path written
    // down in the test.
    EXPECT_NE(dladdr(Symbol("CSharp_new_PathList__SWIG_0"), &info), 0);
    // Binary mode matters because the bytes are searched for zero terminators and compared
    // exactly, so no byte may be translated on the way in.
    std::ifstream library(info.dli_fname, std::ios::binary);
    // The whole file is held in memory as one string, which may contain zero bytes. The extra
    // parentheses around the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
    // This is a non-fatal check. With no bytes the loop below does not run and an empty set is
    // returned, after which the caller's second loop fails for every declared text. The file name
    // streamed here tells that case apart from real spelling differences.
    EXPECT_FALSE(bytes.empty()) << info.dli_fname;
    // These two patterns cover the two wordings a null handle gets. References are reported with
    // the type in front of the tail, as in "bool & type is null", and dereferenced values with the
    // type after the head, as in "Attempt to dereference null Raster".
    const std::string tail = " type is null";
    const std::string head = "Attempt to dereference null ";
    // A set, because the same text may sit in the file more than once, and the comparison is about
    // which spellings exist rather than how often they occur.
    std::set<std::string> texts;
    size_t start = 0;
    // The scan walks the raw bytes and not a string table. Whatever lies between two zero bytes is
    // a candidate, machine code and symbol names included, and the head and tail tests alone
    // decide what is kept.
    while (start < bytes.size())
    {
        size_t end = bytes.find('\0', start);
        // The last run of the file may have no terminator. Treating the end of the file as one
        // keeps that run in the scan and lets the loop finish.
        if (end == std::string::npos)
            end = bytes.size();
        const std::string text = bytes.substr(start, end - start);
        // The size test comes first so that the subtraction cannot wrap, and it is strict so that
        // the bare tail without a type is not taken for a text. For "bool & type is null", 19
        // characters against a tail of 13, the comparison starts at offset 6.
        const bool endsWithTail = text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        // The head is also tested with a strict size, so the 28 characters of the head alone, with
        // no type after them, are left out.
        if (endsWithTail || (text.size() > head.size() && text.compare(0, head.size(), head) == 0))
            texts.insert(text);
        // Steps over the terminator. Two zero bytes in a row give an empty run, which fails both
        // size tests. After the last run start becomes one more than the size, which ends the
        // loop.
        start = end + 1;
    }
    return texts;
}

// Shared ground for both tests. A call with a null handle does not return its error; the text
// arrives in the recorder, so the tests go through NullText, which empties the recorder, makes the
// call and reads back what was raised.
class CSharpNullTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hooks are registered before any export is called in a test, so that what an export
        // raises has somewhere to be recorded.
        RegisterHooks();
        // The recorder is shared beyond this fixture object, so anything left in it by an earlier
        // test is dropped before this one starts.
        recorded.Clear();
    }

    // The one argument-null text the call raised.
    template <typename Function>
    std::string NullText(Function call)
    {
        // Clearing directly before the call ties whatever Only() returns to this call. Without it,
        // the text of the previous table row would still be there.
        recorded.Clear();
        call();
        const CSharpClient::Raised raised = recorded.Only();
        // One integer carries both the family and the member of the exception, the argument kinds
        // being counted from ArgumentBase. The sum therefore demands an argument-null exception,
        // and another kind with the same text would fail here.
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        // A raised exception without a message becomes "(null)", which equals no expected text.
        // The caller's comparison then fails with a readable value instead of reading an empty
        // optional.
        return raised.message.value_or("(null)");
    }

    // A reference and not a copy, so clearing and reading act on the same recorder the hooks write
    // to.
    Recorder& recorded = Recorded();
};

} // namespace

TEST_F(CSharpNullTexts, EveryTextOfTheLibraryIsADeclaredSpelling)
{
    // Building a set from the array gives fast lookups and makes the order of the array
    // irrelevant. An entry listed twice by mistake would do no harm.
    const std::set<std::string> declared(std::begin(NullHandleTexts), std::end(NullHandleTexts));
    // The library is read once and the result serves both directions of the comparison below.
    const std::set<std::string> found = TextsInLibrary();
    // The first direction is exact: each text found must be in the list letter for letter,
    // including spaces inside template brackets. When an export gains a new null check with a new
    // type, this loop reports the text that has to be added above.
    for (const std::string& text : found)
        EXPECT_EQ(declared.count(text), 1u) << "\"" << text << "\" is no declared spelling";
    // The linker keeps a text that ends another one ("int16_t & ..." in "uint16_t & ...") as
    // that one's tail.
    const auto present = [&](const std::string& text)
    {
        // The size test keeps the subtraction from wrapping. For the 22 characters of "int16_t &
        // type is null" against the 23 of its unsigned partner, the comparison starts at offset 1
        // and matches. An unmerged text matches itself at offset 0.
        for (const std::string& other : found)
            if (other.size() >= text.size() && other.compare(other.size() - text.size(), text.size(), text) == 0)
                return true;
        // Reached when no found text ends in the wanted one. A linear search for each declared
        // text is enough for a list of this size.
        return false;
    };
    // The second direction catches entries left behind after an export has gone or changed its
    // type. It cannot demand equality as the first one does, since a merged text has no terminated
    // run of its own for the scan to find.
    for (const std::string& text : declared)
        EXPECT_TRUE(present(text)) << "\"" << text << "\" is raised by no export";
}

TEST_F(CSharpNullTexts, ContainersOfPathsAndVectorsNameTheirElementsAsDeclared)
{
    // The exports hand back owning handles. The test keeps the five of them alive until the table
    // has run and gives each back through its own delete export at the end.
    void* paths = Call<void*>("CSharp_new_PathList__SWIG_0");
    void* vectors = Call<void*>("CSharp_new_Vec4List__SWIG_0");
    void* indexed = Call<void*>("CSharp_new_IndexedPathsMap__SWIG_0");
    void* counts = Call<void*>("CSharp_new_CountingPointManager");
    // A real path, so that in the call that takes both a path and an offset the null offset is the
    // one argument that can be refused.
    void* path = Call<void*>("CSharp_new_path", "points.csv");
    // Fatal, because each handle is passed to exports below, and a null container would raise a
    // different text from the one under test.
    ASSERT_TRUE(paths && vectors && indexed && counts && path);
    // A variable of type void* rather than a literal nullptr. Call works from the types of its
    // arguments, and the literal would arrive as std::nullptr_t and not as a handle.
    void* none = nullptr;

    // Each row names a call, runs it and gives the text it must raise. The containers are empty,
    // so the rows that set or insert at index 0 also show that the null element is what gets
    // reported there. Map rows expect the mapped_type spelling, while list rows expect the element
    // type.
    const struct
    {
        const char* call;
        // std::function lets lambdas of different types share one array. They capture the handles
        // by reference and run only in the loop below, while those locals are still alive.
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"PathList.Add", [&] { Call<void>("CSharp_PathList_Add", paths, none); },
         "boost::filesystem::path const & type is null"},
        {"PathList setitem", [&] { Call<void>("CSharp_PathList_setitem", paths, 0, none); },
         "boost::filesystem::path const & type is null"},
        {"PathList.Insert", [&] { Call<void>("CSharp_PathList_Insert", paths, 0, none); },
         "boost::filesystem::path const & type is null"},
        {"PathList.AddRange", [&] { Call<void>("CSharp_PathList_AddRange", paths, none); },
         "std::vector< boost::filesystem::path > const & type is null"},
        {"IndexedPathsMap setitem", [&] { Call<void>("CSharp_IndexedPathsMap_setitem", indexed, 1, none); },
         "std::map< int,boost::filesystem::path >::mapped_type const & type is null"},
        {"IndexedPathsMap.Add", [&] { Call<void>("CSharp_IndexedPathsMap_Add", indexed, 1, none); },
         "std::map< int,boost::filesystem::path >::mapped_type const & type is null"},
        {"Vec4List.Add", [&] { Call<void>("CSharp_Vec4List_Add", vectors, none); }, "glm::vec4 const & type is null"},
        {"Vec4List.Insert", [&] { Call<void>("CSharp_Vec4List_Insert", vectors, 0, none); },
         "glm::vec4 const & type is null"},
        {"Vec4List.AddRange", [&] { Call<void>("CSharp_Vec4List_AddRange", vectors, none); },
         "std::vector< glm::vec4 > const & type is null"},
        {"CountingPointManager.IngestCSVFromVaa3D",
         [&] { Call<unsigned>("CSharp_CountingPointManager_IngestCSVFromVaa3D", counts, path, none); },
         "Attempt to dereference null glm::vec3 const"},
        // The path alias keeps its own text where the engine declares it so.
        {"exists", [&] { Call<unsigned>("CSharp_exists", none); }, "fs::path const & type is null"},
    };
    // NullText clears the recorder for each row, so a failure in one row does not spill into the
    // next. The left side is a std::string, so the texts are compared by content.
    for (const auto& c : cases)
        EXPECT_EQ(NullText(c.run), c.text) << c.call;

    // Nothing was added by the refused calls.
    EXPECT_EQ(Call<unsigned>("CSharp_PathList_size", paths), 0u);
    // A null element that slipped through as a default value would show up here as a size above 0,
    // even if the right text had been raised.
    EXPECT_EQ(Call<unsigned>("CSharp_Vec4List_size", vectors), 0u);
    EXPECT_EQ(Call<unsigned>("CSharp_IndexedPathsMap_size", indexed), 0u);

    // Each handle goes back through the delete export of its own type, since a bare void* carries
    // no type that a shared delete could use.
    Call<void>("CSharp_delete_path", path);
    Call<void>("CSharp_delete_CountingPointManager", counts);
    Call<void>("CSharp_delete_IndexedPathsMap", indexed);
    Call<void>("CSharp_delete_Vec4List", vectors);
    Call<void>("CSharp_delete_PathList", paths);
}
