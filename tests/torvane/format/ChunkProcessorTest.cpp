// ChunkProcessorTest.cpp - the format-independent processor: hook order and field dispatch on
// writing, the id scheme, forward-link chains, and what a failed read leaves behind. A small
// scripted format drives the base.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessor.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/ClassObject.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "torvane/FormatTestSupport.h"

using namespace torvane;

namespace cptest {

class Node : public Object {
  TORVANE_CLASS(Node)
 public:
  int _n = 0;
  Node* _pNext = nullptr;  // counted
  Node* _pWeak = nullptr;  // not counted
  Extensible<int, 2> _values;
  Extensible<Node*, 2> _kids;  // counted
  int _nPreSerialize = 0;
  void preSerialize() override { ++_nPreSerialize; }
  // Acceptance: the order and the version postDeserialize saw; a negative _n refuses.
  static int s_nAccepted;
  int _nAcceptedAt = -1;
  int _nVersion = -1;
  bool postDeserialize(int version) override {
    _nAcceptedAt = s_nAccepted++;
    _nVersion = version;
    return _n >= 0;
  }
};
int Node::s_nAccepted = 0;
TORVANE_IMPLEMENT_CLASS(Node, Object, "cptest::Node", Libtorvane)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_n);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pWeak);
  TORVANE_PRIMITIVE_ARRAY(_values);
  TORVANE_LINK_ARRAY(_kids);
}

class Derived : public Node {
  TORVANE_CLASS(Derived)
 public:
  String _s;
  Node* _pOwn = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Derived, Node, "cptest::Derived", Libtorvane)
TORVANE_FIELDS(Derived) {
  TORVANE_PRIMITIVE(_s);
  TORVANE_LINK(_pOwn);
}

class Other : public Object {
  TORVANE_CLASS(Other)
 public:
  Derived* _pDerived = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Other, Object, "cptest::Other", Libtorvane)
TORVANE_FIELDS(Other) { TORVANE_LINK(_pDerived); }

}  // namespace cptest

namespace {

using namespace cptest;

using torvane_test::Diagnosis;
using torvane_test::diagnoses;
using torvane_test::hasDiagnosis;

// A format that records its hooks and reads by running a script against the base's protected
// reading operations.
class ScriptFormat : public ChunkProcessor {
 public:
  using ChunkProcessor::acceptLocalObjects;
  using ChunkProcessor::allocLocalObjectList;
  using ChunkProcessor::createLocalObject;
  using ChunkProcessor::appendExportSymbol;
  using ChunkProcessor::appendImportSymbol;
  using ChunkProcessor::registExportList;
  using ChunkProcessor::setLocalObject;

  std::vector<std::string> _calls;
  std::function<bool(ScriptFormat&)> _script;
  bool _bWriteResult = true;

  // Creates an object of class T as a reader does: the database holds its only link.
  template <class T>
  T* create(int localId) {
    T* p = T::_create();
    getObjectDatabase()->addObjectOne(p);
    p->unlink();
    setLocalObject(localId, p);
    return p;
  }

 private:
  void preParsing() override { _calls.push_back("preParsing"); }
  bool doParsing() override {
    _calls.push_back(isBreakOnHeader() ? "doParsing header" : "doParsing");
    return _script ? _script(*this) : true;
  }
  void postParsing() override { _calls.push_back("postParsing"); }
  void preWriting() override { _calls.push_back("preWriting"); }
  bool postWriting() override {
    _calls.push_back("postWriting");
    return _bWriteResult;
  }
  void writeObjectBegin(int globalId) override {
    _calls.push_back("object " + std::to_string(globalId));
  }
  void writeObjectEnd() override { _calls.push_back("end"); }
  void writeFieldBegin() override {
    _calls.push_back(std::string("field ") + _pCurrentField->getFieldName());
  }
  void writeFieldEnd() override {}
  void writePrimitiveValue() override { _calls.back() += " primitive"; }
  void writeObjectValue() override { _calls.back() += " link"; }
  void writePrimitiveArray() override { _calls.back() += " array"; }
  void writeObjectArray() override { _calls.back() += " links"; }
};

class ChunkProcessorTest : public torvane_test::FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    _stream.initializeReadBuffer(nullptr, 0);
  }
  void registerClasses() override {
    Derived::registerClass();
    Other::registerClass();
  }
  const ObjectFieldAbstract* link(const char* name) {
    return static_cast<const ObjectFieldAbstract*>(
        Derived::getClassObject()->getFieldByName(name) != nullptr ? Derived::getFieldByName(name)
                                                                   : Node::getFieldByName(name));
  }
  const ObjectArrayFieldAbstract* kids() {
    return static_cast<const ObjectArrayFieldAbstract*>(Node::getFieldByName("_kids"));
  }

  MemoryStream _stream;
};

TEST_F(ChunkProcessorTest, IdScheme) {
  EXPECT_EQ(10001, ChunkProcessor::localToGlobalId(0));
  EXPECT_EQ(32767, ChunkProcessor::localToGlobalId(22766));
  EXPECT_EQ(0, ChunkProcessor::globalToLocalId(10001));
  EXPECT_EQ(-1, ChunkProcessor::externalToGlobalId(0));
  EXPECT_EQ(0, ChunkProcessor::globalToExternalId(-1));
  EXPECT_EQ(5, ChunkProcessor::globalToExternalId(-6));
  EXPECT_TRUE(ChunkProcessor::isLocalId(10001));
  EXPECT_FALSE(ChunkProcessor::isLocalId(0));
  EXPECT_TRUE(ChunkProcessor::isExternalId(-1));
  EXPECT_FALSE(ChunkProcessor::isExternalId(0));
}

// A local id beyond the 16-bit range is reported and answered with no id; the library never
// ends its caller's process. A database of more objects than the ids reach is refused before
// anything is written.
TEST_F(ChunkProcessorTest, LocalIdOverflowIsRefused) {
  EXPECT_EQ(0, ChunkProcessor::localToGlobalId(22767));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "localID was overflow."));

  diagnoses().clear();
  ObjectDatabase db;
  for (int i = 0; i < ObjectStreamFormat::kMaxObjects + 1; ++i) {
    Other* p = Other::_create();
    db.addObjectOne(p);
    p->unlink();
  }
  ScriptFormat format;
  MemoryStream out;
  out.initializeWriteBuffer(0);
  EXPECT_FALSE(format.write(&out, &db));
  EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "localID was overflow."));
  EXPECT_EQ(0u, out.getWriteSize());
  EXPECT_TRUE(format._calls.empty()) << "no hook runs for a refused database";
}

// Writer and both readers agree on the largest database: kMaxObjects (22,767) objects, the last
// of which has the largest positive 16-bit global id. That many are written and read back whole;
// one more is refused by the writer, and a stream or document that declares one more is refused
// by its reader. (The writer and the binary reader once stopped one object short.)
TEST_F(ChunkProcessorTest, LargestDatabaseIsTheSameForWriterAndReaders) {
  const int kMax = ObjectStreamFormat::kMaxObjects;
  ASSERT_EQ(22767, kMax);
  // A holder with a counted link to each of the other n - 1 objects.
  const auto fill = [&](ObjectDatabase& db, int n) {
    Node* pHolder = Node::_create();
    kids()->setArraySize(pHolder, n - 1);
    for (int i = 0; i + 1 < n; ++i) {
      Node* p = Node::_create();
      kids()->setObjectByIndex(pHolder, i, p);
      p->unlink();
    }
    db.addObjectRecursive(pHolder);
    pHolder->unlink();
  };
  const auto writeAll = [&](ChunkProcessor& processor, int n) {
    ObjectDatabase db;
    fill(db, n);
    MemoryStream out;
    out.initializeWriteBuffer(0);
    const bool bWritten = processor.write(&out, &db);
    return bWritten ? std::string(reinterpret_cast<const char*>(out.getWriteBuffer()),
                                  out.getWriteSize())
                    : std::string();
  };
  const auto readAll = [&](ChunkProcessor& processor, const std::string& bytes) {
    MemoryStream in;
    in.initializeReadBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned int>(bytes.size()));
    return std::unique_ptr<ObjectDatabase>(processor.parse(&in));
  };
  struct Format {
    const char* name;
    std::function<ChunkProcessor*()> make;
    // The written stream of kMax objects turned into one that declares kMax + 1.
    std::function<std::string(const std::string&, ChunkProcessor&)> oneMore;
    const char* refusal;
  };
  const Format formats[] = {
      {"binary", [] { return new ChunkProcessorBinary; },
       [&](const std::string& bytes, ChunkProcessor& processor) {
         // The header of a one-object stream of the same classes is the same up to the object
         // count: the first byte after the prologue where the two differ is the count's.
         const std::string one = writeAll(processor, 1);
         size_t at = ObjectStreamFormat::kHeaderSize;
         while (at < one.size() && one[at] == bytes[at]) ++at;
         std::string more = bytes;
         EXPECT_EQ(kMax & 0xFF, static_cast<unsigned char>(more[at]));
         more[at] = static_cast<char>((kMax + 1) & 0xFF);
         more[at + 1] = static_cast<char>((kMax + 1) >> 8);
         return more;
       },
       "object count 22768 is out of range"},
      {"XML", [] { return new ChunkProcessorXML; },
       [](const std::string& text, ChunkProcessor&) {
         std::string more = text;
         more.insert(more.rfind("</body>"), "<object id=\"10001\" class=\"cptest::Node\"/>");
         return more;
       },
       "22768 objects are more than a document can address"},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    std::unique_ptr<ChunkProcessor> pProcessor(format.make());
    diagnoses().clear();
    const std::string largest = writeAll(*pProcessor, kMax);
    ASSERT_FALSE(largest.empty()) << "the writer takes kMaxObjects objects";
    std::unique_ptr<ObjectDatabase> pRead = readAll(*pProcessor, largest);
    ASSERT_NE(nullptr, pRead) << "the reader takes kMaxObjects objects";
    EXPECT_EQ(kMax, pRead->getNumObjects());
    pRead.reset();

    // (Both writers take one more in their wide forms, unless the program asks for the
    // original form only.)
    ChunkProcessorBinary::setWideFormAllowed(false);
    ChunkProcessorXML::setWideDocumentAllowed(false);
    EXPECT_TRUE(writeAll(*pProcessor, kMax + 1).empty()) << "the writer refuses one more";
    ChunkProcessorBinary::setWideFormAllowed(true);
    ChunkProcessorXML::setWideDocumentAllowed(true);
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "localID was overflow."));

    diagnoses().clear();
    EXPECT_EQ(nullptr, readAll(*pProcessor, format.oneMore(largest, *pProcessor)))
        << "the reader refuses one more";
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, format.refusal));
  }
}

// Hooks in their order; a derived class's own fields before its base's; each field dispatched
// to the hook of its kind; preSerialize before each object.
TEST_F(ChunkProcessorTest, WriteVisitsFieldsByKind) {
  Derived* pObject = Derived::_create();
  ObjectDatabase db;
  db.addObjectOne(pObject);
  pObject->unlink();
  ScriptFormat format;
  MemoryStream out;
  out.initializeWriteBuffer(0);
  EXPECT_TRUE(format.write(&out, &db));
  const std::vector<std::string> expected = {"preWriting",         "object 10001",
                                             "field _s primitive", "field _pOwn link",
                                             "field _n primitive", "field _pNext link",
                                             "field _pWeak link",  "field _values array",
                                             "field _kids links",  "end",
                                             "postWriting"};
  EXPECT_EQ(expected, format._calls);
  EXPECT_EQ(1, pObject->_nPreSerialize);
  format._bWriteResult = false;
  EXPECT_FALSE(format.write(&out, &db)) << "the format's failure is the result";
  format._calls.clear();
  EXPECT_FALSE(format.write(nullptr, &db));
  EXPECT_FALSE(format.write(&out, nullptr));
  EXPECT_TRUE(format._calls.empty());
}

// Three counted links (and one uncounted) to an object that comes later are threaded through
// their own slots without allocation, and bound with exactly three extra links.
TEST_F(ChunkProcessorTest, ForwardLinksAreBoundLater) {
  ScriptFormat format;
  format._script = [&](ScriptFormat& f) {
    f.allocLocalObjectList(2);
    Node* pHolder = f.create<Node>(0);
    kids()->setArraySize(pHolder, 2);
    const unsigned int blocks = kesh::Platform::getTotalAllocCount();
    EXPECT_TRUE(f.resolveObjectField(pHolder, link("_pNext"), 10002));
    EXPECT_TRUE(f.resolveObjectField(pHolder, link("_pWeak"), 10002));
    EXPECT_TRUE(f.resolveObjectField(pHolder, kids(), 0, 10002));
    EXPECT_TRUE(f.resolveObjectField(pHolder, kids(), 1, 10002));
    EXPECT_EQ(blocks, kesh::Platform::getTotalAllocCount()) << "no allocation per forward link";
    Derived* pLater = f.create<Derived>(1);
    EXPECT_EQ(1, pLater->getLinkCount());
    EXPECT_TRUE(f.resolveLocalObjectChain());
    EXPECT_EQ(4, pLater->getLinkCount()) << "the database's and three counted ones";
    EXPECT_EQ(pLater, pHolder->_pNext);
    EXPECT_EQ(pLater, pHolder->_pWeak);
    EXPECT_EQ(pLater, pHolder->_kids[0]);
    EXPECT_EQ(pLater, pHolder->_kids[1]);
    EXPECT_EQ(pLater, f.getLocalObject(1));
    EXPECT_EQ(10002, f.getGlobalId(pLater));
    EXPECT_EQ(0, f.getGlobalId(nullptr));
    Node* pOutside = Node::_create();
    EXPECT_EQ(0, f.getGlobalId(pOutside)) << "no global id outside the database";
    pOutside->unlink();
    return true;
  };
  ObjectDatabase* pDb = format.parse(&_stream);
  ASSERT_NE(nullptr, pDb);
  const std::vector<std::string> expected = {"preParsing", "doParsing", "postParsing"};
  EXPECT_EQ(expected, format._calls);
  delete pDb;
}

// A read that fails with chains in place takes them apart and clears the links before the
// objects go: nothing dangles, nothing leaks, the objects are destroyed. The same for a
// header-only read (a format may create objects there), which once left a counted cycle behind.
TEST_F(ChunkProcessorTest, FailedReadLeavesNothing) {
  for (int run = 0; run < 6; ++run) {
    const int step = run % 3;
    const bool bHeaderOnly = run >= 3;
    SCOPED_TRACE(run);
    const unsigned int blocks = kesh::Platform::getAllocCount();
    ScriptFormat format;
    format._script = [&](ScriptFormat& f) {
      f.allocLocalObjectList(3);
      Node* a = f.create<Node>(0);
      f.resolveObjectField(a, link("_pNext"), 10002);  // forward: chained
      if (step == 0) return false;
      Node* b = f.create<Node>(1);
      f.resolveObjectField(b, link("_pNext"), 10001);  // backward: a counted cycle
      f.resolveObjectField(b, link("_pWeak"), 10003);
      if (step == 1) return false;
      // Entry 2 stays empty: binding fails, after entry 0 and 1 were bound.
      EXPECT_FALSE(f.resolveLocalObjectChain());
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "ChunkProcessor : local object #2 missing."));
      return false;
    };
    EXPECT_EQ(nullptr, bHeaderOnly ? format.parseHeaderOnly(&_stream) : format.parse(&_stream));
    EXPECT_EQ(blocks, kesh::Platform::getAllocCount()) << "every object destroyed";
  }
}

// The steps every reader shares: createLocalObject makes the database the only holder of the
// object and refuses an abstract class and a taken id; acceptLocalObjects calls postDeserialize
// in local-id order with the library version the read recorded, passes over empty entries and
// stops at the first object that refuses.
TEST_F(ChunkProcessorTest, SharedReadingSteps) {
  const ClassObject* pAbstract = Object::getObjectSystem()->getClassByName("torvane::FieldObject");
  const ClassObject* pNode = Node::getClassObject();
  for (int refuse = 0; refuse < 2; ++refuse) {
    SCOPED_TRACE(refuse);
    ScriptFormat format;
    format._script = [&](ScriptFormat& f) {
      f.allocLocalObjectList(4);
      EXPECT_EQ(nullptr, f.createLocalObject(pAbstract, 0, 7));
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR,
                               "ChunkProcessor : object #7 of abstract class <torvane::FieldObject>."));
      Node* pLast = static_cast<Node*>(f.createLocalObject(pNode, 3, 0));
      Node* pFirst = static_cast<Node*>(f.createLocalObject(pNode, 0, 1));
      if (pLast == nullptr || pFirst == nullptr) return false;
      EXPECT_EQ(1, pFirst->getLinkCount()) << "the database's link only";
      EXPECT_EQ(nullptr, f.createLocalObject(pNode, 3, 2));
      EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "ChunkProcessor : duplicate id(3)"));
      f.getObjectDatabase()->addLibrary(pNode->getLibrary());
      f.getObjectDatabase()->setLocalLibraryVersion(pNode->getLibrary(), 7);
      pFirst->_n = refuse ? -1 : 0;
      Node::s_nAccepted = 0;
      diagnoses().clear();
      const bool bAccepted = f.acceptLocalObjects();
      EXPECT_EQ(refuse == 0, bAccepted);
      EXPECT_EQ(0, pFirst->_nAcceptedAt);
      EXPECT_EQ(7, pFirst->_nVersion);
      EXPECT_EQ(refuse ? -1 : 1, pLast->_nAcceptedAt) << "in id order, empty entries passed over";
      EXPECT_EQ(refuse == 1, hasDiagnosis(kesh::kERROR, "postDeserialize rejected by cptest::Node"));
      return bAccepted;
    };
    ObjectDatabase* pDb = format.parse(&_stream);
    EXPECT_EQ(refuse == 0, pDb != nullptr);
    delete pDb;
  }
}

// Ids outside the lists, duplicates, contradicting class demands and links of a foreign class
// are refused with a diagnosis, and the link stays null.
TEST_F(ChunkProcessorTest, BadIdsAndClassesAreRefused) {
  ScriptFormat format;
  format._script = [&](ScriptFormat& f) {
    f.allocLocalObjectList(3);
    Node* a = f.create<Node>(0);
    Other* o = f.create<Other>(1);
    EXPECT_FALSE(f.setLocalObject(0, a));
    EXPECT_TRUE(hasDiagnosis("ChunkProcessor : duplicate id(0)"));
    EXPECT_FALSE(f.setLocalObject(3, a));
    EXPECT_TRUE(hasDiagnosis("ChunkProcessor : set-id(3) is out of range."));
    EXPECT_EQ(nullptr, f.getLocalObject(-1));
    EXPECT_TRUE(hasDiagnosis("ChunkProcessor : get-id(-1) is out of range."));
    EXPECT_EQ(nullptr, f.getLocalObject(2)) << "an unfilled entry";
    EXPECT_FALSE(f.resolveObjectField(a, link("_pNext"), 10004));
    EXPECT_FALSE(f.resolveObjectField(a, link("_pNext"), 5000)) << "1 to 10000 are never produced";
    EXPECT_FALSE(f.resolveObjectField(a, link("_pNext"), -1)) << "no import list";
    EXPECT_FALSE(f.resolveObjectField(a, link("_pNext"), 10002)) << "an Other is no Node";
    EXPECT_FALSE(f.resolveObjectField(a, kids(), 0, 0)) << "no element 0";
    // Entry 2 demanded as a Node and as a Derived: fine (Derived is both) ...
    EXPECT_TRUE(f.resolveObjectField(a, link("_pNext"), 10003));
    EXPECT_TRUE(f.resolveObjectField(
        o, static_cast<const ObjectFieldAbstract*>(Other::getFieldByName("_pDerived")), 10003));
    // ... but a plain Node then does not satisfy the demand.
    f.create<Node>(2);
    EXPECT_FALSE(f.resolveLocalObjectChain());
    EXPECT_TRUE(hasDiagnosis("is linked as <cptest::Derived>"));
    return false;
  };
  EXPECT_EQ(nullptr, format.parse(&_stream));
  EXPECT_EQ(nullptr, format.getExternalObject(0));
  EXPECT_TRUE(hasDiagnosis(kesh::kWARNING, "getExternalObject : not implemented yet."));
}

// Imports become unresolved entries of the database; exports are bound to their objects; an
// object that no counted link holds is reported, object 0 excepted.
TEST_F(ChunkProcessorTest, SymbolsAndTheStrongLinkWarning) {
  ScriptFormat format;
  format._script = [&](ScriptFormat& f) {
    f.allocLocalObjectList(3);
    f.appendImportSymbol("lib/a", 0);
    f.appendImportSymbol("lib/b", 1);
    Node* a = f.create<Node>(0);
    Node* b = f.create<Node>(1);
    f.create<Node>(2);
    EXPECT_TRUE(f.resolveObjectField(a, link("_pNext"), 10002));
    EXPECT_TRUE(f.resolveObjectField(b, link("_pNext"), -2));
    f.appendExportSymbol("first", 0);
    f.appendExportSymbol("third", 2);
    EXPECT_TRUE(f.resolveLocalObjectChain());
    return f.registExportList();
  };
  ObjectDatabase* pDb = format.parse(&_stream);
  ASSERT_NE(nullptr, pDb);
  ASSERT_EQ(1, pDb->getNumUnsolvedSymbols());
  EXPECT_STREQ("lib/b", pDb->getUnsolvedSymbol(0).symbol.get());
  EXPECT_EQ(pDb->getObject(2), pDb->getExportObject("third"));
  int warnings = 0;
  for (const Diagnosis& d : diagnoses())
    warnings += d.text.find("no strong link") != std::string::npos;
  EXPECT_EQ(1, warnings) << "object 2 only";
  delete pDb;

  ScriptFormat bad;
  bad._script = [&](ScriptFormat& f) {
    f.allocLocalObjectList(1);
    f.create<Node>(0);
    f.appendExportSymbol("nowhere", 4);
    return f.registExportList();
  };
  EXPECT_EQ(nullptr, bad.parse(&_stream));
  EXPECT_TRUE(hasDiagnosis("export [nowhere] names no object"));
}

// A header-only read is continued by parse on the same stream with the same database.
TEST_F(ChunkProcessorTest, HeaderOnlyThenParse) {
  ScriptFormat format;
  ObjectDatabase* pHeader = format.parseHeaderOnly(&_stream);
  ASSERT_NE(nullptr, pHeader);
  EXPECT_EQ(pHeader, format.parse(&_stream));
  const std::vector<std::string> expected = {"preParsing", "doParsing header", "doParsing",
                                             "postParsing"};
  EXPECT_EQ(expected, format._calls);
  delete pHeader;
}

}  // namespace
