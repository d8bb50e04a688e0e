// SerializerThreadTest.cpp - serializers on two threads at once.
//
// Each thread saves and loads graphs of its own through serializers of its own, in the binary and
// XML formats through memory buffers and in a compressed file, while the threads share what the
// library shares between them: the handler registry (each thread also registers a handler of its
// own while the other one looks handlers up), the XML library's start and end, the class
// registry, the tracker and the platform's global lock. Run under ThreadSanitizer in CI, where
// an access to shared state outside the lock is reported as a data race.
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/SerializeHandlerBinaryLZSS.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "torvane/SystemTestSupport.h"

namespace threadtest {

// A chain through counted links; each part refers back to the head (weak) and to the parts after
// it (weak array), so that loading binds backward and forward links.
class Part : public torvane::Object {
  TORVANE_CLASS(Part)
 public:
  int _nValue = 0;
  torvane::String _name;
  torvane::Extensible<float, 4> _weights;
  Part* _pNext = nullptr;
  Part* _pHead = nullptr;
  torvane::Extensible<Part*, 4> _later;
};
TORVANE_IMPLEMENT_CLASS(Part, torvane::Object, "threadtest::Part", torvane::Libtorvane)
TORVANE_FIELDS(Part) {
  TORVANE_PRIMITIVE(_nValue);
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE_ARRAY(_weights);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pHead);
  TORVANE_WEAK_LINK_ARRAY(_later);
}
// No register object: the fixture registers the class after the start-up.

}  // namespace threadtest

namespace {

using threadtest::Part;
using torvane::Serializer;

const int kThreads = 2;
const int kIterations = 100;
const int kParts = 12;

// A chain of kParts parts whose values start at `base`; the caller holds the head's one link.
Part* makeChain(int base) {
  Part* pHead = nullptr;
  Part* pLast = nullptr;
  for (int i = 0; i < kParts; ++i) {
    Part* pPart = Part::_create();
    pPart->_nValue = base + i;
    pPart->_name.set(("part " + std::to_string(base + i)).c_str());
    pPart->_weights.append(0.5f * static_cast<float>(i));
    pPart->_weights.append(-2.0f);
    if (pHead == nullptr) {
      pHead = pPart;
    } else {
      pLast->_pNext = pPart;  // the chain's link is the one _create gave
    }
    pPart->_pHead = pHead;
    pLast = pPart;
  }
  for (Part* p = pHead; p != nullptr; p = p->_pNext) {
    for (Part* q = p->_pNext; q != nullptr; q = q->_pNext) p->_later.append(q);
  }
  return pHead;
}

bool sameChain(const Part* a, const Part* b) {
  const Part* pHeadB = b;
  for (; a != nullptr && b != nullptr; a = a->_pNext, b = b->_pNext) {
    if (a->_nValue != b->_nValue || std::strcmp(a->_name.get(), b->_name.get()) != 0 ||
        a->_weights.getSize() != b->_weights.getSize() || b->_pHead != pHeadB ||
        a->_later.getSize() != b->_later.getSize()) {
      return false;
    }
    for (unsigned int i = 0; i < a->_weights.getSize(); ++i) {
      if (a->_weights[i] != b->_weights[i]) return false;
    }
    const Part* pLater = b->_pNext;
    for (unsigned int i = 0; i < b->_later.getSize(); ++i, pLater = pLater->_pNext) {
      if (b->_later[i] != pLater) return false;
    }
  }
  return a == nullptr && b == nullptr;
}

// Saves `pRoot` under `name` into a memory buffer through one serializer and loads it back
// through another; true when the loaded graph equals the saved one.
bool roundTripInMemory(Part* pRoot, const char* name) {
  torvane::MemoryStream out;
  out.initializeWriteBuffer(0);
  {
    Serializer saver;
    if (!saver.serialize(pRoot, name, nullptr, &out)) return false;
  }
  Serializer loader;
  Part* pLoaded = Part::dynamicCast(loader.deserializeFromMemory(out.getWriteBuffer(), out.getWriteSize()));
  const bool bSame = pLoaded != nullptr && sameChain(pRoot, pLoaded);
  if (pLoaded != nullptr) pLoaded->unlink();
  return bSame;
}

// The same through a file, which the serializer opens and closes itself.
bool roundTripInFile(Part* pRoot, const std::string& path) {
  {
    Serializer saver;
    if (!saver.serialize(pRoot, path.c_str())) return false;
  }
  Serializer loader;
  Part* pLoaded = Part::dynamicCast(loader.deserialize(path.c_str()));
  const bool bSame = pLoaded != nullptr && sameChain(pRoot, pLoaded);
  if (pLoaded != nullptr) pLoaded->unlink();
  return bSame;
}

class SerializerThreadTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    torvane::System::initializeSystem();
    Part::registerClass();
  }
};

// Two threads, each with its own serializers, save and load 100 times in the binary formats of
// both byte orders and in XML (memory buffers), and in an LZW-compressed file and an
// LZSS-compressed file whose handler the thread registered itself. Every graph comes back equal
// and nothing is left behind (the fixture compares the tracker's block count).
TEST_F(SerializerThreadTest, TwoThreadsSaveAndLoadTheirOwnGraphs) {
  int failures[kThreads] = {};
  std::string firstFailure[kThreads];
  const std::string base = directory().string();
  auto work = [&](int t) {
    // The registry is shared: this append runs while the other thread looks handlers up.
    const std::string extension = "ts" + std::to_string(t);
    if (!Serializer::registerHandler(new torvane::SerializeHandlerBinaryLZSS, extension.c_str())) {
      ++failures[t];
      firstFailure[t] = "registerHandler";
      return;
    }
    const std::string lzw = base + "/thread" + std::to_string(t) + ".tvz";
    const std::string lzss = base + "/thread" + std::to_string(t) + "." + extension;
    for (int i = 0; i < kIterations; ++i) {
      Part* pRoot = makeChain(100000 * t + 100 * i);
      const struct {
        const char* what;
        bool bSame;
      } results[] = {
          {"tvl in memory", roundTripInMemory(pRoot, "thread.tvl")},
          {"tvb in memory", roundTripInMemory(pRoot, "thread.tvb")},
          {"tvx in memory", roundTripInMemory(pRoot, "thread.tvx")},
          {"tvz file", roundTripInFile(pRoot, lzw)},
          {"own LZSS handler's file", roundTripInFile(pRoot, lzss)},
      };
      for (const auto& result : results) {
        if (result.bSame) continue;
        if (failures[t]++ == 0) {
          firstFailure[t] = std::string(result.what) + " in iteration " + std::to_string(i);
        }
      }
      pRoot->unlink();
    }
  };
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) threads[t] = std::thread(work, t);
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t << ", first: " << firstFailure[t];
  }
  // Both threads' handlers are in the registry, which owns them at shut-down.
  int nOwn = 0;
  for (int i = 0; i < Serializer::getNumHandler(); ++i) {
    const char* extension = Serializer::getHandlerExtension(i);
    if (std::strncmp(extension, "ts", 2) == 0 && Serializer::getHandler(i) != nullptr) ++nOwn;
  }
  EXPECT_EQ(nOwn, kThreads);
}

}  // namespace
