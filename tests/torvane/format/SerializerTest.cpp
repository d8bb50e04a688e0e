// SerializerTest.cpp - the serializer front end: handler registry, names, saving and loading by
// file name, stream and memory buffer, header-only loads, imports and the safe save.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/FileStream.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/SerializeHandlerBinary.h>
#include <torvane/SerializeHandlerBinaryLZSS.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "keshbase/PlatformTestSupport.h"
#include "torvane/SystemTestSupport.h"

namespace sertest {

// Counted links make a cycle through _pNext; _children share targets; _pPeer is weak.
class Item : public torvane::Object {
  TORVANE_CLASS(Item)
 public:
  int _nValue = 0;
  torvane::String _name;
  torvane::Extensible<short, 4> _codes;
  Item* _pNext = nullptr;
  Item* _pPeer = nullptr;
  torvane::Extensible<Item*, 4> _children;
};
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "sertest::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) {
  TORVANE_PRIMITIVE(_nValue);
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE_ARRAY(_codes);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pPeer);
  TORVANE_LINK_ARRAY(_children);
}
// No register object: the test program's registerAll must run only the library's own (see
// SelfRegisterTest); the fixture registers the class after the start-up.

}  // namespace sertest

namespace {

namespace fs = std::filesystem;
using sertest::Item;
using torvane::Object;
using torvane::ObjectDatabase;
using torvane::Serializer;

const torvane::ObjectFieldAbstract* nextField() {
  return static_cast<const torvane::ObjectFieldAbstract*>(Item::getFieldByName("_pNext"));
}
const torvane::ObjectArrayFieldAbstract* childrenField() {
  return static_cast<const torvane::ObjectArrayFieldAbstract*>(Item::getFieldByName("_children"));
}

// `n` items in a ring of counted links; item i has children (i+1) and (i+2) and peer i/2.
Item* makeRing(int n, int base = 0) {
  std::vector<Item*> items(n);
  for (int i = 0; i < n; ++i) {
    items[i] = Item::_create();
    items[i]->_nValue = base + i;
    items[i]->_name.format("item-%d", base + i);
    for (int k = 0; k < i % 3; ++k) items[i]->_codes.append(static_cast<short>(i * 10 + k));
  }
  for (int i = 0; i < n; ++i) {
    nextField()->setObject(items[i], items[(i + 1) % n]);
    items[i]->_pPeer = items[i / 2];
    childrenField()->setArraySize(items[i], 2);
    childrenField()->setObjectByIndex(items[i], 0, items[(i + 1) % n]);
    childrenField()->setObjectByIndex(items[i], 1, items[(i + 2) % n]);
  }
  for (int i = 1; i < n; ++i) items[i]->unlink();
  return items[0];
}

// Releases a ring made by makeRing or loaded from one: breaks the links, then lets go.
void releaseRing(Item* root) {
  std::vector<Item*> items;
  Item* p = root;
  do {
    items.push_back(p);
    p = p->_pNext;
  } while (p != nullptr && p != root);
  for (Item* q : items) q->link();
  for (Item* q : items) {
    nextField()->setObject(q, nullptr);
    childrenField()->setArraySize(q, 0);
    q->_pPeer = nullptr;
  }
  for (Item* q : items) q->unlink();
  root->unlink();
}

// Both rings have the same values and the same shape.
void expectSameRing(const Item* a, const Item* b, int n) {
  ASSERT_NE(b, nullptr);
  std::vector<const Item*> as, bs;
  for (int i = 0; i < n; ++i, a = a->_pNext, b = b->_pNext) {
    ASSERT_NE(b, nullptr);
    as.push_back(a);
    bs.push_back(b);
  }
  EXPECT_EQ(a == as[0], b == bs[0]) << "ring closes";
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(as[i]->_nValue, bs[i]->_nValue);
    EXPECT_TRUE(as[i]->_name == bs[i]->_name);
    ASSERT_EQ(as[i]->_codes.getSize(), bs[i]->_codes.getSize());
    for (unsigned int k = 0; k < as[i]->_codes.getSize(); ++k) EXPECT_EQ(as[i]->_codes[k], bs[i]->_codes[k]);
    ASSERT_EQ(bs[i]->_children.getSize(), 2u);
    EXPECT_EQ(bs[i]->_children[0], bs[(i + 1) % n]);
    EXPECT_EQ(bs[i]->_children[1], bs[(i + 2) % n]);
    EXPECT_EQ(bs[i]->_pPeer, bs[i / 2]);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A handler of its own for the registry tests.
class TestHandler : public torvane::SerializeHandlerBinary {};

class SerializerTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    torvane::System::initializeSystem();
    Item::registerClass();
  }
};

// ---- names ---------------------------------------------------------------------------------------

TEST_F(SerializerTest, ExtensionAndBodyOfNames) {
  struct Case {
    const char* name;
    const char* extension;
    const char* body;
  } cases[] = {
      {"scene.tvo", "tvo", "scene"},         {"dir.v2/scene", "v2/scene", "scene"},
      {"a/b\\c.d.tvz", "tvz", "c"},          {"noext", "", "noext"},
      {"/tmp/x.y/", "y/", ""},               {".hidden", "hidden", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    EXPECT_TRUE(Serializer::getExtension(buffer, sizeof(buffer), c.name));
    EXPECT_STREQ(buffer, c.extension) << c.name;
    EXPECT_TRUE(Serializer::getBody(buffer, sizeof(buffer), c.name));
    EXPECT_STREQ(buffer, c.body) << c.name;
  }
  // A buffer too small gets nothing rather than a cut or an overrun.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(Serializer::getExtension(small, sizeof(small), "a.long"));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(Serializer::getBody(small, sizeof(small), "/d/longname.tvo"));
  EXPECT_STREQ(small, "");
}

// ---- the registry --------------------------------------------------------------------------------

// The library's default handlers come in the fixed order; an extension registered again does not
// replace the earlier entry; an unregistered entry stays counted, and the next entry of its
// extension wins then; the registry destroys what it still holds when it terminates (the
// fixture's leak check).
TEST_F(SerializerTest, RegistryOrderAndUnregisteredEntries) {
  std::vector<std::string> extensions;
  for (int i = 0; i < Serializer::getNumHandler(); ++i) extensions.push_back(Serializer::getHandlerExtension(i));
  std::vector<std::string> expected = {"tvo", "tvl", "tvb", "tvz"};
  if (!extensions.empty() && extensions[0] == "tvx") expected.insert(expected.begin(), "tvx");
  EXPECT_EQ(extensions, expected);
  const torvane::SerializeHandler* tvo = Serializer::getHandlerByExtension("tvo");
  ASSERT_NE(tvo, nullptr);

  TestHandler* first = new TestHandler;
  TestHandler* second = new TestHandler;
  const int before = Serializer::getNumHandler();
  EXPECT_TRUE(Serializer::registerHandler(first, "tvo"));   // tvo keeps its earlier entry
  EXPECT_TRUE(Serializer::registerHandler(first, "abc"));
  EXPECT_TRUE(Serializer::registerHandler(second, "abc"));
  EXPECT_EQ(Serializer::getNumHandler(), before + 3);
  EXPECT_EQ(Serializer::getHandlerByExtension("tvo"), tvo);
  EXPECT_EQ(Serializer::getHandlerByExtension("abc"), first);
  EXPECT_EQ(Serializer::getHandlerByExtension("ABC"), nullptr);  // exact, case-sensitive

  Serializer::unregisterHandler(first);
  EXPECT_EQ(Serializer::getNumHandler(), before + 3);
  EXPECT_EQ(Serializer::getHandler(before + 1), nullptr);
  EXPECT_STREQ(Serializer::getHandlerExtension(before + 1), "abc");
  EXPECT_EQ(Serializer::getHandlerByExtension("abc"), second);
  delete first;
  // `second` stays registered: the shut-down destroys it.
}

TEST_F(SerializerTest, UnknownExtensionsFindNoHandler) {
  Serializer serializer;
  Item* root = makeRing(3);
  for (const char* name : {"scene.xyz", "noextension", "scene.tvoo", "scene."}) {
    EXPECT_FALSE(serializer.serialize(root, file(name).c_str())) << name;
    EXPECT_FALSE(fs::exists(file(name))) << name;
    EXPECT_EQ(serializer.deserialize(file(name).c_str()), nullptr) << name;
    EXPECT_EQ(serializer.createStreamChain(file(name).c_str(), true, nullptr), nullptr) << name;
  }
  // Each refusal is followed by the extensions the registry has.
  {
    kesh_test::DiagnosisRecorder recorder;
    EXPECT_FALSE(serializer.serialize(root, file("scene.xyz").c_str()));
    const auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message,
              "Serializer : the registered extensions are .tvx, .tvo, .tvl, .tvb, .tvz; <.xyz> is none of them "
              "(a program adds its own with Serializer::registerHandler)");
  }
  releaseRing(root);
}

// A failed lookup says nothing on the program's standard output: its report ("not found",
// "dump All Handler" and the registered extensions) is debug output at level 3, off at the
// default level 2.
TEST_F(SerializerTest, FailedLookupIsDebugOutputOnly) {
  for (int level : {2, 3}) {
    const torvane_test::OutputOf output = torvane_test::outputOf(level, [] {
      EXPECT_EQ(Serializer::getHandlerByExtension("xyz"), nullptr);
      Serializer serializer;
      EXPECT_EQ(serializer.deserialize("scene.tvoo"), nullptr);  // too long for any entry
    });
    // The error diagnosis of the failed load is the diagnosis handler's business (and may go
    // anywhere); the report of the lookup appears only as debug output at level 3.
    EXPECT_EQ(output.standardOutput.find("not found"), std::string::npos) << output.standardOutput;
    EXPECT_EQ(output.standardOutput.find("dump All Handler"), std::string::npos) << output.standardOutput;
#if KESH_TRACKING  // the plain release build has no debug output
    const char* report = "not found 'xyz' handler\ndump All Handler\n 'tvx'\n 'tvo'\n 'tvl'\n 'tvb'\n 'tvz'\n"
                         "not found 'tvoo' handler\n";
    EXPECT_EQ(output.debugOutput.find(report) == 0, level == 3) << output.debugOutput;
    EXPECT_EQ(output.debugOutput.find("not found") == std::string::npos, level == 2) << output.debugOutput;
#endif
  }
}

// ---- saving and loading files --------------------------------------------------------------------

// Every default format and a program-registered LZSS handler: the file starts as the format
// says, the database is named after the file, the meta text "rootclass" names the root's class,
// and a fresh serializer loads the same graph back.
TEST_F(SerializerTest, RoundTripInEveryFormat) {
  Serializer::registerHandler(new torvane::SerializeHandlerBinaryLZSS, "tvs");
  struct Case {
    const char* name;
    const char* head;  // first bytes of the file
  } cases[] = {{"scene.tvo", "TRVX"}, {"scene.tvl", "TRVX"}, {"scene.tvb", "XVRT"},
               {"scene.tvz", "QS\x02"}, {"scene.tvs", "QS\x01"}};
  Item* root = makeRing(40);
  for (const Case& c : cases) {
    const std::string path = file(c.name);
    {
      Serializer saver;
      ASSERT_TRUE(saver.serialize(root, path.c_str())) << c.name;
      EXPECT_STREQ(saver.getDatabase()->getDatabaseName(), "scene");
      EXPECT_EQ(saver.getDatabase()->getNumObjects(), 40);
    }
    EXPECT_EQ(readFile(path).compare(0, std::strlen(c.head), c.head), 0) << c.name;
    Serializer loader;
    Item* loaded = Item::dynamicCast(loader.deserialize(path.c_str()));
    ASSERT_NE(loaded, nullptr) << c.name;
    expectSameRing(root, loaded, 40);
    EXPECT_STREQ(loader.getDatabase()->getDatabaseName(), "scene");
    EXPECT_STREQ(loader.getDatabase()->getMetaInfo(ObjectDatabase::kMETA_ROOTCLASS), "sertest::Item");
    releaseRing(loaded);
  }
  releaseRing(root);
  // No temporary file stays beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 5);
}

// One flipped payload bit (the lowest bit of item 0's value) makes a file that the reader refuses
// by default, since the CRC test is on; a program that switches it off (flags 0x00040000) loads
// the file, with the wrong value.
TEST_F(SerializerTest, AFlippedBitFailsTheCRCUnlessSwitchedOff) {
  const std::string path = file("scene.tvo");
  Item* root = makeRing(3, 0x12345600);
  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(root, path.c_str()));
  }
  releaseRing(root);
  std::string bytes = readFile(path);
  const size_t at = bytes.find(std::string("\x00\x56\x34\x12", 4), 16);
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 1;
  writeFile(path, bytes);
  {
    Serializer loader;
    EXPECT_EQ(loader.deserialize(path.c_str()), nullptr);
    EXPECT_EQ(loader.getDatabase(), nullptr);
  }
  torvane::System::terminateSystem();
  torvane::System::initializeSystem(torvane::System::kOPTION_CRC_TEST << 16);
  Item::registerClass();
  Serializer loader;
  Item* loaded = Item::dynamicCast(loader.deserialize(path.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->_nValue, 0x12345601);
  releaseRing(loaded);
}

// The given database name wins; a named database keeps its name; two saves accumulate both
// graphs with the first root as object 0.
TEST_F(SerializerTest, NamingAndAccumulatingSaves) {
  Item* a = makeRing(3, 0);
  Item* b = makeRing(4, 100);
  Serializer saver;
  ASSERT_TRUE(saver.serialize(a, file("first.tvo").c_str(), "given"));
  EXPECT_STREQ(saver.getDatabase()->getDatabaseName(), "given");
  ASSERT_TRUE(saver.serialize(b, file("second.tvo").c_str()));
  EXPECT_STREQ(saver.getDatabase()->getDatabaseName(), "given");
  EXPECT_EQ(saver.getDatabase()->getNumObjects(), 7);

  Serializer loader;
  Item* loaded = Item::dynamicCast(loader.deserialize(file("second.tvo").c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->_nValue, 0);
  EXPECT_EQ(loader.getDatabase()->getNumObjects(), 7);
  EXPECT_STREQ(loader.getDatabase()->getDatabaseName(), "given");
  Item* second = Item::dynamicCast(loader.getDatabase()->getObject(3));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->_nValue, 100);
  second->link();
  releaseRing(second);
  releaseRing(loaded);
  releaseRing(a);
  releaseRing(b);
}

// The loaded root carries the caller's link and outlives the serializer.
TEST_F(SerializerTest, RootSurvivesTheSerializer) {
  Item* root = makeRing(5);
  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(root, file("keep.tvl").c_str()));
  }
  Item* loaded = nullptr;
  {
    Serializer loader;
    loaded = Item::dynamicCast(loader.deserialize(file("keep.tvl").c_str()));
    ASSERT_NE(loaded, nullptr);
  }
  expectSameRing(root, loaded, 5);
  releaseRing(loaded);
  releaseRing(root);
}

// A save whose links lead to another database's object records it as import: the meta text
// "depend" names that database; the load stays incomplete (null) until a reference database
// exporting the symbol is listed and resolve binds it.
TEST_F(SerializerTest, ImportsResolveAgainstReferenceDatabases) {
  Item* shared = Item::_create();
  shared->_nValue = 77;
  Item* root = Item::_create();
  nextField()->setObject(root, shared);
  {
    Serializer saver;
    ASSERT_TRUE(saver.getDatabase()->setImportSymbol(shared, "common", "library"));
    ASSERT_TRUE(saver.serialize(root, file("scene.tvo").c_str()));
    EXPECT_STREQ(saver.getDatabase()->getMetaInfo(ObjectDatabase::kMETA_DEPEND), "library");
  }
  ObjectDatabase library;
  library.setDatabaseName("library");
  Item* target = Item::_create();
  target->_nValue = 78;
  ASSERT_TRUE(library.addObjectOne(target));
  ASSERT_TRUE(library.setExportSymbol(target, "common"));

  Serializer loader;
  EXPECT_EQ(loader.deserialize(file("scene.tvo").c_str()), nullptr);
  ASSERT_NE(loader.getDatabase(), nullptr);
  EXPECT_EQ(loader.getDatabase()->getNumUnsolvedSymbols(), 1);
  EXPECT_STREQ(loader.getDatabase()->getMetaInfo(ObjectDatabase::kMETA_DEPEND), "library");
  EXPECT_EQ(loader.resolve(), nullptr);  // still nothing to bind against
  loader.appendReferenceDatabase(&library);
  loader.appendReferenceDatabase(&library);  // listed once
  Item* loaded = Item::dynamicCast(loader.resolve());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->_pNext, target);
  EXPECT_TRUE(loader.removeReferenceDatabase(&library));
  EXPECT_FALSE(loader.removeReferenceDatabase(&library));
  loaded->unlink();
  target->unlink();
  root->unlink();
  shared->unlink();
}

// ---- memory buffers and header-only loads --------------------------------------------------------

// Binary streams of either byte order are recognised by their magic; buffers of up to 4 bytes
// and bytes of no known format are refused; an XML-looking buffer goes to the handler of "tvx"
// (refused while none is registered, or by the XML reader for this broken text).
TEST_F(SerializerTest, MemoryBuffersByMagic) {
  Item* root = makeRing(6);
  for (const char* name : {"m.tvl", "m.tvb"}) {
    torvane::MemoryStream out;
    out.initializeWriteBuffer(0);
    {
      Serializer saver;
      ASSERT_TRUE(saver.serialize(root, name, nullptr, &out)) << name;
    }
    const std::vector<unsigned char> bytes(out.getWriteBuffer(), out.getWriteBuffer() + out.getWriteSize());
    for (Serializer::BUFFER_TYPE type : {Serializer::kBUFFER_AUTO, Serializer::kBUFFER_BINARY}) {
      Serializer loader;
      Item* loaded = Item::dynamicCast(loader.deserializeFromMemory(bytes.data(), bytes.size(), type));
      ASSERT_NE(loaded, nullptr) << name;
      expectSameRing(root, loaded, 6);
      releaseRing(loaded);
    }
    // Header first, then the rest from the same buffer.
    Serializer loader;
    ObjectDatabase* header = loader.deserializeFromMemoryHeaderOnly(bytes.data(), bytes.size());
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->getDatabaseName(), "m");
    EXPECT_EQ(header->getNumObjects(), 0);
    Item* loaded = Item::dynamicCast(loader.deserializeFromMemory(bytes.data(), bytes.size()));
    ASSERT_NE(loaded, nullptr);
    expectSameRing(root, loaded, 6);
    releaseRing(loaded);
  }
  releaseRing(root);

  const unsigned char junk[] = "TRVXjunkjunkjunk";
  Serializer loader;
  for (unsigned int size = 0; size <= 4; ++size) {
    EXPECT_EQ(loader.deserializeFromMemory(junk, size), nullptr) << size;
    EXPECT_EQ(loader.getDatabase(), nullptr);
  }
  EXPECT_EQ(loader.deserializeFromMemory(junk, sizeof(junk) - 1), nullptr);  // binary, broken
  const unsigned char text[] = "hello, world";
  EXPECT_EQ(loader.deserializeFromMemory(text, sizeof(text) - 1), nullptr);
  const unsigned char xml[] = "<?xml version=\"1.0\"?><torvane><broken";
  EXPECT_EQ(loader.deserializeFromMemory(xml, sizeof(xml) - 1), nullptr);
  EXPECT_EQ(loader.getDatabase(), nullptr);
}

// A header-only load reads name and meta texts; the following load with the same name and no
// stream continues it; a file of a caller's stream works the same way.
TEST_F(SerializerTest, HeaderOnlyThenFullLoadFromAFile) {
  Item* root = makeRing(8);
  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(root, file("head.tvb").c_str()));
  }
  {
    Serializer loader;
    ObjectDatabase* header = loader.deserializeHeaderOnly(file("head.tvb").c_str());
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->getDatabaseName(), "head");
    EXPECT_STREQ(header->getMetaInfo(ObjectDatabase::kMETA_ROOTCLASS), "sertest::Item");
    Item* loaded = Item::dynamicCast(loader.deserialize(file("head.tvb").c_str()));
    ASSERT_NE(loaded, nullptr);
    expectSameRing(root, loaded, 8);
    releaseRing(loaded);
  }
  {
    // A pending header-only load is released by the destructor.
    Serializer loader;
    ASSERT_NE(loader.deserializeHeaderOnly(file("head.tvb").c_str()), nullptr);
  }
  {
    torvane::FileStream stream;
    ASSERT_TRUE(stream.open(file("head.tvb").c_str(), torvane::Stream::kREAD));
    Serializer loader;
    ASSERT_NE(loader.deserializeHeaderOnly("any.tvb", &stream), nullptr);
    Item* loaded = Item::dynamicCast(loader.deserialize("any.tvb", &stream));
    ASSERT_NE(loaded, nullptr);
    releaseRing(loaded);
  }
  releaseRing(root);
}

// ---- failures ------------------------------------------------------------------------------------

// Missing, empty, directory and damaged files: null, no database, nothing leaked; a later save
// through the same serializer starts a new database.
TEST_F(SerializerTest, LoadFailuresLeaveNoDatabase) {
  Item* root = makeRing(10);
  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(root, file("good.tvz").c_str()));
    ASSERT_TRUE(saver.serialize(nullptr, file("good.tvo").c_str()));
  }
  writeFile(file("empty.tvo"), "");
  writeFile(file("text.tvo"), "just some text, not a stream");
  const std::string good = readFile(file("good.tvo"));
  writeFile(file("cut.tvo"), good.substr(0, good.size() / 2));
  const std::string packed = readFile(file("good.tvz"));
  writeFile(file("cut.tvz"), packed.substr(0, packed.size() - 7));
  fs::create_directory(file("dir.tvo"));
  Serializer loader;
  for (const char* name : {"missing.tvo", "empty.tvo", "text.tvo", "cut.tvo", "cut.tvz", "dir.tvo"}) {
    EXPECT_EQ(loader.deserialize(file(name).c_str()), nullptr) << name;
    EXPECT_EQ(loader.getDatabase(), nullptr) << name;
  }
  for (const char* name : {"missing.tvo", "empty.tvo", "text.tvo", "dir.tvo"}) {
    EXPECT_EQ(loader.deserializeHeaderOnly(file(name).c_str()), nullptr) << name;
    EXPECT_EQ(loader.getDatabase(), nullptr) << name;
  }
  ASSERT_TRUE(loader.serialize(root, file("again.tvo").c_str()));
  EXPECT_STREQ(loader.getDatabase()->getDatabaseName(), "again");
  releaseRing(root);
}

// ---- the safe save -------------------------------------------------------------------------------

// A save that fails leaves the file that was there untouched and no temporary file behind; a
// successful one keeps the file's permissions; a symbolic link keeps pointing at its file, which
// gets the new content.
TEST_F(SerializerTest, SavingNeverLosesTheOldFile) {
  Item* small = makeRing(3);
  const std::string target = file("scene.tvo");
  writeFile(target, "precious");
  ::chmod(target.c_str(), 0640);

  // Too many objects for a stream of the original form, which the program asks for: refused,
  // nothing written.
  std::vector<Item*> many;
  Item* big = Item::_create();
  childrenField()->setArraySize(big, 22767);
  for (int i = 0; i < 22767; ++i) {
    Item* p = Item::_create();
    childrenField()->setObjectByIndex(big, i, p);
    p->unlink();
  }
  {
    Serializer saver;
    torvane::ChunkProcessorBinary::setWideFormAllowed(false);
    EXPECT_FALSE(saver.serialize(big, target.c_str()));
    torvane::ChunkProcessorBinary::setWideFormAllowed(true);
  }
  big->unlink();
  EXPECT_EQ(readFile(target), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 1);

  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(small, target.c_str()));
  }
  EXPECT_EQ(readFile(target).compare(0, 4, "TRVX"), 0);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 1);

  const std::string link = file("link.tvb");
  fs::create_symlink(target, link);
  {
    Serializer saver;
    ASSERT_TRUE(saver.serialize(small, link.c_str()));
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target).compare(0, 4, "XVRT"), 0);
  releaseRing(small);
}

// A disk that fills up while a regular file is saved (a file size limit stands in for it): the
// save fails, the old file keeps its content and no temporary file stays, in every format.
TEST_F(SerializerTest, AFailedWriteKeepsTheOldFile) {
  Item* root = makeRing(2000);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  for (const char* name : {"full.tvo", "full.tvz"}) {
    writeFile(file(name), "precious");
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = true;
    {
      Serializer saver;
      saved = saver.serialize(root, file(name).c_str());
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(saved) << name;
    EXPECT_EQ(readFile(file(name)), "precious") << name;
  }
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 2);
  releaseRing(root);
}

// A full device reports failure, never success; a target that is a directory is refused.
TEST_F(SerializerTest, SavingToAFullDeviceFails) {
  Item* root = makeRing(4);
  Serializer saver;
  if (fs::exists("/dev/full")) {
    // Links named .tvo and .tvz lead to the device: no regular file, so it is written in place,
    // and the error of the full disk surfaces when the bytes are flushed.
    const std::string link = file("full.tvo");
    fs::create_symlink("/dev/full", link);
    EXPECT_FALSE(saver.serialize(root, link.c_str()));
    const std::string packed = file("full.tvz");
    fs::create_symlink("/dev/full", packed);
    EXPECT_FALSE(saver.serialize(root, packed.c_str()));
  }
  fs::create_directory(file("dir.tvo"));
  EXPECT_FALSE(saver.serialize(root, file("dir.tvo").c_str()));
  EXPECT_TRUE(fs::is_directory(file("dir.tvo")));
  releaseRing(root);
}

}  // namespace
