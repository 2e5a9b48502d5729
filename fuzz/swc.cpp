// SWC skeleton text, through the parser the skeleton import uses.
#include <string>

#include "foundation/swcmanager/swcgraph.h"
#include "fuzzsupport.h"

int FuzzSwc(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // The parser reads text up to its NUL, as a file read whole into a string ends.
    const std::string text(reinterpret_cast<const char*>(data), size);
    SWCP::Graph graph;
    SWCP::Parser parser;
    if (parser.ReadSWC(text.c_str(), graph))
    {
        FUZZ_REQUIRE(graph.rootIDs.size() <= graph.vertices.size());
        FUZZ_REQUIRE(graph.edges.size() <= graph.vertices.size());
    }
    return 0;
}
