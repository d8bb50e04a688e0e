// ChunkProcessorBinaryFuzzer.cpp - the binary object-stream reader over any bytes.
//
// The input is read as a stream (first from a source of unknown size, then with its size known,
// once with the CRC check on); a read either fails or yields a database. A database is written
// again and that stream must read back with as many objects. Afterwards the links of every object
// read are cleared (the stream may describe cycles of counted links) and the database released;
// the tracker (started with tracking on) must hold as many blocks afterwards as before.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include "FuzzSupport.h"

#include <cstdlib>

namespace fuzzgraph {

// Every field kind; the seed corpus holds streams of this class.
class Item : public torvane::Object {
  TORVANE_CLASS(Item)
 public:
  signed char _s8 = 0;
  short _s16 = 0;
  int _s32 = 0;
  long _sl = 0;
  float _f = 0;
  bool _b = false;
  torvane::String _text;
  torvane::Image _image;
  torvane::Extensible<unsigned short, 4> _shorts;
  torvane::Extensible<torvane::String, 2> _names;
  Item* _pNext = nullptr;
  Item* _pPeer = nullptr;
  torvane::Extensible<Item*, 2> _kids;
};
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "fuzzgraph::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) {
  TORVANE_PRIMITIVE(_s8);
  TORVANE_PRIMITIVE(_s16);
  TORVANE_PRIMITIVE(_s32);
  TORVANE_PRIMITIVE(_sl);
  TORVANE_PRIMITIVE(_f);
  TORVANE_PRIMITIVE(_b);
  TORVANE_PRIMITIVE(_text);
  TORVANE_PRIMITIVE(_image);
  TORVANE_PRIMITIVE_ARRAY(_shorts);
  TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_names);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pPeer);
  TORVANE_LINK_ARRAY(_kids);
}

class Derived : public Item {
  TORVANE_CLASS(Derived)
 public:
  Item* _pOther = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Derived, Item, "fuzzgraph::Derived", torvane::Libtorvane)
TORVANE_FIELDS(Derived) { TORVANE_LINK(_pOther); }

}  // namespace fuzzgraph

namespace {

using torvane::ChunkProcessorBinary;
using torvane::ObjectDatabase;


// Clears every link of the objects read, then releases the database.
void release(ObjectDatabase* pDb) {
  const auto* pNext =
      static_cast<const torvane::ObjectFieldAbstract*>(fuzzgraph::Item::getFieldByName("_pNext"));
  const auto* pKids = static_cast<const torvane::ObjectArrayFieldAbstract*>(
      fuzzgraph::Item::getFieldByName("_kids"));
  const auto* pOther = static_cast<const torvane::ObjectFieldAbstract*>(
      fuzzgraph::Derived::getFieldByName("_pOther"));
  for (int i = 0; i < pDb->getNumObjects(); ++i) {
    torvane::Object* p = pDb->getObject(i);
    if (fuzzgraph::Item::dynamicCast(p) != nullptr) {
      pNext->setObject(p, nullptr);
      pKids->setArraySize(p, 0);
    }
    if (fuzzgraph::Derived::dynamicCast(p) != nullptr) pOther->setObject(p, nullptr);
  }
  delete pDb;
}

ObjectDatabase* read(const uint8_t* data, size_t size, bool sized, bool crc) {
  torvane::MemoryStream stream;
  stream.initializeReadBuffer(data, static_cast<unsigned int>(size));
  ChunkProcessorBinary processor;
  if (sized) processor.hintStreamSize(static_cast<unsigned int>(size));
  ChunkProcessorBinary::setCRCTestState(crc);
  ObjectDatabase* pDb = processor.parse(&stream);
  ChunkProcessorBinary::setCRCTestState(false);
  return pDb;
}

// Writes one object of each class and reads it back, so that whatever the classes build on first
// use and keep exists before the first input's blocks are counted.
void warmUp() {
  fuzzgraph::Derived* p = fuzzgraph::Derived::_create();
  p->_pNext = fuzzgraph::Item::_create();  // its one link is p's
  auto* pDb = new ObjectDatabase;
  pDb->addObjectRecursive(p);
  p->unlink();
  torvane::MemoryStream out;
  out.initializeWriteBuffer(0);
  ChunkProcessorBinary writer;
  if (writer.write(&out, pDb)) {
    ObjectDatabase* pAgain = read(out.getWriteBuffer(), out.getWriteSize(), true, true);
    if (pAgain != nullptr) release(pAgain);
  }
  release(pDb);
}

void setUp() {
  kesh_fuzz::startTracking();
  kesh_fuzz::silenceDiagnoses();
  kesh::Platform::setDebugLevel(0);
  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();
  fuzzgraph::Derived::registerClass();
  warmUp();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kesh_fuzz::kLimit) return 0;
  kesh_fuzz::BlockCountCheck blocks;
  for (int pass = 0; pass < 3; ++pass) {
    ObjectDatabase* pDb = read(data, size, pass > 0, pass == 2);
    if (pDb == nullptr) continue;
    torvane::MemoryStream out;
    out.initializeWriteBuffer(0);
    ChunkProcessorBinary writer;
    writer.setEndian(size % 2 == 0 ? ChunkProcessorBinary::kENDIAN_LITTLE
                                   : ChunkProcessorBinary::kENDIAN_BIG);
    if (writer.write(&out, pDb)) {
      ObjectDatabase* pAgain = read(out.getWriteBuffer(), out.getWriteSize(), false, true);
      if (pAgain == nullptr || pAgain->getNumObjects() != pDb->getNumObjects()) abort();
      release(pAgain);
    }
    release(pDb);
  }
  return 0;
}
