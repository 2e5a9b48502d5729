#pragma once
// ObjFileReader reads a Wavefront OBJ file (and the MTL libraries it names) into shapes that
// each own their vertex arrays, for the mesh importer:
// - "v x y z [r g b]": a position; a vertex line with more than 5 characters after its three
//   coordinates carries a colour. One scale holds for every colour of the file, as assimp reads
//   them: on 0..1 (multiplied by 255 and truncated), whether written as integers ("1 0 0", as
//   assimp's export writes red) or decimals; as bytes (truncated) when some colour value of the
//   file is past 1. Both clamped to 0..255;
// - "vt u v": a texture coordinate; "f a/b/c ...": a polygon, cut into a triangle fan, whose
//   corners name positions and texture coordinates by 1-based or negative (relative) numbers;
// - "o" and "g" start a new shape; "usemtl" sets the material of the following faces;
//   "mtllib" loads libraries from the material folder ("newmtl", "map_Kd": the file name is the
//   rest of the line after the map's options and their values, blanks included, as assimp
//   names it);
// - a line that ends in a backslash continues on the next (in OBJ and MTL alike).
// A shape's vertices are the distinct (position, texture coordinate) pairs its corners use, in
// first-use order; it has colours when every position it uses had one, texture coordinates
// when every corner gave one. Shapes without triangles are dropped. Polygons of fewer than three
// corners make no triangle.
// A file that begins with a UTF-16 byte-order mark (FE FF or FF FE, as Windows tools save
// "Unicode" text) is decoded to UTF-8 first; one whose UTF-16 is broken is refused saying so.
//
// The file is untrusted: a corner that names no position or texture coordinate, or a number
// that does not parse, fails the read with the line number; a missing material library is
// reported as a warning and its materials stay unknown (material id -1). Line ("l") and point
// ("p") elements and free-form geometry (curves and surfaces: "curv", "curv2", "surf")
// are not triangles and are not read: they are counted in a warning.
//
// Thread safety: a plain function of its arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ObjShape
{
    std::string name;
    std::vector<float> positions; // three per vertex
    std::vector<uint8_t> colors;  // three per vertex, or empty
    std::vector<float> uvs;       // two per vertex, or empty
    std::vector<uint32_t> indices;
    std::vector<int> materialIds; // one per triangle; -1 for none
};

struct ObjMaterial
{
    std::string name;
    std::string diffuseTexture; // the map_Kd file name as written, or empty
};

struct ObjContent
{
    std::vector<ObjShape> shapes;
    std::vector<ObjMaterial> materials;
    // What the file holds that is not read, one fact each (a material library not found, line
    // and point elements, free-form curves and surfaces).
    std::vector<std::string> warnings;
};

// Reads the OBJ file; materialFolder (ending in '/') is where "mtllib" names are looked up.
// False with the reason in error when the file cannot be opened or is malformed.
bool ReadObjFile(const std::string& path, const std::string& materialFolder, ObjContent& content, std::string& error);
// The same over a file's bytes already in memory (UTF-16 decoded as SB::DecodeText does).
bool ParseObjText(std::string_view text, const std::string& materialFolder, ObjContent& content, std::string& error);
