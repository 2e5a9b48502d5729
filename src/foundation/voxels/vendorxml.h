#pragma once
// Small helpers shared by the readers whose files carry an XML description (LIF, CZI): the
// first element of a name in document order, and a text read as a number.
//
// Thread safety: pure functions over a document the caller owns.

#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

#include "sbframework/sbnumbertext.h"

namespace VendorXml
{

// The first element of that name in a depth-first walk (children before siblings); an empty
// node when there is none.
inline pugi::xml_node FindFirst(const pugi::xml_node& root, const char* name)
{
    return root.find_node([name](const pugi::xml_node& node)
                          { return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0; });
}

// The whole text read as a real number ("3.5e-004", "1.2E+02", "-4"); 0 when it does not
// begin with one.
inline double ToDouble(const char* text)
{
    return text ? SB::TextToDouble(text) : 0.0;
}

} // namespace VendorXml
