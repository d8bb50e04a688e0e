// XMLStreamBench.cpp - saving and loading one graph of 20,000 objects (BenchGraph.h) as an XML
// object document in memory, against cereal's XML archive and Boost.Serialization's XML archive
// on the same graph, and against the floor of the XML library itself: a plain Xerces-C++ program
// that builds and serialises a DOM of the same elements, attributes and texts as the document
// (save floor) and parses that document and walks every element, attribute and text (load
// floor).
//
// Every contender runs on a thread with a large stack (cereal and Boost recurse along the chain
// of `next` links). Save includes collecting the graph and releasing what the save built; load
// ends when the graph is in memory (releasing it is not timed). The time of an iteration is the
// CPU time of that thread. Each run reports its document size in the counter "bytes"; the main
// prints the ratios against the Xerces floor, cereal and Boost, and the peak memory. Boost's XML
// archive runs once on a copy of the graph cut into blocks (see its contender below).
#include <torvane/ChunkProcessorXML.h>

#include "BenchRatio.h"
#include "torvane/BenchReference.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

#define KESH_XML_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)
KESH_XML_BENCH(BM_TorvaneSave);
KESH_XML_BENCH(BM_TorvaneLoad);
KESH_XML_BENCH(BM_XercesFloorSave);
KESH_XML_BENCH(BM_XercesFloorLoad);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_XercesFloorSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_XercesFloorLoad);
#if KESH_HAVE_CEREAL
KESH_XML_BENCH(BM_CerealSave);
KESH_XML_BENCH(BM_CerealLoad);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_CerealSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_CerealLoad);
#endif
#if KESH_HAVE_BOOST
// One pass each.
BENCHMARK(BM_BoostSave)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BoostLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
KESH_BENCH_RATIO("BM_TorvaneSave/repeats:3/manual_time", "BM_BoostSave/iterations:1/manual_time");
KESH_BENCH_RATIO("BM_TorvaneLoad/repeats:3/manual_time", "BM_BoostLoad/iterations:1/manual_time");
#endif

int main(int argc, char** argv) {
  // Every contender frees its whole graph between iterations: the C library keeps that memory
  // instead of returning it to the system and faulting it in again in the next iteration.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  XercesRun xerces;
  const int result = ::benchratio::runAndPrintRatios(argc, argv);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this run: %ld KiB\n", usage.ru_maxrss);
  return result;
}
