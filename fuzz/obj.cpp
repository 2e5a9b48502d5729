// Wavefront OBJ models with their material libraries, through the parser the mesh import
// uses. A line "#@mtl" splits the input: the text after it is the material library "fuzz.mtl"
// in the model's folder (the seeds name it with "mtllib fuzz.mtl").
#include <string>

#include "foundation/meshset/objfilereader.h"
#include "fuzzsupport.h"

int FuzzObj(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find("\n#@mtl\n");
    const std::string folder = FuzzSupport::ScratchFolder().string() + "/";
    if (split != std::string::npos)
    {
        FuzzSupport::WriteScratchFile("fuzz.mtl", data + split + 7, size - split - 7);
        text.resize(split + 1);
    }
    else
    {
        FuzzSupport::WriteScratchFile("fuzz.mtl", data, 0);
    }
    ObjContent content;
    std::string error;
    ParseObjText(text, folder, content, error);
    return 0;
}
