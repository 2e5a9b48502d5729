#pragma once
// HOC skeleton files (the simulator's script language; docs/skeleton-files.md). HOCWriter cuts
// a skeleton graph into unbranched sections, declares a section list per SWC type (names from
// the setting "swcTypes") and writes every section's points as pt3dadd calls. HOCReader reads
// the same constructs back (from our files and hand-written ones) and turns sections and their
// connect lines into nodes and edges. Both live for one call of SWCManager::DumpHOC or
// SWCManager::IngestHOCs.
//
// The reader matches its lines with small hand-written scanners (no regular-expression engine,
// whose backtracking recursed once per character of a long line), accepts numbers in exponent
// form, which the writer produces for small and large values, and evaluates a pt3dadd's
// arguments as NEURON does when they are arithmetic of numbers; it refuses the file, naming the
// line, where they are anything else.
//
// Thread safety: each object belongs to one thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/swcmanager/swcgraph.h"

// An unbranched run of points of one type, attached by its start to a point of its parent.
struct HOCSection
{
    // The number of its "sections[" line (reader only).
    int32_t id = 0;
    int32_t type = 0;
    std::vector<SWCP::Vertex> samples;
    // Reader only: the row each point's "// SWC ID = " comment names (our export's label), -1
    // for a point without one.
    std::vector<int64_t> labels;
    std::shared_ptr<HOCSection> parent;
    // Where on the parent the start attaches, 0 (its start) to 1 (its end), as "connect" gives it.
    double parentX = 1.0;
    // Writer only: the index in the parent's samples of the point the section hangs from, and
    // whether the section's points begin with that point (NEURON's layout: a branch begins where
    // its parent's point is), not with its own first point (a wire to a soma).
    size_t parentPoint = 0;
    bool fromParentPoint = false;
    // Reader only: whether the section hangs by its 1 end (its points are then turned to begin
    // there), the line of the connect that hangs it, and the node its first point hangs from
    // (-1: none).
    bool byEnd = false;
    int connectLine = 0;
    int64_t parentNode = -1;
};

class HOCWriter
{
public:
    // Copies the graph and cuts it into sections (docs/skeleton-files.md): every skeleton (tree)
    // is walked depth first from a root (a node no edge from another node reaches, else its first
    // node), each edge away from it, and its rows (in the order of their ids where every parent's
    // is below its child's, as in a file NEURON reads, else in the walk's order, the SWC
    // export's) are cut into sections and hung as NEURON's SWC import cuts and hangs the rows of
    // a file. A branch whose first node stands at its parent's point with a width of its own
    // begins with that node. Every tree is a cell of its own. Edges naming a node the graph
    // lacks, and edges from a node to itself, are left out. Valid() is false when "swcTypes"
    // names a type id that is not a number.
    explicit HOCWriter(const SWCP::Graph& graph);
    bool Valid() const { return m_valid; }
    // Writes the file; false when it cannot be created. swcNumbers labels each point's line.
    bool Write(const std::filesystem::path& path, const std::string& projectName,
               const std::map<int64_t, int64_t>& swcNumbers) const;
    // The "swcTypes" name of the type, "Unknown" when it names none.
    std::string GetTypeName(int32_t type) const;
    const std::vector<std::shared_ptr<HOCSection>>& GetSections() const { return m_sections; }

private:
    void BuildSections();
    // Cuts one tree's rows (node ids; parents as rows, -1 for the root, row 0) into sections as
    // NEURON's import cuts a file's, appended in row order.
    void CutAsNEURON(const std::vector<int64_t>& rows, std::vector<int> parents);

    SWCP::Graph m_graph;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
    std::map<int32_t, std::string> m_typeNames;
    std::map<int64_t, std::set<int64_t>> m_adjacency;
    std::map<int64_t, const SWCP::Vertex*> m_nodesById;
    // The nodes some edge from another node reaches.
    std::set<int64_t> m_hasParent;
    // The position in m_sections of each tree's first section, in walk order.
    std::vector<size_t> m_treeStarts;
    bool m_valid = true;
};

class HOCReader
{
public:
    // Reads "swcTypes"; Valid() is false when it names a type id that is not a number.
    explicit HOCReader(SWCP::Graph& graph);
    bool Valid() const { return m_valid; }
    // Reads the files into the graph (its vertices and edges are replaced): node ids run from 0
    // over all files, the last section read comes first. False with GetError when no file
    // could be opened, a number does not convert or an opened file gives no point (its points
    // in a layout the reader does not know, or none at all); the graph is then not changed.
    bool Read(const std::vector<std::filesystem::path>& paths);
    // The section number of every node read.
    std::map<int64_t, int32_t> GetSectionMapping() const;
    const std::string& GetError() const { return m_error; }
    // How many of the files given to Read could be opened.
    int GetOpenedCount() const { return m_opened; }

private:
    bool ParseFile(const std::vector<std::filesystem::path>& paths);
    void BuildGraph();

    SWCP::Graph& m_graph;
    std::map<std::string, int32_t> m_typeIds;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
    std::string m_error;
    int m_opened = 0;
    bool m_valid = true;
};
