// XMLStreamBench.cpp - saving and loading one graph of 20,000 objects (BenchGraph.h) as an XML
// object document in memory, against cereal's XML archive and Boost.Serialization's XML archive
// on the same graph, and against the floors of the XML library itself, plain Xerces-C++ programs
// on the document the kit writes:
//  - DOM save floor: builds and serialises a DOM of the same elements, attributes and texts;
//  - DOM load floor: parses the document into a DOM and walks every element, attribute and text;
//  - SAX2 load floor: parses the document with a SAX2 reader and a handler that does nothing, with
//    the settings a reader of untrusted documents sets (no validation, no namespaces, no schema,
//    nothing loaded from outside, the security manager): the least any reader built on the
//    library's SAX2 parser can cost.
//
// Every contender runs on a thread with a large stack (cereal and Boost recurse along the chain
// of `next` links). Save includes collecting the graph and releasing what the save built; load
// ends when the graph is in memory (releasing it is not timed). The time of an iteration is the
// CPU time of that thread. Each run reports its document size in the counter "bytes"; the main
// prints the ratios against the floors, cereal and Boost, each with its target. Boost's XML
// archive runs once on a copy of the graph cut into blocks (see its contender below).
//
// Before the timed runs the main measures the memory of one save and one load of the graph, each
// in a child process of its own (see "peak memory" below), and prints it with the document size.
//
// With XMLBENCH_OBJECTS=N in the environment the program instead saves a graph of N objects once
// to a file in /tmp and loads it once through a Serializer, and prints the wall time, the file
// size and the peak memory of each (each in its own child process); no benchmark runs then.
#include <torvane/ChunkProcessorXML.h>
#include <torvane/Serializer.h>
#include <torvane/System.h>

#include "BenchRatio.h"
#include "torvane/BenchReference.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if KESH_HAVE_CEREAL
#include <cereal/archives/xml.hpp>
#endif
#if KESH_HAVE_BOOST
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>
#endif

namespace {

// The XML library stays started for the whole run, as in a program that uses it throughout; the
// processors' own starts and ends are then counted, not repeated.
struct XercesRun {
  XercesRun() { xercesc::XMLPlatformUtils::Initialize(); }
  ~XercesRun() { xercesc::XMLPlatformUtils::Terminate(); }
};

// The document of the graph.
std::string saveDocument() {
  torvane::ChunkProcessorXML writer;
  const std::vector<unsigned char> bytes = saveGraph(theGraph(), writer);
  return std::string(bytes.begin(), bytes.end());
}

void BM_TorvaneSave(benchmark::State& state) { benchTorvaneSave<torvane::ChunkProcessorXML>(state); }

void BM_TorvaneLoad(benchmark::State& state) {
  torvane::ChunkProcessorXML writer;
  const std::vector<unsigned char> bytes = saveGraph(theGraph(), writer);
  benchTorvaneLoad<torvane::ChunkProcessorXML>(
      state, bytes, [&](torvane::ChunkProcessorXML& processor) {
        processor.hintStreamSize(static_cast<unsigned int>(bytes.size()));
      });
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// ---- the floor: Xerces alone on the same elements ---------------------------------------------

// Library characters of a plain ASCII text, in a small reusable buffer.
struct Wide {
  XMLCh text[64];
  explicit Wide(const char* ascii) {
    int i = 0;
    for (; ascii[i] != 0 && i < 63; ++i) text[i] = static_cast<XMLCh>(ascii[i]);
    text[i] = 0;
  }
};

const XMLCh* wideInt(int value, XMLCh* out) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  int i = 0;
  for (; text[i] != 0; ++i) out[i] = static_cast<XMLCh>(text[i]);
  out[i] = 0;
  return out;
}

// The document of the graph as the format lays it out, built from plain nodes with the DOM only,
// then serialised with pretty printing.
size_t floorSave(const std::vector<std::unique_ptr<PlainNode>>& nodes) {
  using namespace xercesc;
  static const Wide kLS("LS"), kTorvane("torvane"), kHeader("header"), kBody("body"),
      kObject("object"), kField("field"), kP("p"), kLink("link"), kArray("array"), kId("id"),
      kClass("class"), kName("name"), kType("type"), kSize("size"), kContainer("container"),
      kInt("int"), kFloat("float"), kBool("bool"), kString("String"), kTrue("true"),
      kFalse("false"), kNodeClass("benchgraph::Node"), kExt("Extensible"), kS32("s32"),
      kFId("benchgraph::Node::_nId"), kFWeight("benchgraph::Node::_fWeight"),
      kFFlag("benchgraph::Node::_bFlag"), kFName("benchgraph::Node::_name"),
      kFValues("benchgraph::Node::_values"), kFNext("benchgraph::Node::_pNext"),
      kFLinks("benchgraph::Node::_links"), kLibraries("libraries"), kClasses("classes");
  DOMImplementation* pImpl = DOMImplementationRegistry::getDOMImplementation(kLS.text);
  DOMDocument* pDoc = pImpl->createDocument(nullptr, kTorvane.text, nullptr);
  DOMElement* pRoot = pDoc->getDocumentElement();
  DOMElement* pHeader = pDoc->createElement(kHeader.text);
  pHeader->appendChild(pDoc->createElement(kLibraries.text));
  pHeader->appendChild(pDoc->createElement(kClasses.text));
  pRoot->appendChild(pHeader);
  DOMElement* pBody = pDoc->createElement(kBody.text);
  pRoot->appendChild(pBody);
  XMLCh number[32];
  char text[64];
  auto field = [&](DOMElement* pObject, const XMLCh* name) {
    DOMElement* pField = pDoc->createElement(kField.text);
    pField->setAttribute(kName.text, name);
    pObject->appendChild(pField);
    return pField;
  };
  auto value = [&](DOMElement* pParent, const XMLCh* type, const XMLCh* content) {
    DOMElement* p = pDoc->createElement(kP.text);
    p->setAttribute(kType.text, type);
    p->appendChild(pDoc->createTextNode(content));
    pParent->appendChild(p);
  };
  for (const auto& node : nodes) {
    DOMElement* pObject = pDoc->createElement(kObject.text);
    pObject->setAttribute(kId.text, wideInt(node->id + 10001, number));
    pObject->setAttribute(kClass.text, kNodeClass.text);
    value(field(pObject, kFId.text), kInt.text, wideInt(node->id, number));
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(node->weight));
    value(field(pObject, kFWeight.text), kFloat.text, Wide(text).text);
    value(field(pObject, kFFlag.text), kBool.text, node->flag ? kTrue.text : kFalse.text);
    value(field(pObject, kFName.text), kString.text, Wide(node->name.c_str()).text);
    DOMElement* pValues = pDoc->createElement(kArray.text);
    pValues->setAttribute(kContainer.text, kExt.text);
    pValues->setAttribute(kType.text, kS32.text);
    pValues->setAttribute(kSize.text, wideInt(static_cast<int>(node->values.size()), number));
    for (int v : node->values) value(pValues, kInt.text, wideInt(v, number));
    field(pObject, kFValues.text)->appendChild(pValues);
    DOMElement* pNext = pDoc->createElement(kLink.text);
    pNext->setAttribute(kId.text, wideInt(node->next->id + 10001, number));
    field(pObject, kFNext.text)->appendChild(pNext);
    DOMElement* pLinks = pDoc->createElement(kArray.text);
    pLinks->setAttribute(kContainer.text, kExt.text);
    pLinks->setAttribute(kType.text, kNodeClass.text);
    pLinks->setAttribute(kSize.text, wideInt(static_cast<int>(node->links.size()), number));
    for (const PlainNode* q : node->links) {
      DOMElement* pLink = pDoc->createElement(kLink.text);
      pLink->setAttribute(kId.text, wideInt(q->id + 10001, number));
      pLinks->appendChild(pLink);
    }
    field(pObject, kFLinks.text)->appendChild(pLinks);
    pBody->appendChild(pObject);
  }
  DOMLSSerializer* pWriter = static_cast<DOMImplementationLS*>(pImpl)->createLSSerializer();
  pWriter->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
  MemBufFormatTarget target(1023);
  DOMLSOutput* pOutput = static_cast<DOMImplementationLS*>(pImpl)->createLSOutput();
  pOutput->setByteStream(&target);
  pWriter->write(pDoc, pOutput);
  const size_t size = target.getLen();
  benchmark::DoNotOptimize(target.getRawBuffer());
  pOutput->release();
  pWriter->release();
  pDoc->release();
  return size;
}

// Parses the document and visits every element, attribute value and text.
size_t floorLoad(const std::string& text) {
  using namespace xercesc;
  static const Wide kLS("LS"), kInput("floor");
  DOMImplementation* pImpl = DOMImplementationRegistry::getDOMImplementation(kLS.text);
  DOMLSParser* pParser = static_cast<DOMImplementationLS*>(pImpl)->createLSParser(
      DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
  MemBufInputSource* pSource = new MemBufInputSource(
      reinterpret_cast<const XMLByte*>(text.data()), text.size(), kInput.text, false);
  Wrapper4InputSource input(pSource, true);
  DOMDocument* pDoc = pParser->parse(&input);
  size_t seen = 0;
  for (DOMNode* p = pDoc->getDocumentElement(); p != nullptr;) {
    if (p->getNodeType() == DOMNode::ELEMENT_NODE) {
      DOMNamedNodeMap* pAttributes = p->getAttributes();
      for (XMLSize_t k = 0; k < pAttributes->getLength(); ++k)
        seen += XMLString::stringLen(pAttributes->item(k)->getNodeValue());
    } else if (p->getNodeType() == DOMNode::TEXT_NODE) {
      seen += XMLString::stringLen(p->getNodeValue());
    }
    if (p->getFirstChild() != nullptr) {
      p = p->getFirstChild();
      continue;
    }
    while (p != nullptr && p->getNextSibling() == nullptr) p = p->getParentNode();
    if (p != nullptr) p = p->getNextSibling();
  }
  pParser->release();
  return seen;
}

void BM_XercesFloorSave(benchmark::State& state) {
  const auto nodes = buildNodes<PlainNode>();
  size_t bytes = 0;
  runOnBigStack([&] {
    for (auto _ : state) timed(state, [&] { bytes = floorSave(nodes); });
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_XercesFloorLoad(benchmark::State& state) {
  const std::string text = saveDocument();
  runOnBigStack([&] {
    for (auto _ : state) timed(state, [&] { benchmark::DoNotOptimize(floorLoad(text)); });
  });
  state.counters["bytes"] = static_cast<double>(text.size());
}

// ---- the SAX2 floor: Xerces' event parser and nothing else --------------------------------------

// The bound of entity expansions, as a reader of untrusted documents sets it (the document has no
// entities: the bound costs nothing but is part of the configuration).
const unsigned int kSaxEntityExpansionLimit = 1000;

// Parses the document with a new SAX2 reader whose handlers do nothing; false when the library
// reported an error (the default handler ignores warnings and errors and throws on a fatal one).
bool floorSaxLoad(const std::string& text) {
  using namespace xercesc;
  static const Wide kInput("floor");
  std::unique_ptr<SAX2XMLReader> pReader(XMLReaderFactory::createXMLReader());
  pReader->setFeature(XMLUni::fgSAX2CoreValidation, false);
  pReader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
  pReader->setFeature(XMLUni::fgXercesSchema, false);
  pReader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
  pReader->setFeature(XMLUni::fgXercesSkipDTDValidation, true);
  pReader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
  SecurityManager security;
  security.setEntityExpansionLimit(kSaxEntityExpansionLimit);
  pReader->setProperty(XMLUni::fgXercesSecurityManager, &security);
  DefaultHandler handler;
  pReader->setContentHandler(&handler);
  pReader->setErrorHandler(&handler);
  pReader->setEntityResolver(&handler);
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), kInput.text,
                           false);
  try {
    pReader->parse(source);
  } catch (...) {
    return false;
  }
  return pReader->getErrorCount() == 0;
}

void BM_XercesSAXFloorLoad(benchmark::State& state) {
  const std::string text = saveDocument();
  bool bParsed = true;
  runOnBigStack([&] {
    for (auto _ : state) timed(state, [&] { bParsed = floorSaxLoad(text) && bParsed; });
  });
  if (!bParsed) state.SkipWithError("the SAX2 floor did not parse the document");
  state.counters["bytes"] = static_cast<double>(text.size());
}

// ---- cereal -----------------------------------------------------------------------------------

#if KESH_HAVE_CEREAL
// Without indentation: indenting the 20,000 levels of the chain would make the text quadratic.
std::string saveCerealXML(const std::shared_ptr<CerealNode>& root) {
  return saveCereal<cereal::XMLOutputArchive>(root,
                                              cereal::XMLOutputArchive::Options().indent(false));
}

void BM_CerealSave(benchmark::State& state) { benchCerealSave(state, saveCerealXML); }

void BM_CerealLoad(benchmark::State& state) {
  benchCerealLoad(state, saveCerealXML, loadCereal<cereal::XMLInputArchive>);
}
#endif

// ---- Boost.Serialization ----------------------------------------------------------------------

#if KESH_HAVE_BOOST
template <class Archive>
void BoostNode::serialize(Archive& archive, unsigned int) {
  archive& BOOST_SERIALIZATION_NVP(id) & BOOST_SERIALIZATION_NVP(weight) &
      BOOST_SERIALIZATION_NVP(flag) & BOOST_SERIALIZATION_NVP(name) &
      BOOST_SERIALIZATION_NVP(values) & BOOST_SERIALIZATION_NVP(next) &
      BOOST_SERIALIZATION_NVP(links);
}

// Boost's XML archive indents every level it descends, and it descends along each link it meets
// for the first time: on the 20,000-long chain of `next` the document grows quadratically (one
// pass here wrote 4.7 GB in two minutes). Its contender is therefore a copy of the graph cut into
// blocks of 64 nodes: `next` ends at each block's last node and every link points into its own
// block, so no walk goes deeper than one block. The nodes, their values and the number of links
// are those of the graph; the archive holds the list of all nodes, each written once through
// Boost's object tracking.
const int kBoostBlock = 64;

std::vector<std::unique_ptr<BoostNode>> buildBoostBlocks() {
  std::vector<std::unique_ptr<BoostNode>> nodes(kObjects);
  for (auto& p : nodes) p.reset(new BoostNode());
  shapeNodes(nodes, [&](int j) { return nodes[j].get(); });
  for (int i = 0; i < kObjects; ++i) {
    const int block = i / kBoostBlock * kBoostBlock;
    nodes[i]->next = (i + 1) % kBoostBlock == 0 || i + 1 == kObjects ? nullptr : nodes[i + 1].get();
    for (int k = 0; k < static_cast<int>(nodes[i]->links.size()); ++k) {
      const int target = std::min(block + GraphShape::link(i, k) % kBoostBlock, kObjects - 1);
      nodes[i]->links[k] = nodes[target].get();
    }
  }
  return nodes;
}

std::string saveBoostBlocks(const std::vector<BoostNode*>& all) {
  std::ostringstream out;
  {
    boost::archive::xml_oarchive archive(out);
    archive << boost::serialization::make_nvp("nodes", all);
  }
  return out.str();
}

std::vector<BoostNode*> pointersOf(const std::vector<std::unique_ptr<BoostNode>>& nodes) {
  std::vector<BoostNode*> all;
  for (const auto& p : nodes) all.push_back(p.get());
  return all;
}

void BM_BoostSave(benchmark::State& state) {
  const auto nodes = buildBoostBlocks();
  const std::vector<BoostNode*> all = pointersOf(nodes);
  timeSaves(state, [&] { return saveBoostBlocks(all); });
}

void BM_BoostLoad(benchmark::State& state) {
  const auto nodes = buildBoostBlocks();
  const std::string text = saveBoostBlocks(pointersOf(nodes));
  timeLoads<std::vector<BoostNode*>>(
      state, text,
      [](std::istream& in, std::vector<BoostNode*>& all) {
        boost::archive::xml_iarchive archive(in);
        archive >> boost::serialization::make_nvp("nodes", all);
      },
      [](std::vector<BoostNode*>& all) {
        for (BoostNode* p : all) delete p;
      });
}
#endif

// ---- peak memory, measured in a child process -------------------------------------------------
//
// A measurement runs in a forked child, so that nothing the benchmarks or an earlier measurement
// left in the heap hides or inflates it. The child prepares what the step starts from (the graph
// for a save, the document bytes for a load), hands the heap's free memory back to the system,
// resets the kernel's high-water mark of its resident memory (writing "5" to /proc/self/
// clear_refs), takes its resident size as the baseline, runs the step once and reads the
// high-water mark (VmHWM): the peak above the baseline is what the step needed at its worst. When
// the kernel does not take the reset, the high-water mark is the child's since it started, which
// can only overstate the peak; the printout says so. The figures travel to the parent through a
// pipe.

// The value of `key` ("VmRSS:", "VmHWM:") in /proc/self/status in bytes; -1 when not there.
long long statusBytes(const char* key) {
  FILE* pFile = std::fopen("/proc/self/status", "r");
  if (pFile == nullptr) return -1;
  char line[256];
  long long bytes = -1;
  const size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof(line), pFile) != nullptr) {
    if (std::strncmp(line, key, keyLength) == 0) {
      bytes = std::atoll(line + keyLength) * 1024;
      break;
    }
  }
  std::fclose(pFile);
  return bytes;
}

// Resets the high-water mark to the present resident size; false when the kernel did not.
bool resetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool bWritten = write(fd, "5", 1) == 1;
  close(fd);
  // Right after a reset the mark equals the resident size (give or take what reading took).
  return bWritten && statusBytes("VmHWM:") - statusBytes("VmRSS:") < 1024 * 1024;
}

// The baseline of one step: taken at construction, after returning the free heap to the system.
class PeakProbe {
 public:
  PeakProbe() {
    malloc_trim(0);
    _bReset = resetPeak();
    _baseline = statusBytes("VmRSS:");
  }
  // The peak resident size above the baseline so far.
  long long extra() const { return statusBytes("VmHWM:") - _baseline; }
  bool wasReset() const { return _bReset; }

 private:
  long long _baseline = 0;
  bool _bReset = false;
};

// The resident growth of building a graph of n objects with the program's own code; the graph
// stays built (the child ends without releasing it).
template <class Build>
long long residentGrowth(Build build) {
  malloc_trim(0);
  const long long before = statusBytes("VmRSS:");
  build();
  return statusBytes("VmRSS:") - before;
}

// Runs `measure(values)` in a forked child that sends the kCount values back; false when the
// child failed, was killed (out of memory, say) or sent less.
template <int kCount, class Measure>
bool inChild(Measure measure, double (&values)[kCount]) {
  std::fflush(stdout);
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return false;
  }
  if (child == 0) {
    close(channel[0]);
    double out[kCount] = {};
    const bool bMeasured = measure(out);
    const ssize_t size = static_cast<ssize_t>(sizeof(out));
    const bool bSent = bMeasured && write(channel[1], out, sizeof(out)) == size;
    // No destructors, no exit handlers: the parent's library and objects stay the parent's.
    _exit(bSent ? 0 : 1);
  }
  close(channel[1]);
  size_t received = 0;
  char* pOut = reinterpret_cast<char*>(values);
  while (received < sizeof(values)) {
    const ssize_t n = read(channel[0], pOut + received, sizeof(values) - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  return received == sizeof(values) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double wallSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// What the memory printout needs of one save and one load.
struct MemoryFigures {
  bool bSaveMeasured = false;
  bool bLoadMeasured = false;
  bool bReset = true;     // every probe reset the high-water mark
  bool bInMemory = true;  // the save wrote to memory, the load read from memory
  double documentBytes = 0;
  double graphBytes = 0;       // resident growth of building the graph
  double saveExtra = 0;        // peak above the graph, the document written included
  double loadExtra = 0;        // peak above the document (in memory only), the graph included
  double seconds[2] = {0, 0};  // wall time of the save and of the load (one-shot mode)
};

// "1.23x" of `part` against `whole`, or "-" without a whole.
std::string fraction(double part, double whole) {
  char text[32];
  if (whole <= 0) return "-";
  std::snprintf(text, sizeof(text), "%.2fx", part / whole);
  return text;
}

void printMemoryFigures(const char* title, int objects, const MemoryFigures& figures) {
  const double document = figures.documentBytes;
  auto mib = [](double bytes) { return bytes / (1024.0 * 1024.0); };
  auto verdict = [&](double bytes) {
    return bytes <= document ? "target <= 1.00x: met" : "target <= 1.00x: NOT met";
  };
  std::printf("\n%s, %d objects (peaks above the baseline, each in a child process of its own):\n",
              title, objects);
  std::printf("  document                          %10.1f MiB\n", mib(document));
  std::printf(
      "  the graph's own size              %10.1f MiB  %s the document (resident growth "
      "of building it)\n",
      mib(figures.graphBytes), fraction(figures.graphBytes, document).c_str());
  if (figures.bSaveMeasured) {
    std::printf("  save: peak extra                  %10.1f MiB  %s the document  %s\n",
                mib(figures.saveExtra), fraction(figures.saveExtra, document).c_str(),
                verdict(figures.saveExtra));
    if (figures.bInMemory) {
      std::printf("        less the document written   %10.1f MiB  %s\n",
                  mib(figures.saveExtra - document),
                  fraction(figures.saveExtra - document, document).c_str());
    }
  } else {
    std::printf("  save: not measured (the child failed or was killed)\n");
  }
  if (figures.bLoadMeasured) {
    std::printf("  load: peak extra                  %10.1f MiB  %s the document  %s\n",
                mib(figures.loadExtra), fraction(figures.loadExtra, document).c_str(),
                verdict(figures.loadExtra));
    std::printf("        less the graph's own size   %10.1f MiB  %s (the reader's own overhead)\n",
                mib(figures.loadExtra - figures.graphBytes),
                fraction(figures.loadExtra - figures.graphBytes, document).c_str());
  } else {
    std::printf("  load: not measured (the child failed or was killed)\n");
  }
  if (figures.seconds[0] > 0 || figures.seconds[1] > 0) {
    std::printf("  wall time: save %.2f s, load %.2f s\n", figures.seconds[0], figures.seconds[1]);
  }
  if (!figures.bReset) {
    std::printf(
        "  (the kernel did not reset the high-water mark: the peaks are those since "
        "each child started, an upper bound)\n");
  }
}

// One save and one load of the graph of kObjects objects in memory, as the timed runs do them.
MemoryFigures measureInMemory() {
  MemoryFigures figures;
  initializeLibrary();
  const std::string document = saveDocument();
  figures.documentBytes = static_cast<double>(document.size());
  double save[3] = {};
  figures.bSaveMeasured = inChild<3>(
      [](double* out) {
        Node* pRoot = nullptr;
        out[0] = static_cast<double>(residentGrowth([&] { pRoot = buildGraph<Node>(); }));
        PeakProbe probe;
        bool bWritten = false;
        runOnBigStack([&] {
          torvane::ObjectDatabase db;
          db.addObjectRecursive(pRoot);
          torvane::MemoryStream stream;
          stream.initializeWriteBuffer(0);
          torvane::ChunkProcessorXML processor;
          bWritten = processor.write(&stream, &db) && stream.getWriteSize() > 0;
          out[1] = static_cast<double>(probe.extra());
        });
        out[2] = probe.wasReset() ? 1 : 0;
        return bWritten;
      },
      save);
  figures.graphBytes = save[0];
  figures.saveExtra = save[1];
  figures.bReset = save[2] != 0;
  double load[2] = {};
  figures.bLoadMeasured = inChild<2>(
      [&](double* out) {
        PeakProbe probe;
        bool bWhole = false;
        runOnBigStack([&] {
          torvane::MemoryStream stream;
          stream.initializeReadBuffer(reinterpret_cast<const unsigned char*>(document.data()),
                                      static_cast<unsigned int>(document.size()));
          torvane::ChunkProcessorXML processor;
          processor.hintStreamSize(static_cast<unsigned int>(document.size()));
          torvane::ObjectDatabase* pDb = processor.parse(&stream);
          out[0] = static_cast<double>(probe.extra());
          bWhole = pDb != nullptr && pDb->getNumObjects() == kObjects;
        });
        out[1] = probe.wasReset() ? 1 : 0;
        return bWhole;
      },
      load);
  figures.loadExtra = load[0];
  figures.bReset = figures.bReset && load[1] != 0;
  return figures;
}

// ---- one save and one load of a large graph through a file -------------------------------------

// The largest graph the one-shot mode builds: within the wide document's object limit.
const long kMaxOneShotObjects = 100000000;

// Saves a graph of n objects once to a file in /tmp and loads it once, each in a child process;
// prints the figures. Returns the program's exit status.
int runOneShot(long n) {
  char path[64];
  std::snprintf(path, sizeof(path), "/tmp/xmlbench-%d.tvx", static_cast<int>(getpid()));
  // The whole start-up: the serializer's handlers of the file extensions come with it.
  torvane::System::initializeSystem();
  initializeLibrary();
  MemoryFigures figures;
  figures.bInMemory = false;
  double save[4] = {};
  figures.bSaveMeasured = inChild<4>(
      [&](double* out) {
        Node* pRoot = nullptr;
        out[0] = static_cast<double>(
            residentGrowth([&] { pRoot = buildGraph<Node>(static_cast<int>(n)); }));
        PeakProbe probe;
        bool bSaved = false;
        runOnBigStack([&] {
          const double start = wallSeconds();
          torvane::Serializer saver;
          bSaved = saver.serialize(pRoot, path);
          out[2] = wallSeconds() - start;
          out[1] = static_cast<double>(probe.extra());
        });
        out[3] = probe.wasReset() ? 1 : 0;
        return bSaved;
      },
      save);
  figures.graphBytes = save[0];
  figures.saveExtra = save[1];
  figures.seconds[0] = save[2];
  figures.bReset = save[3] != 0;
  struct stat file;
  if (figures.bSaveMeasured && stat(path, &file) == 0) {
    figures.documentBytes = static_cast<double>(file.st_size);
    double load[3] = {};
    figures.bLoadMeasured = inChild<3>(
        [&](double* out) {
          PeakProbe probe;
          bool bWhole = false;
          runOnBigStack([&] {
            const double start = wallSeconds();
            torvane::Serializer loader;
            torvane::Object* pRoot = loader.deserialize(path);
            out[1] = wallSeconds() - start;
            out[0] = static_cast<double>(probe.extra());
            bWhole = pRoot != nullptr && loader.getDatabase() != nullptr &&
                     loader.getDatabase()->getNumObjects() == n;
          });
          out[2] = probe.wasReset() ? 1 : 0;
          return bWhole;
        },
        load);
    figures.loadExtra = load[0];
    figures.seconds[1] = load[1];
    figures.bReset = figures.bReset && load[2] != 0;
  }
  unlink(path);
  printMemoryFigures("one save to a file and one load from it through a Serializer",
                     static_cast<int>(n), figures);
  return figures.bSaveMeasured && figures.bLoadMeasured ? 0 : 1;
}

}  // namespace

#define KESH_XML_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)
KESH_XML_BENCH(BM_TorvaneSave);
KESH_XML_BENCH(BM_TorvaneLoad);
KESH_XML_BENCH(BM_XercesFloorSave);
KESH_XML_BENCH(BM_XercesFloorLoad);
KESH_XML_BENCH(BM_XercesSAXFloorLoad);
#if KESH_HAVE_CEREAL
KESH_XML_BENCH(BM_CerealSave);
KESH_XML_BENCH(BM_CerealLoad);
#endif
#if KESH_HAVE_BOOST
// One pass each.
BENCHMARK(BM_BoostSave)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BoostLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
#endif

namespace {

// A ratio the main prints, with its target: faster than the reference (below 1), within a
// factor of it, or none (printed for reference).
struct RatioTarget {
  enum Goal { kNONE, kFASTER, kWITHIN };
  const char* measurement;
  const char* reference;
  Goal goal;
  double factor;  // for kWITHIN
};

const char* const kSave = "BM_TorvaneSave/repeats:3/manual_time";
const char* const kLoad = "BM_TorvaneLoad/repeats:3/manual_time";
const RatioTarget kRatioTargets[] = {
    {kSave, "BM_XercesFloorSave/repeats:3/manual_time", RatioTarget::kNONE, 0},
    {kLoad, "BM_XercesFloorLoad/repeats:3/manual_time", RatioTarget::kNONE, 0},
    {kLoad, "BM_XercesSAXFloorLoad/repeats:3/manual_time", RatioTarget::kWITHIN, 1.5},
    {kSave, "BM_CerealSave/repeats:3/manual_time", RatioTarget::kFASTER, 0},
    {kLoad, "BM_CerealLoad/repeats:3/manual_time", RatioTarget::kNONE, 0},
    {kSave, "BM_BoostSave/iterations:1/manual_time", RatioTarget::kFASTER, 0},
    {kLoad, "BM_BoostLoad/iterations:1/manual_time", RatioTarget::kFASTER, 0},
};

// One line per ratio whose two runs ran (the median of repetitions stands for a run).
void printRatioTargets(const std::map<std::string, double>& times) {
  for (const RatioTarget& target : kRatioTargets) {
    const auto m = times.find(target.measurement);
    const auto r = times.find(target.reference);
    if (m == times.end() || r == times.end() || r->second <= 0) continue;
    const double ratio = m->second / r->second;
    char verdict[64] = "no target";
    if (target.goal == RatioTarget::kFASTER) {
      std::snprintf(verdict, sizeof(verdict), "target < 1.00x (faster): %s",
                    ratio < 1.0 ? "met" : "NOT met");
    } else if (target.goal == RatioTarget::kWITHIN) {
      std::snprintf(verdict, sizeof(verdict), "target <= %.2fx: %s", target.factor,
                    ratio <= target.factor ? "met" : "NOT met");
    }
    std::printf("ratio %s / %s = %.2fx  %s\n", target.measurement, target.reference, ratio,
                verdict);
  }
}

// The number of objects of XMLBENCH_OBJECTS: 0 when the variable is not set, -1 when it is not
// a number from 1 to kMaxOneShotObjects.
long oneShotObjects() {
  const char* pText = std::getenv("XMLBENCH_OBJECTS");
  if (pText == nullptr) return 0;
  char* pEnd = nullptr;
  errno = 0;
  const long n = std::strtol(pText, &pEnd, 10);
  if (errno != 0 || pEnd == pText || *pEnd != 0 || n < 1 || n > kMaxOneShotObjects) return -1;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  XercesRun xerces;
  const long objects = oneShotObjects();
  if (objects < 0) {
    std::fprintf(stderr, "XMLBENCH_OBJECTS must be a number of objects from 1 to %ld\n",
                 kMaxOneShotObjects);
    return 2;
  }
  if (objects > 0) return runOneShot(objects);
  // Measured with the C library's usual settings, as a program that saves or loads once has them.
  const MemoryFigures memory = measureInMemory();
  // Every contender frees its whole graph between iterations: the C library keeps that memory
  // instead of returning it to the system and faulting it in again in the next iteration.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  std::map<std::string, double> times;
  const int result = ::benchratio::runAndPrintRatios(argc, argv, &times);
  printRatioTargets(times);
  printMemoryFigures("memory of one save and one load in memory", kObjects, memory);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this run: %ld KiB\n", usage.ru_maxrss);
  return result;
}
