// CommandGraph.cpp - tvtool graph: the object graph as a Graphviz dot file.
//
// Graphviz's dot gives every node a rank (a row) such that links point down, and turns a link
// that spans several ranks into a chain of hidden nodes, one per rank crossed; edge labels double
// the ranks. A graph of objects in which links reach far down (every object of a long list
// linking to one object near the top, or one object holding all the others while they link to
// each other in a chain) thus gives dot a number of hidden nodes that grows with the square of
// the objects, and its layout then with a higher power: 100 such objects took dot minutes.
// The drawing therefore
// - lets only one link into each node decide the ranks: the one through which a breadth-first
//   walk from object #0 first reaches it (the others are drawn with constraint=false), so that a
//   node's rank is its distance from the root and most links span one rank;
// - labels links with xlabel, which is placed after the layout and adds no ranks;
// - draws at most kDefaultGraphObjects objects unless --max says otherwise, which keeps even the
//   shapes above within a second or so.

#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"

#include <torvane/FileStream.h>
#include <torvane/FieldPlan.h>
#include <torvane/ObjectStreamFormat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tvtool {

namespace {

// The objects drawn when --max is not given.
const size_t kDefaultGraphObjects = 100;

std::string dotEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// One link drawn: from a shown object to a shown object or to an import.
struct GraphEdge {
  size_t from;  // object index
  size_t to;    // node: object index, or shown + import index
  const std::string* field;
  bool strong;  // counted link
  bool ranking = false;
};

// The links among the first `shown` objects and to imports, in object and field order.
std::vector<GraphEdge> collectEdges(const ParsedStream& stream, size_t shown) {
  const ObjectStreamParser& parser = *stream.parser;
  std::vector<GraphEdge> edges;
  std::vector<int> ids;
  for (size_t r = 0; r < shown; ++r) {
    const auto& record = parser.records()[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      const ValueFormatter::Hint& hint = stream.formatter->hint(value);
      if (!stream.formatter->links(value, ids)) continue;
      for (int id : ids) {
        if (id == torvane::ObjectStreamFormat::kNullId || stream.formatter->isBadId(id)) continue;
        const size_t to =
            id > 0 ? static_cast<size_t>(id - torvane::ObjectStreamFormat::kFirstObjectId)
                   : shown + static_cast<size_t>(-1 - id);
        if (id > 0 && to >= shown) continue;
        edges.push_back(GraphEdge{r, to, &stream.fieldOf(value).name, hint.strong});
      }
    }
  }
  return edges;
}

// Marks the links that decide the ranks: the first link into each node met by a breadth-first
// walk from object #0, then from each object not reached yet, in index order.
void markRankingEdges(std::vector<GraphEdge>& edges, size_t nodes, size_t shown) {
  std::vector<std::vector<size_t>> out(shown);
  for (size_t e = 0; e < edges.size(); ++e) out[edges[e].from].push_back(e);
  std::vector<bool> reached(nodes, false);
  std::vector<size_t> queue;
  for (size_t start = 0; start < shown; ++start) {
    if (reached[start]) continue;
    reached[start] = true;
    queue.assign(1, start);
    for (size_t next = 0; next < queue.size(); ++next) {
      const size_t node = queue[next];
      if (node >= shown) continue;  // an import links nowhere
      for (size_t e : out[node]) {
        if (reached[edges[e].to]) continue;
        reached[edges[e].to] = true;
        edges[e].ranking = true;
        queue.push_back(edges[e].to);
      }
    }
  }
}

// "#3 parts::Part" and the first three fields that are neither links nor arrays.
std::string nodeLabel(const ParsedStream& stream, size_t r) {
  const size_t kLabelFields = 3;
  const auto& record = stream.parser->records()[r];
  std::string label = "#" + std::to_string(r) + " " + stream.classOf(r);
  size_t labelled = 0;
  for (size_t v = 0; v < record.valueCount && labelled < kLabelFields; ++v) {
    const auto& value = stream.parser->values()[record.firstValue + v];
    const torvane::FieldPlan::FIELD_KIND kind = stream.formatter->hint(value).kind;
    if (kind == torvane::FieldPlan::kFIELD_OBJECT ||
        kind == torvane::FieldPlan::kFIELD_OBJECT_ARRAY ||
        kind == torvane::FieldPlan::kFIELD_ARRAY) {
      continue;
    }
    std::string text = stream.formatter->format(value, false);
    if (text.size() > 32) text = text.substr(0, 29) + "...";
    label += "\n" + stream.fieldOf(value).name + " = " + text;
    ++labelled;
  }
  return label;
}

// The dot text of the first `shown` objects.
std::string drawGraph(const ParsedStream& stream, size_t shown) {
  const ObjectStreamParser& parser = *stream.parser;
  const size_t total = parser.records().size();
  const size_t nodes = shown + parser.imports().size();
  std::vector<GraphEdge> edges = collectEdges(stream, shown);
  markRankingEdges(edges, nodes, shown);

  std::string dot = "digraph \"" + dotEscape(parser.getName()) + "\" {\n";
  dot += "  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
  if (shown < total) {
    dot += "  // " + std::to_string(shown) + " of " + std::to_string(total) + " objects (--max)\n";
  }
  for (size_t r = 0; r < shown; ++r) {
    dot += "  n" + std::to_string(r) + " [label=\"" + dotEscape(nodeLabel(stream, r)) + "\"];\n";
  }
  std::vector<bool> importUsed(parser.imports().size(), false);
  for (const GraphEdge& edge : edges) {
    if (edge.to >= shown) importUsed[edge.to - shown] = true;
  }
  for (size_t k = 0; k < importUsed.size(); ++k) {
    if (importUsed[k]) {
      dot += "  i" + std::to_string(k) + " [shape=note, style=dotted, label=\"import\\n" +
             dotEscape(parser.imports()[k]) + "\"];\n";
    }
  }
  for (const GraphEdge& edge : edges) {
    const std::string to =
        edge.to < shown ? "n" + std::to_string(edge.to) : "i" + std::to_string(edge.to - shown);
    dot += "  n" + std::to_string(edge.from) + " -> " + to + " [xlabel=\"" +
           dotEscape(*edge.field) + "\"" + (edge.strong ? "" : ", style=dashed, arrowhead=empty") +
           (edge.ranking ? "" : ", constraint=false") + "];\n";
  }
  return dot + "}\n";
}

// Writes the drawing to OUT, or to standard output without one; the exit status.
int writeGraph(const Options& options, const std::string& dot) {
  if (options.files.size() < 2) {
    std::fputs(dot.c_str(), stdout);
    return kOK;
  }
  torvane::FileStream target;
  if (!openTarget(options.files[1], target)) return kBAD_INPUT;
  const unsigned int size = static_cast<unsigned int>(dot.size());
  return commitTarget(
      options.files[1], target,
      target.write(reinterpret_cast<const unsigned char*>(dot.data()), size) == size);
}

}  // namespace

int commandGraph(const Options& options) {
  const std::string& name = options.files[0];
  ParsedStream stream;
  if (!readObjects(name, stream)) return kBAD_INPUT;
  const size_t total = stream.parser->records().size();
  const size_t most =
      options.maxObjects >= 0 ? static_cast<size_t>(options.maxObjects) : kDefaultGraphObjects;
  const size_t shown = std::min(most, total);
  if (shown < total) {
    message("%s: drawing %zu of %zu objects (%zu left out); --max %zu draws them all", name.c_str(),
            shown, total, total - shown, total);
  }
  const size_t classes = stream.parser->classes().size();
  const size_t known = static_cast<size_t>(stream.formatter->getKnownClassCount());
  if (known < classes) {
    message("%s: %zu of %zu classes are not known here, their links are not drawn (see --plugin)",
            name.c_str(), classes - known, classes);
  }
  return writeGraph(options, drawGraph(stream, shown));
}

}  // namespace tvtool
