// ChunkProcessorXMLFuzzer.cpp - the XML object-document reader over any bytes.
//
// The input is read as a document three ways: from a source of unknown size, with its size
// known, and as a header-only read continued by a full one. A read either fails or yields a
// database; a database is written again as XML and that document must read back with as many
// objects. Afterwards the links of every object read are cleared (a document may describe cycles
// of counted links) and the database released; in tracking builds the tracker's block count must
// be back where it was, and no initialisation of the XML library may be left in force.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include "FuzzSupport.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>

namespace xmlfuzz {

// Every field kind; the seed corpus holds documents of these classes.
class Item : public torvane::Object {
  TORVANE_CLASS(Item)
 public:
  signed char _s8 = 0;
  unsigned short _u16 = 0;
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
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "xmlfuzz::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) {
  TORVANE_PRIMITIVE(_s8);
  TORVANE_PRIMITIVE(_u16);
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
TORVANE_IMPLEMENT_CLASS(Derived, Item, "xmlfuzz::Derived", torvane::Libtorvane)
TORVANE_FIELDS(Derived) { TORVANE_LINK(_pOther); }

}  // namespace xmlfuzz

namespace {

using torvane::ChunkProcessorXML;
using torvane::ObjectDatabase;

void setUp() {
  // One start of the XML library for the whole run: the library counts its starts, so the
  // processors' own starts and ends become cheap and the run measures the reader.
  xercesc::XMLPlatformUtils::Initialize();
  kesh_fuzz::silenceDiagnoses();
  kesh::Platform::setDebugLevel(0);
  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();
  xmlfuzz::Derived::registerClass();
}

// Clears every link of the objects read, then releases the database.
void release(ObjectDatabase* pDb) {
  const auto* pNext =
      static_cast<const torvane::ObjectFieldAbstract*>(xmlfuzz::Item::getFieldByName("_pNext"));
  const auto* pKids = static_cast<const torvane::ObjectArrayFieldAbstract*>(
      xmlfuzz::Item::getFieldByName("_kids"));
  const auto* pOther = static_cast<const torvane::ObjectFieldAbstract*>(
      xmlfuzz::Derived::getFieldByName("_pOther"));
  for (int i = 0; i < pDb->getNumObjects(); ++i) {
    torvane::Object* p = pDb->getObject(i);
    if (xmlfuzz::Item::dynamicCast(p) != nullptr) {
      pNext->setObject(p, nullptr);
      pKids->setArraySize(p, 0);
    }
    if (xmlfuzz::Derived::dynamicCast(p) != nullptr) pOther->setObject(p, nullptr);
  }
  delete pDb;
}

// pass 0: unknown size; 1: size known; 2: header-only read, then the full read.
ObjectDatabase* read(const uint8_t* data, size_t size, int pass) {
  torvane::MemoryStream stream;
  stream.initializeReadBuffer(data, static_cast<unsigned int>(size));
  ChunkProcessorXML processor;
  if (pass == 1) processor.hintStreamSize(static_cast<unsigned int>(size));
  if (pass == 2) {
    ObjectDatabase* pHeader = processor.parseHeaderOnly(&stream);
    if (pHeader == nullptr) {
      processor.parse(&stream);
      return nullptr;
    }
  }
  return processor.parse(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool bReady = (setUp(), true);
  (void)bReady;
  if (size > kesh_fuzz::kLimit) return 0;
  const unsigned int blocks = kesh::Platform::getAllocCount();
  for (int pass = 0; pass < 3; ++pass) {
    ObjectDatabase* pDb = read(data, size, pass);
    if (pDb == nullptr) continue;
    torvane::MemoryStream out;
    out.initializeWriteBuffer(0);
    ChunkProcessorXML writer;
    if (writer.write(&out, pDb)) {
      ObjectDatabase* pAgain = read(out.getWriteBuffer(), out.getWriteSize(), 1);
      if (pAgain == nullptr || pAgain->getNumObjects() != pDb->getNumObjects()) abort();
      release(pAgain);
    }
    release(pDb);
  }
  if (kesh::Platform::getAllocCount() != blocks) abort();
  if (ChunkProcessorXML::getXMLLibraryUsers() != 0) abort();
  return 0;
}
