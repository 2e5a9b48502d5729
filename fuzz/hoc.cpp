// HOC skeleton files, through the reader the skeleton import uses (it takes paths).
#include <string>

#include "foundation/swcmanager/hocfiles.h"
#include "fuzzsupport.h"

int FuzzHoc(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const auto path = FuzzSupport::WriteScratchFile("fuzz.hoc", data, size);
    SWCP::Graph graph;
    HOCReader reader(graph);
    if (reader.Valid())
        reader.Read({path});
    return 0;
}
