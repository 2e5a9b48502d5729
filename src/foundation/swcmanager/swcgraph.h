#pragma once
// SWCP::Graph is a neuron skeleton as the engine hands it around: root ids, vertices,
// parent-child edges and free comment lines. The SWC reader, the HDF5 volume reader and the
// HOC reader produce it; the SWC and HOC writers, the project's graph import and the skeleton
// store consume it. Edges name vertices by id; the graph itself checks nothing (ids need not
// be unique, edges may name missing vertices).
//
// SWCP::Parser reads SWC text, SWCP::Generator writes it (docs/skeleton-files.md). Neither
// throws on bad input: a failure is a false result plus lines appended to the object's error
// text, which is never emptied, so GetErrorMessage returns every message since construction.
//
// Thread safety: the records are values; a parser or generator belongs to one thread at a time.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace SWCP
{

struct Vertex
{
    Vertex() = default;
    Vertex(int64_t id_, int type_, double x_, double y_, double z_, float radius_)
        : id(id_), x(x_), y(y_), z(z_), radius(radius_), type(type_)
    {
    }

    int64_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    float radius = 0.0f;
    // SWC structure type.
    int type = 0;
    // Proofreading mark; false in every vertex a reader makes.
    bool visited = false;
};

// A link from a parent towards its child.
struct Edge
{
    Edge() = default;
    Edge(int64_t parent, int64_t child) : idParent(parent), idChild(child) {}

    int64_t idParent = 0;
    int64_t idChild = 0;
};

struct Graph
{
    // Nodes without a parent, in the order the producer met them.
    std::vector<int64_t> rootIDs;
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    // Comment lines without their "#" and line break.
    std::vector<std::string> meta;
};

class Parser
{
public:
    // Reads NUL-terminated SWC text into graph (its four lists are emptied first). True when
    // the whole text was read; on failure the graph keeps the records read before it. A
    // byte-order mark before the text is skipped. An integer field (id, type, parent) may hold
    // its whole number in a decimal or exponent form ("1.0", "1.000000e+00"). A number that
    // runs on into other text ("16x", "20.5x0"), an integer field with a fraction ("1.5"), or a
    // position or radius that is no finite number ("nan", "inf", a radius beyond a float's
    // range), fails its record with one line naming the line, the field and its text. No text at all
    // (null) is an error line and leaves the graph untouched.
    bool ReadSWC(const char* text, Graph& graph);
    // Reads the whole stream, then parses it as above.
    bool ReadSWC(std::istream& input, Graph& graph);
    // False when the file cannot be opened (graph untouched) or its text fails.
    bool ReadSWCFromFile(const std::string& path, Graph& graph);
    // As above; a null name is an error line, nothing opened.
    bool ReadSWCFromFile(const char* path, Graph& graph);
    const std::string& GetErrorMessage() const { return m_error; }

private:
    // One item at the cursor: a blank line, a comment or a record. False when none was taken.
    bool ParseLine(Graph& graph);
    // The 1-based number of the line that holds the cursor.
    int LineAtCursor() const;
    // Fails the record whose field at the cursor holds a number that runs on into other text
    // (what: "not a number"), an integer field whose number has a fraction ("not a whole
    // number") or a real field that is no finite number ("not a finite number"), telling the
    // field's text up to the next white space; the cursor stays at the
    // field. Kept out of ParseLine, which runs for every record.
    bool RefuseField(const char* name, const char* what);

    const char* m_text = nullptr;
    const char* m_cursor = nullptr;
    // The text's terminating NUL.
    const char* m_end = nullptr;
    bool m_recordFailed = false;
    // A field was refused with its text (RefuseField); its message names the field and its text.
    bool m_fieldRefused = false;
    std::string m_error;
};

class Generator
{
public:
    // Writes the graph as SWC text, positions and radii as the shortest text that reads back as
    // the same number; each node's parent is derived from the edges alone (a
    // node with two parents keeps the first and the second is re-rooted below it). Always
    // true; a loop met while re-rooting is reported as "Loop detected!" in the error text.
    bool Write(std::ostream& output, const Graph& graph);
    bool Write(std::string& output, const Graph& graph);
    // False when the file cannot be created; otherwise Write's result.
    bool WriteToFile(const std::string& path, const Graph& graph);
    // As above; a null name is an error line, nothing created.
    bool WriteToFile(const char* path, const Graph& graph);
    const std::string& GetErrorMessage() const { return m_error; }

private:
    std::string m_error;
};

} // namespace SWCP
