// ChunkProcessorXMLFuzzer.cpp - the XML object-document reader over any bytes.
//
// The input is read as a document three ways: from a source of unknown size, with its size
// known, and as a header-only read continued by a full one. A read either fails or yields a
// database; a database is written again as XML and that document must read back with as many
// objects. Afterwards the links of every object read are cleared (a document may describe cycles
// of counted links) and the database released; the tracker (started with tracking on) must hold
// as many blocks afterwards as before, and no initialisation of the XML library may be left in
// force.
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

#include "ObjectReaderFuzzSupport.h"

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
using xmlfuzz::Derived;
using xmlfuzz::Item;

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

// What the writer wrote, with its size known.
ObjectDatabase* readWritten(const uint8_t* data, size_t size) { return read(data, size, 1); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kesh_fuzz::startObjectTarget<Derived>();
  // One start of the XML library for the whole run: the library counts its starts, so the
  // processors' own starts and ends become cheap and the run measures the reader.
  xercesc::XMLPlatformUtils::Initialize();
  kesh_fuzz::warmUp<Item, Derived, ChunkProcessorXML>(readWritten);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kesh_fuzz::kLimit) return 0;
  kesh_fuzz::runObjectInput<Item, Derived, ChunkProcessorXML>(
      data, size, read, readWritten, [](ChunkProcessorXML&) {});
  if (ChunkProcessorXML::getXMLLibraryUsers() != 0) abort();
  return 0;
}
