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
  KESH_FUZZ_ITEM_MEMBERS(unsigned short, _u16)
};
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "xmlfuzz::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) { KESH_FUZZ_ITEM_FIELDS(_u16); }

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
