// GUI panel files as the GUI loader reads them from the menus folder: the XML, every element
// class with its attributes, proxies (programs, materials, textures) and anchors, on the
// headless GL context the loader's programs need. First byte: bit 0 = the bytes are the
// folder's colour variables ("_ColorVariables.xml"), read and then used by a panel that names
// them; otherwise the bytes are a panel.
#include <filesystem>
#include <memory>
#include <string>

#include "fuzzsupport.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"

namespace
{

// The panels' folder below the scratch folder, as the loader's GUI folder, on a current
// context; once per process.
const std::filesystem::path& PanelFolder()
{
    static const std::filesystem::path folder = []
    {
        static SB::HeadlessGLContext context;
        if (!context.Create())
            FuzzSupport::Fail(context.GetError().c_str(), __FILE__, __LINE__);
        if (SB::GL::LoadFunctions(&SB::HeadlessGLContext::GetProcAddress) != SB::GL::LOAD_OK)
            FuzzSupport::Fail("the GL entry points could not be loaded", __FILE__, __LINE__);
        const std::filesystem::path made = FuzzSupport::ScratchFolder() / "panels";
        std::filesystem::create_directories(made);
        return made;
    }();
    return folder;
}

void Write(const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path written = FuzzSupport::WriteScratchFile(name, data, size);
    std::filesystem::rename(written, PanelFolder() / name);
}

} // namespace

int FuzzPanelXml(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    GUILoader& loader = GUILoader::GetInstance();
    static const std::string usingVariables =
        "<body><element class=\"Button\"><proxy shader=\"GUIQuad\" color=\"$ButtonColor\"/></element>"
        "<element class=\"Slider\"><proxy shader=\"GUITexture\" color=\"$TrackColor\"/></element></body>";
    if (data[0] & 1)
    {
        Write("_ColorVariables.xml", data + 1, size - 1);
        Write("panel.xml", reinterpret_cast<const uint8_t*>(usingVariables.data()), usingVariables.size());
    }
    else
        Write("panel.xml", data + 1, size - 1);
    loader.LoadColorVariables(PanelFolder().string() + "/");
    const std::unique_ptr<SB::GUIElement> root(loader.LoadDOC("panel.xml"));
    return 0;
}
