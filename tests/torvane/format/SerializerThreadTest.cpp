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

#include "torvane/FieldKindsTestSupport.h"
#include "torvane/FormatTestSupport.h"
#include "torvane/GraphTestSupport.h"
#include "torvane/SystemTestSupport.h"

namespace threadtest {

class Part : public torvane::Object {
  TORVANE_CLASS(Part)
  TORVANE_TEST_EVERY_KIND_MEMBERS(Part)
};
TORVANE_IMPLEMENT_CLASS(Part, torvane::Object, "threadtest::Part", torvane::Libtorvane)
TORVANE_FIELDS(Part) { TORVANE_TEST_EVERY_KIND_FIELDS; }
// No register object: the fixture registers the class after the start-up.

}  // namespace threadtest

namespace {

using threadtest::Part;
using torvane::Serializer;

const int kThreads = 2;
const int kIterations = 100;
const int kParts = 12;

// A chain of kParts parts with every kind of value (part k filled for seed + k): counted links
// along `_pNext`, each part's peer (weak) the head, its kids (counted) the parts after it, so
// that loading binds backward and forward links. The caller holds the head's one link.
Part* makeChain(int seed) {
  Part* pHead = nullptr;
  Part* pLast = nullptr;
  for (int i = 0; i < kParts; ++i) {
    Part* pPart = Part::_create();
    torvane_test::fillEveryKind(pPart, seed + i);
    if (pHead == nullptr) {
      pHead = pPart;
    } else {
      pLast->_pNext = pPart;  // the chain's link is the one _create gave
    }
    pPart->_pPeer = pHead;
    pLast = pPart;
  }
  for (Part* p = pHead; p != nullptr; p = p->_pNext) {
    for (Part* q = p->_pNext; q != nullptr; q = q->_pNext) {
      q->link();
      p->_kids.append(q);
    }
  }
  return pHead;
}

// Saves `pRoot` through one serializer, into a memory buffer (`bMemory`; the extension of `name`
// picks the format) or into the file `name`, and loads it back through another; the loaded graph
// must equal the saved one.
::testing::AssertionResult roundTrip(Part* pRoot, const std::string& name, bool bMemory) {
  torvane::MemoryStream out;
  out.initializeWriteBuffer(0);
  Serializer saver;
  if (!saver.serialize(pRoot, name.c_str(), nullptr, bMemory ? &out : nullptr)) {
    return ::testing::AssertionFailure() << "not saved";
  }
  Serializer loader;
  torvane::Object* pLoaded =
      bMemory ? loader.deserializeFromMemory(out.getWriteBuffer(), out.getWriteSize())
              : loader.deserialize(name.c_str());
  if (pLoaded == nullptr) return ::testing::AssertionFailure() << "not loaded";
  pLoaded->unlink();  // the loader's database keeps the graph
  return torvane_test::sameGraphs(*saver.getDatabase(), *loader.getDatabase());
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
      Part* pRoot = makeChain(i % 5 + t);
      const struct {
        std::string name;
        bool bMemory;
      } cases[] = {
          {"thread.tvl", true},  // binary, little-endian
          {"thread.tvb", true},  // binary, big-endian
          {"thread.tvx", true},  // XML
          {lzw, false},          // binary in an LZW-compressed file
          {lzss, false},         // binary in an LZSS-compressed file of the thread's own handler
      };
      for (const auto& c : cases) {
        const ::testing::AssertionResult same = roundTrip(pRoot, c.name, c.bMemory);
        if (!same && failures[t]++ == 0) {
          firstFailure[t] = c.name + " in iteration " + std::to_string(i) + ": " + same.message();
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
