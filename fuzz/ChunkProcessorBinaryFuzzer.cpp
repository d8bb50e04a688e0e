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
  KESH_FUZZ_ITEM_MEMBERS(short, _s16)
};
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "fuzzgraph::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) { KESH_FUZZ_ITEM_FIELDS(_s16); }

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
