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
//   shapes above within a second or so;
// - names kMostGraphObjects, not the whole count, when it suggests --max for a graph larger than
//   that, and warns when --max draws more: measured with dot -Tsvg (graphviz 2.43), trees, lists
//   and stars of objects took dot 0.2 to 0.35 s of processor time at 1,000 objects, 0.6 to 0.9 s
//   at 2,000 and 4 to 9 s at 5,000 (a 230 MB stream of 2 million objects gave a 386 MB dot file
//   that dot did not finish).
// Both formats draw from one model (Graph): a binary stream's records are walked once and those
// of the objects drawn kept; an XML document is read as a stream, keeping the labels and links of
// the objects drawn.

#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"
#include "XMLInput.h"
#include "XMLValueFormatter.h"

#include <torvane/FileStream.h>
#include <torvane/FieldPlan.h>
#include <torvane/ObjectStreamFormat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace tvtool {

namespace {

// The objects drawn when --max is not given.
const size_t kDefaultGraphObjects = 100;
// The most objects tvtool suggests drawing: dot lays them out in a few seconds.
const size_t kMostGraphObjects = 2000;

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

// The records and values of the objects drawn, the first of the stream: the others are parsed
// (the stream must be sound) but not kept.
struct Drawn {
  std::vector<ObjectStreamParser::Record> records;
  std::vector<ObjectStreamParser::Value> values;
};

// How a link holds its target: counted (solid), weak (dashed, open arrow head), or not known
// (an XML document's link of a class the program does not know: gray).
enum Strength { kWEAK, kCOUNTED, kUNKNOWN };

// One link drawn: from a shown object to a shown object or to an import.
struct GraphEdge {
  size_t from;  // object index
  size_t to;    // node: object index, or shown + import index
  std::string field;
  Strength strength;
  bool ranking = false;
};

// What is drawn, from either format: the first objects (their labels), the links among them and
// to imports, in object and field order.
struct Graph {
  std::string name;
  size_t total = 0;                  // objects of the file
  std::vector<std::string> labels;   // of the objects drawn
  std::vector<std::string> imports;  // by import index
  std::vector<GraphEdge> edges;
};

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

// A field's value in a node's label: at most 32 characters.
std::string labelValue(const std::string& text) { return ValueFormatter::clipText(text, 32); }

// The dot text of the graph.
std::string drawGraph(Graph& graph) {
  const size_t shown = graph.labels.size();
  markRankingEdges(graph.edges, shown + graph.imports.size(), shown);
  std::string dot = "digraph \"" + dotEscape(graph.name) + "\" {\n";
  dot += "  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
  if (shown < graph.total) {
    dot += "  // " + std::to_string(shown) + " of " + std::to_string(graph.total) +
           " objects (--max)\n";
  }
  for (size_t r = 0; r < shown; ++r) {
    dot += "  n" + std::to_string(r) + " [label=\"" + dotEscape(graph.labels[r]) + "\"];\n";
  }
  std::vector<bool> importUsed(graph.imports.size(), false);
  for (const GraphEdge& edge : graph.edges) {
    if (edge.to >= shown) importUsed[edge.to - shown] = true;
  }
  for (size_t k = 0; k < importUsed.size(); ++k) {
    if (importUsed[k]) {
      dot += "  i" + std::to_string(k) + " [shape=note, style=dotted, label=\"import\\n" +
             dotEscape(graph.imports[k]) + "\"];\n";
    }
  }
  const char* const kStyles[] = {", style=dashed, arrowhead=empty", "", ", color=gray50"};
  for (const GraphEdge& edge : graph.edges) {
    const std::string to =
        edge.to < shown ? "n" + std::to_string(edge.to) : "i" + std::to_string(edge.to - shown);
    dot += "  n" + std::to_string(edge.from) + " -> " + to + " [xlabel=\"" + dotEscape(edge.field) +
           "\"" + kStyles[edge.strength] + (edge.ranking ? "" : ", constraint=false") + "];\n";
  }
  return dot + "}\n";
}

// ---- binary streams -----------------------------------------------------------------------------

// The links among the first `shown` objects and to imports, in object and field order.
std::vector<GraphEdge> collectEdges(const ParsedStream& stream, const Drawn& drawn, size_t shown) {
  std::vector<GraphEdge> edges;
  std::vector<int> ids;
  for (size_t r = 0; r < shown; ++r) {
    const auto& record = drawn.records[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = drawn.values[record.firstValue + v];
      const ValueFormatter::Hint& hint = stream.formatter->hint(value);
      if (!stream.formatter->links(value, ids)) continue;
      for (int id : ids) {
        if (id == torvane::ObjectStreamFormat::kNullId || stream.formatter->isBadId(id)) continue;
        const size_t to =
            id > 0 ? static_cast<size_t>(id - torvane::ObjectStreamFormat::kFirstObjectId)
                   : shown + static_cast<size_t>(-1 - id);
        if (id > 0 && to >= shown) continue;
        edges.push_back(
            GraphEdge{r, to, stream.fieldOf(value).name, hint.strong ? kCOUNTED : kWEAK});
      }
    }
  }
  return edges;
}

// "#3 parts::Part" and the first three fields that are neither links nor arrays.
std::string nodeLabel(const ParsedStream& stream, const Drawn& drawn, size_t r) {
  const size_t kLabelFields = 3;
  const auto& record = drawn.records[r];
  std::string label = "#" + std::to_string(r) + " " + stream.classOf(record);
  size_t labelled = 0;
  for (size_t v = 0; v < record.valueCount && labelled < kLabelFields; ++v) {
    const auto& value = drawn.values[record.firstValue + v];
    const torvane::FieldPlan::FIELD_KIND kind = stream.formatter->hint(value).kind;
    if (kind == torvane::FieldPlan::kFIELD_OBJECT ||
        kind == torvane::FieldPlan::kFIELD_OBJECT_ARRAY ||
        kind == torvane::FieldPlan::kFIELD_ARRAY) {
      continue;
    }
    label += "\n" + stream.fieldOf(value).name + " = " +
             labelValue(stream.formatter->format(value, false));
    ++labelled;
  }
  return label;
}

// The graph of the objects drawn of a binary stream.
Graph binaryGraph(const ParsedStream& stream, const Drawn& drawn) {
  Graph graph;
  graph.name = stream.parser->getName();
  graph.total = static_cast<size_t>(stream.parser->getDeclaredObjectCount());
  const size_t shown = drawn.records.size();
  for (size_t r = 0; r < shown; ++r) graph.labels.push_back(nodeLabel(stream, drawn, r));
  graph.imports = stream.parser->imports();
  graph.edges = collectEdges(stream, drawn, shown);
  return graph;
}

// Says on standard error what is left out, or that dot may take long.
void reportShown(const std::string& name, size_t shown, size_t total) {
  if (shown < total && total <= kMostGraphObjects) {
    message("%s: drawing %zu of %zu objects (%zu left out); --max %zu draws them all", name.c_str(),
            shown, total, total - shown, total);
  } else if (shown < total && shown < kMostGraphObjects) {
    message("%s: drawing %zu of %zu objects (%zu left out); --max %zu draws the most that dot lays "
            "out in seconds, the whole graph is too large for it", name.c_str(), shown, total,
            total - shown, kMostGraphObjects);
  } else if (shown < total) {
    message("%s: drawing %zu of %zu objects (%zu left out)", name.c_str(), shown, total, total - shown);
  }
  if (shown > kMostGraphObjects) {
    message("%s: warning: drawing %zu objects, more than the %zu that dot lays out in seconds: it "
            "may take minutes or not finish", name.c_str(), shown, kMostGraphObjects);
  }
}

// ---- XML documents ------------------------------------------------------------------------------

// Collects, while a document is read, the labels and links of the objects that may be drawn
// (index below `most`) and nothing of the others. Links are known from the document; whether
// they count is known from the classes the program knows.
class XMLGraph : public XMLDocumentParser::Handler {
 public:
  XMLGraph(XMLValueFormatter& formatter, size_t most) : _formatter(formatter), _most(most) {}

  bool onObject(XMLDocumentParser& parser, const XMLDocumentParser::Object& object) override {
    const size_t index = object.index();
    _drawn.push_back(index < _most);
    _limit(parser);
    if (index >= _most) return true;
    if (index >= labels.size()) {
      labels.resize(index + 1);
      _labelled.resize(index + 1, 0);
    }
    labels[index] = "#" + std::to_string(index) + " " + object.className;
    classes.insert(object.className);
    return true;
  }
  bool onObjectEnd(XMLDocumentParser& parser, const XMLDocumentParser::Object&) override {
    _drawn.pop_back();
    _limit(parser);
    return true;
  }
  bool onField(XMLDocumentParser&, const XMLDocumentParser::Object& object,
               const XMLDocumentParser::Field& field) override {
    const size_t index = object.index();
    if (index >= _most) return true;
    const XMLValueFormatter::Hint& hint = _formatter.hint(object.className, field);
    if (_formatter.links(field, hint, _ids)) {
      const bool known = hint.kind == torvane::FieldPlan::kFIELD_OBJECT ||
                         hint.kind == torvane::FieldPlan::kFIELD_OBJECT_ARRAY;
      const Strength strength = !known ? kUNKNOWN : hint.strong ? kCOUNTED : kWEAK;
      for (int id : _ids) {
        if (id != torvane::ObjectStreamFormat::kNullId)
          links.push_back(Link{index, id, field.fieldName(), strength});
      }
      return true;
    }
    const size_t kLabelFields = 3;
    if (_formatter.isArray(field, hint) || _labelled[index] >= kLabelFields) return true;
    labels[index] += "\n" + std::string(field.fieldName()) + " = " +
                     labelValue(_formatter.format(field, hint, false));
    ++_labelled[index];
    return true;
  }

  struct Link {
    size_t from;
    int id;
    std::string field;
    Strength strength;
  };
  std::vector<std::string> labels;
  std::vector<Link> links;
  std::set<std::string> classes;  // of the objects that may be drawn

 private:
  // What the parser keeps of the fields of the innermost object: all of one that may be drawn
  // (its links; its label texts, cut), nothing of the others.
  void _limit(XMLDocumentParser& parser) {
    const bool drawn = !_drawn.empty() && _drawn.back();
    parser.setElementLimit(drawn ? static_cast<size_t>(-1) : 0);
    parser.setTextLimit(drawn ? 64 : 0);
  }

  XMLValueFormatter& _formatter;
  size_t _most;
  std::vector<bool> _drawn;
  std::vector<size_t> _labelled;
  std::vector<int> _ids;
};

int graphXML(const Options& options, XMLInput& input, size_t most) {
  const std::string& name = options.files[0];
  XMLDocumentParser parser;
  XMLValueFormatter formatter(parser);
  XMLGraph collected(formatter, most);
  if (!input.parse(parser, collected)) return kBAD_INPUT;
  Graph graph;
  graph.name = parser.header().name;
  graph.total = parser.getObjectCount();
  const size_t shown = std::min(most, graph.total);
  graph.labels.swap(collected.labels);
  graph.labels.resize(shown);
  for (size_t k = 0; k < parser.getImportSlots(); ++k) {
    const std::string* pLabel = parser.importLabel(k);
    graph.imports.push_back(pLabel != nullptr ? *pLabel : std::string());
  }
  // In object order, as for a binary stream (the document may list its objects in another).
  std::stable_sort(
      collected.links.begin(), collected.links.end(),
      [](const XMLGraph::Link& a, const XMLGraph::Link& b) { return a.from < b.from; });
  for (XMLGraph::Link& link : collected.links) {
    if (link.from >= shown) continue;
    const size_t to =
        link.id > 0 ? static_cast<size_t>(link.id - torvane::ObjectStreamFormat::kFirstObjectId)
                    : shown + static_cast<size_t>(-1 - static_cast<long long>(link.id));
    if (link.id > 0 && to >= shown) continue;
    graph.edges.push_back(GraphEdge{link.from, to, std::move(link.field), link.strength});
  }
  reportShown(name, shown, graph.total);
  size_t unknown = 0;
  for (const std::string& className : collected.classes)
    unknown += formatter.isClassKnown(className) ? 0 : 1;
  if (unknown > 0) {
    message(
        "%s: %zu of %zu classes are not known here, their links are drawn gray: counted or weak is "
        "not "
        "known (see --plugin)",
        name.c_str(), unknown, collected.classes.size());
  }
  return writeGraph(options, drawGraph(graph));
}

}  // namespace

int commandGraph(const Options& options) {
  const std::string& name = options.files[0];
  const size_t most =
      options.maxObjects >= 0 ? static_cast<size_t>(options.maxObjects) : kDefaultGraphObjects;
  XMLInput xml;
  if (xml.open(name)) return graphXML(options, xml, most);
  ParsedStream stream;
  if (!loadBinary(name, stream.input) || !parseInput(name, stream)) return kBAD_INPUT;
  const size_t total = static_cast<size_t>(stream.parser->getDeclaredObjectCount());
  const size_t shown = std::min(most, total);
  // Every record is read (a damaged stream is refused); those of the objects drawn are kept.
  Drawn drawn;
  const bool sound = stream.parser->scanObjects(
      [&](size_t r, const ObjectStreamParser::Record& record, const ObjectStreamParser::Value* values) {
        if (r < shown) {
          drawn.records.push_back(record);
          drawn.records.back().firstValue = drawn.values.size();
          drawn.values.insert(drawn.values.end(), values, values + record.valueCount);
        }
        return true;
      });
  if (!sound) {
    reportRecordFailure(name, stream);
    return kBAD_INPUT;
  }
  reportShown(name, shown, total);
  const size_t classes = stream.parser->classes().size();
  const size_t known = static_cast<size_t>(stream.formatter->getKnownClassCount());
  if (known < classes) {
    message("%s: %zu of %zu classes are not known here, their links are not drawn (see --plugin)",
            name.c_str(), classes - known, classes);
  }
  Graph graph = binaryGraph(stream, drawn);
  return writeGraph(options, drawGraph(graph));
}

}  // namespace tvtool
