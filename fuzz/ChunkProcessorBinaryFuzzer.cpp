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

#include "ObjectReaderFuzzSupport.h"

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

using fuzzgraph::Derived;
using fuzzgraph::Item;
using torvane::ChunkProcessorBinary;
using torvane::ObjectDatabase;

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

// Passes 0 to 2 of an input: size unknown; size known; size known and the CRC checked.
ObjectDatabase* readPass(const uint8_t* data, size_t size, int pass) {
  return read(data, size, pass > 0, pass == 2);
}

// What the writer wrote: size unknown, CRC checked.
ObjectDatabase* readWritten(const uint8_t* data, size_t size) { return read(data, size, false, true); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kesh_fuzz::startObjectTarget<Derived>();
  kesh_fuzz::warmUp<Item, Derived, ChunkProcessorBinary>(
      [](const uint8_t* data, size_t size) { return read(data, size, true, true); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kesh_fuzz::kLimit) return 0;
  // The database read is written again in both byte orders, chosen by the input's size.
  kesh_fuzz::runObjectInput<Item, Derived, ChunkProcessorBinary>(
      data, size, readPass, readWritten, [size](ChunkProcessorBinary& writer) {
        writer.setEndian(size % 2 == 0 ? ChunkProcessorBinary::kENDIAN_LITTLE
                                       : ChunkProcessorBinary::kENDIAN_BIG);
      });
  return 0;
}
