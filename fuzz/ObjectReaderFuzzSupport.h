// ObjectReaderFuzzSupport.h - what the object-reader fuzz targets (binary stream, XML document)
// share: the start-up with tracking on and a registry of the target's classes, a warm-up, and
// the run of one input with its leak check.
//
// Each target defines its classes Item (members and fields from KESH_FUZZ_ITEM_MEMBERS and
// KESH_FUZZ_ITEM_FIELDS, with the counted links `_pNext` and `_kids`) and Derived
// (an Item with the counted link `_pOther`): their names are in its seed corpus. A database read
// may hold cycles of counted links, so releasing it first clears those links of every object.
#pragma once

#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/SelfRegister.h>

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The members of Item in the body of class Item: a value of every primitive kind, a primitive
// array, an optional array of Strings, a counted link, a weak link and an array of counted links;
// then the standard-library and 64-bit members: an optional double, unsigned long long,
// std::string and std::vector<int>, and a std::vector of counted links.
// The 16-bit member is `Type16 name16`: each target's seed corpus names its own.
#define KESH_FUZZ_ITEM_MEMBERS(Type16, name16)         \
 public:                                               \
  signed char _s8 = 0;                                 \
  Type16 name16 = 0;                                   \
  int _s32 = 0;                                        \
  long _sl = 0;                                        \
  float _f = 0;                                        \
  bool _b = false;                                     \
  torvane::String _text;                               \
  torvane::Image _image;                               \
  torvane::Extensible<unsigned short, 4> _shorts;      \
  torvane::Extensible<torvane::String, 2> _names;      \
  Item* _pNext = nullptr;                              \
  Item* _pPeer = nullptr;                              \
  torvane::Extensible<Item*, 2> _kids;                 \
  double _d = 0;                                       \
  unsigned long long _u64 = 0;                         \
  std::string _std;                                    \
  std::vector<int> _ints;                              \
  std::vector<Item*> _vkids;

// The field descriptions of KESH_FUZZ_ITEM_MEMBERS, in the order of the members.
#define KESH_FUZZ_ITEM_FIELDS(name16)     \
  TORVANE_PRIMITIVE(_s8);                 \
  TORVANE_PRIMITIVE(name16);              \
  TORVANE_PRIMITIVE(_s32);                \
  TORVANE_PRIMITIVE(_sl);                 \
  TORVANE_PRIMITIVE(_f);                  \
  TORVANE_PRIMITIVE(_b);                  \
  TORVANE_PRIMITIVE(_text);               \
  TORVANE_PRIMITIVE(_image);              \
  TORVANE_PRIMITIVE_ARRAY(_shorts);       \
  TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_names); \
  TORVANE_LINK(_pNext);                   \
  TORVANE_WEAK_LINK(_pPeer);              \
  TORVANE_LINK_ARRAY(_kids);               \
  TORVANE_OPTIONAL_PRIMITIVE(_d);          \
  TORVANE_OPTIONAL_PRIMITIVE(_u64);        \
  TORVANE_OPTIONAL_PRIMITIVE(_std);        \
  TORVANE_OPTIONAL_PRIMITIVE_ARRAY(_ints); \
  TORVANE_LINK_ARRAY(_vkids)

namespace kesh_fuzz {

// Clears every counted link of the objects read, then releases the database.
template <class Item, class Derived>
void releaseRead(torvane::ObjectDatabase* pDb) {
  const auto* pNext = static_cast<const torvane::ObjectFieldAbstract*>(Item::getFieldByName("_pNext"));
  const auto* pKids =
      static_cast<const torvane::ObjectArrayFieldAbstract*>(Item::getFieldByName("_kids"));
  const auto* pVectorKids =
      static_cast<const torvane::ObjectArrayFieldAbstract*>(Item::getFieldByName("_vkids"));
  const auto* pOther =
      static_cast<const torvane::ObjectFieldAbstract*>(Derived::getFieldByName("_pOther"));
  for (int i = 0; i < pDb->getNumObjects(); ++i) {
    torvane::Object* p = pDb->getObject(i);
    if (Item::dynamicCast(p) != nullptr) {
      pNext->setObject(p, nullptr);
      pKids->setArraySize(p, 0);
      pVectorKids->setArraySize(p, 0);
    }
    if (Derived::dynamicCast(p) != nullptr) pOther->setObject(p, nullptr);
  }
  delete pDb;
}

// Starts the platform with the tracker on, quiet, with a registry of the object library's classes
// and Derived (with its super classes).
template <class Derived>
void startObjectTarget() {
  startTracking();
  silenceDiagnoses();
  kesh::Platform::setDebugLevel(0);
  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();
  Derived::registerClass();
}

// Writes a Derived linking an Item with a Writer and reads it back with `read(bytes, size)`, so
// that whatever the classes and processors build on first use and keep exists before the first
// input's blocks are counted.
template <class Item, class Derived, class Writer, class Read>
void warmUp(Read read) {
  Derived* p = Derived::_create();
  p->_pNext = Item::_create();  // its one link is p's
  auto* pDb = new torvane::ObjectDatabase;
  pDb->addObjectRecursive(p);
  p->unlink();
  torvane::MemoryStream out;
  out.initializeWriteBuffer(0);
  Writer writer;
  if (writer.write(&out, pDb)) {
    torvane::ObjectDatabase* pAgain = read(out.getWriteBuffer(), out.getWriteSize());
    if (pAgain != nullptr) releaseRead<Item, Derived>(pAgain);
  }
  releaseRead<Item, Derived>(pDb);
}

// One input: read three ways, `read(data, size, pass)` for pass 0, 1 and 2; a database read is
// written again with a Writer (given to `prepare(writer)` first), and what it wrote must read back
// with `readAgain(bytes, size)` with as many objects. Traps when the input leaves a tracked block
// behind (or releases one it did not allocate).
template <class Item, class Derived, class Writer, class Read, class ReadAgain, class Prepare>
void runObjectInput(const uint8_t* data, size_t size, Read read, ReadAgain readAgain,
                    Prepare prepare) {
  BlockCountCheck blocks;
  for (int pass = 0; pass < 3; ++pass) {
    torvane::ObjectDatabase* pDb = read(data, size, pass);
    if (pDb == nullptr) continue;
    torvane::MemoryStream out;
    out.initializeWriteBuffer(0);
    Writer writer;
    prepare(writer);
    if (writer.write(&out, pDb)) {
      torvane::ObjectDatabase* pAgain = readAgain(out.getWriteBuffer(), out.getWriteSize());
      if (pAgain == nullptr || pAgain->getNumObjects() != pDb->getNumObjects()) abort();
      releaseRead<Item, Derived>(pAgain);
    }
    releaseRead<Item, Derived>(pDb);
  }
}

}  // namespace kesh_fuzz
