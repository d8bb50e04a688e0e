// TvtoolParseBench.cpp - the tool's generic readers against the library's own readers.
//
// Both read the same 20,000-object stream (BenchGraph.h) from memory: the library's reader
// builds the objects of the real classes (the reference), the tool's reader only cuts the
// stream into field values (BM_GenericParse) and, as dump --json does, also formats every value
// with the classes' types (BM_GenericFormat). The same graph as an XML document: the library's
// reader builds the objects (BM_LibraryXMLLoad), the tool's streaming reader checks the document
// keeping nothing of it, as verify does (BM_XMLDocumentParse), and keeps and formats every field
// as dump --json does (BM_XMLDocumentFormat). Times are the thread's CPU time per read.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectDatabase.h>

#include "BenchRatio.h"
#include "torvane/BenchGraph.h"

#include "ObjectStreamParser.h"
#include "ValueFormatter.h"
#include "XMLDocumentParser.h"
#include "XMLValueFormatter.h"
#include "format/XMLLibrary.h"

namespace {

const std::vector<unsigned char>& theStream() {
  static const std::vector<unsigned char> bytes = [] {
    torvane::ChunkProcessorBinary writer;
    return saveGraph(theGraph(), writer);
  }();
  return bytes;
}

void BM_LibraryLoad(benchmark::State& state) {
  benchTorvaneLoad<torvane::ChunkProcessorBinary>(state, theStream(),
                                                  [](torvane::ChunkProcessorBinary&) {});
}

void BM_GenericParse(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = theStream();
  for (auto _ : state) {
    timed(state, [&] {
      tvtool::ObjectStreamParser parser(bytes.data(), bytes.size());
      if (!parser.parseObjects()) state.SkipWithError(parser.getError().c_str());
      benchmark::DoNotOptimize(parser.values().data());
    });
  }
}

void BM_GenericFormat(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = theStream();
  for (auto _ : state) {
    timed(state, [&] {
      tvtool::ObjectStreamParser parser(bytes.data(), bytes.size());
      if (!parser.parseObjects()) state.SkipWithError(parser.getError().c_str());
      tvtool::ValueFormatter formatter(parser);
      size_t characters = 0;
      for (const auto& value : parser.values()) characters += formatter.format(value, true).size();
      benchmark::DoNotOptimize(characters);
    });
  }
}

const std::vector<unsigned char>& theDocument() {
  static const std::vector<unsigned char> bytes = [] {
    torvane::ChunkProcessorXML writer;
    return saveGraph(theGraph(), writer);
  }();
  return bytes;
}

// Every read starts the XML library; one start held for the run makes those starts cheap for
// both readers alike.
void holdXMLLibrary() {
  static const bool held = torvane::XMLLibrary::initialize();
  (void)held;
}

void BM_LibraryXMLLoad(benchmark::State& state) {
  holdXMLLibrary();
  benchTorvaneLoad<torvane::ChunkProcessorXML>(state, theDocument(),
                                               [](torvane::ChunkProcessorXML&) {});
}

// Formats every field as dump --json does.
class FormatAll : public tvtool::XMLDocumentParser::Handler {
 public:
  explicit FormatAll(tvtool::XMLValueFormatter& formatter) : _formatter(formatter) {}
  bool onField(tvtool::XMLDocumentParser&, const tvtool::XMLDocumentParser::Object& object,
               const tvtool::XMLDocumentParser::Field& field) override {
    characters += _formatter.format(field, _formatter.hint(object.className, field), true).size();
    return true;
  }
  size_t characters = 0;

 private:
  tvtool::XMLValueFormatter& _formatter;
};

// The tool's XML reader over the document: keeping nothing, or formatting every field.
void benchXMLDocument(benchmark::State& state, bool format) {
  holdXMLLibrary();
  const std::vector<unsigned char>& bytes = theDocument();
  for (auto _ : state) {
    timed(state, [&] {
      torvane::MemoryStream stream;
      stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
      tvtool::XMLDocumentParser parser;
      if (!format) {
        parser.setElementLimit(0);
        parser.setTextLimit(0);
      }
      tvtool::XMLValueFormatter formatter(parser);
      FormatAll formatAll(formatter);
      tvtool::XMLDocumentParser::Handler nothing;
      if (!parser.parse(&stream, format ? formatAll : nothing)) {
        state.SkipWithError(parser.getError().c_str());
      }
      benchmark::DoNotOptimize(formatAll.characters);
    });
  }
}

void BM_XMLDocumentParse(benchmark::State& state) { benchXMLDocument(state, false); }
void BM_XMLDocumentFormat(benchmark::State& state) { benchXMLDocument(state, true); }

BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_GenericParse)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_GenericFormat)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
KESH_BENCH_RATIO_FAMILY(BM_GenericParse, BM_LibraryLoad);
KESH_BENCH_RATIO_FAMILY(BM_GenericFormat, BM_LibraryLoad);
BENCHMARK(BM_LibraryXMLLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_XMLDocumentParse)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_XMLDocumentFormat)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
KESH_BENCH_RATIO_FAMILY(BM_XMLDocumentParse, BM_LibraryXMLLoad);
KESH_BENCH_RATIO_FAMILY(BM_XMLDocumentFormat, BM_LibraryXMLLoad);

}  // namespace

KESH_BENCH_MAIN();
