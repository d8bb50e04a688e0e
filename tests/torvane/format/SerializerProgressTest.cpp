// SerializerProgressTest.cpp - the serializer's progress callback: how often it is called, what it
// is told, and what a cancel leaves behind, for saves and loads in the binary, packed binary and
// XML formats.
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "torvane/SystemTestSupport.h"

namespace progtest {

// A root holding every other node through one counted link array: a flat graph of any size
// that is released without a deep walk.
class Node : public torvane::Object {
  TORVANE_CLASS(Node)
 public:
  int _nValue = 0;
  torvane::Extensible<Node*, 4> _children;
};
TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "progtest::Node", torvane::Libtorvane)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_nValue);
  TORVANE_LINK_ARRAY(_children);
}

}  // namespace progtest

namespace {

namespace fs = std::filesystem;
using progtest::Node;
using torvane::Serializer;

const torvane::ObjectArrayFieldAbstract* childrenField() {
  return static_cast<const torvane::ObjectArrayFieldAbstract*>(Node::getFieldByName("_children"));
}

// A root and n - 1 children: n objects in all.
Node* makeGraph(int n) {
  Node* root = Node::_create();
  childrenField()->setArraySize(root, n - 1);
  for (int i = 1; i < n; ++i) {
    Node* p = Node::_create();
    p->_nValue = i;
    childrenField()->setObjectByIndex(root, i - 1, p);
    p->unlink();
  }
  return root;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the callback was told; it answers false at the call `cancelAt` (0: the first; -1: never).
struct Recorder {
  struct Call {
    unsigned long long done;
    unsigned long long total;
    bool bSaving;
  };
  std::vector<Call> calls;
  int cancelAt = -1;
  bool cancelAtEnd = false;  // answers false at the call with done == total instead

  static bool report(void* pContext, unsigned long long done, unsigned long long total,
                     bool bSaving) {
    Recorder& r = *static_cast<Recorder*>(pContext);
    r.calls.push_back({done, total, bSaving});
    if (r.cancelAtEnd) return done != total;
    return static_cast<int>(r.calls.size()) - 1 != r.cancelAt;
  }
};

// The diagnoses of the test, in order.
std::vector<std::pair<kesh::ErrorLevel, std::string>>& diagnoses() {
  static std::vector<std::pair<kesh::ErrorLevel, std::string>> recorded;
  return recorded;
}
void recordDiagnosis(kesh::ErrorLevel level, const char* message) {
  diagnoses().emplace_back(level, message != nullptr ? message : "");
}

class SerializerProgressTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    torvane::System::initializeSystem();
    Node::registerClass();
    diagnoses().clear();
    kesh::Platform::setDiagnosisHandler(recordDiagnosis);  // the fixture restores the old one
  }
};

const char* const kFormats[] = {"graph.tvo", "graph.tvz", "graph.tvx"};

// Every save and load, whatever its size: first told 0, then rising, last told the total, all
// with the same total and direction, never more than 100 calls plus the final one (a graph of
// 1,000 objects is not told per object); a small one is told each object.
TEST_F(SerializerProgressTest, CallsAreBoundedRisingAndEndAtTheTotal) {
  for (const int n : {5, 1000}) {
    Node* root = makeGraph(n);
    for (const char* name : kFormats) {
      SCOPED_TRACE(std::string(name) + " of " + std::to_string(n));
      const std::string path = file(name);
      for (const bool bSaving : {true, false}) {
        Recorder recorder;
        Serializer serializer;
        serializer.setProgressCallback(&Recorder::report, &recorder);
        if (bSaving) {
          ASSERT_TRUE(serializer.serialize(root, path.c_str()));
        } else {
          Node* loaded = Node::dynamicCast(serializer.deserialize(path.c_str()));
          ASSERT_NE(loaded, nullptr);
          EXPECT_EQ(loaded->_children.getSize(), static_cast<unsigned int>(n - 1));
          loaded->unlink();
        }
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.front().done, 0u);
        EXPECT_EQ(recorder.calls.back().done, static_cast<unsigned long long>(n));
        for (size_t k = 0; k < recorder.calls.size(); ++k) {
          EXPECT_EQ(recorder.calls[k].total, static_cast<unsigned long long>(n)) << k;
          EXPECT_EQ(recorder.calls[k].bSaving, bSaving) << k;
          if (k > 0) {
            EXPECT_GT(recorder.calls[k].done, recorder.calls[k - 1].done) << k;
          }
        }
        if (n == 5) {
          EXPECT_EQ(recorder.calls.size(), 6u);
        } else {
          EXPECT_LE(recorder.calls.size(), 101u);
          EXPECT_GE(recorder.calls.size(), 50u);
        }
      }
    }
    root->unlink();
  }
  EXPECT_TRUE(diagnoses().empty());
}

// A save cancelled at its first call or at its final one writes nothing: a file being replaced
// keeps its bytes, a new one is not made, no temporary file stays, and the cancel is reported
// once, at warning level. The next save of the same serializer without a callback succeeds.
TEST_F(SerializerProgressTest, ACancelledSaveWritesNothing) {
  Node* root = makeGraph(300);
  for (const char* name : kFormats) {
    for (const bool bAtEnd : {false, true}) {
      SCOPED_TRACE(std::string(name) + (bAtEnd ? " at the end" : " at the first call"));
      fs::remove_all(directory());
      fs::create_directories(directory());
      const std::string existing = file(name);
      const std::string precious("precious bytes\n\x01\x02", 17);
      std::ofstream(existing, std::ios::binary) << precious;
      const std::string fresh = file((std::string("new-") + name).c_str());
      for (const std::string& path : {existing, fresh}) {
        Recorder recorder;
        recorder.cancelAt = bAtEnd ? -1 : 0;
        recorder.cancelAtEnd = bAtEnd;
        Serializer saver;
        saver.setProgressCallback(&Recorder::report, &recorder);
        diagnoses().clear();
        EXPECT_FALSE(saver.serialize(root, path.c_str()));
        EXPECT_EQ(recorder.calls.size(), bAtEnd ? 101u : 1u);
        ASSERT_EQ(diagnoses().size(), 1u);
        EXPECT_EQ(diagnoses()[0].first, kesh::kWARNING);
        EXPECT_NE(diagnoses()[0].second.find("cancelled"), std::string::npos);
      }
      EXPECT_EQ(readFile(existing), precious);
      EXPECT_FALSE(fs::exists(fresh));
      EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 1);
    }
    Serializer saver;
    Recorder recorder;
    recorder.cancelAt = 0;
    saver.setProgressCallback(&Recorder::report, &recorder);
    ASSERT_FALSE(saver.serialize(root, file(name).c_str()));
    saver.setProgressCallback(nullptr, nullptr);
    EXPECT_TRUE(saver.serialize(root, file(name).c_str()));
  }
  root->unlink();
}

// A load cancelled on the way or at its final call returns null, keeps no database and no
// object (every block the load took is given back), is reported once at warning level, and the
// serializer loads the same file at the next call.
TEST_F(SerializerProgressTest, ACancelledLoadKeepsNothing) {
  Node* root = makeGraph(1000);
  for (const char* name : kFormats) {
    const std::string path = file(name);
    {
      Serializer saver;
      ASSERT_TRUE(saver.serialize(root, path.c_str()));
    }
    for (const bool bAtEnd : {false, true}) {
      SCOPED_TRACE(std::string(name) + (bAtEnd ? " at the end" : " on the way"));
      Serializer loader;
      loader.setDatabase(nullptr);
      Recorder recorder;
      recorder.cancelAt = bAtEnd ? -1 : 50;
      recorder.cancelAtEnd = bAtEnd;
      loader.setProgressCallback(&Recorder::report, &recorder);
      diagnoses().clear();
      const unsigned int blocks = kesh::Platform::getAllocCount();
      EXPECT_EQ(loader.deserialize(path.c_str()), nullptr);
      EXPECT_EQ(loader.getDatabase(), nullptr);
      EXPECT_EQ(kesh::Platform::getAllocCount(), blocks) << "blocks left by the cancelled load";
      EXPECT_EQ(recorder.calls.size(), bAtEnd ? 101u : 51u);
      ASSERT_EQ(diagnoses().size(), 1u);
      EXPECT_EQ(diagnoses()[0].first, kesh::kWARNING);
      EXPECT_NE(diagnoses()[0].second.find("cancelled"), std::string::npos);

      recorder.cancelAt = -1;
      recorder.cancelAtEnd = false;
      Node* loaded = Node::dynamicCast(loader.deserialize(path.c_str()));
      ASSERT_NE(loaded, nullptr);
      ASSERT_EQ(loaded->_children.getSize(), 999u);
      EXPECT_EQ(loaded->_children[998]->_nValue, 999);
      loaded->unlink();
    }
  }
  root->unlink();
}

}  // namespace
