// ObjectTest.cpp - link counting, destruction, system hooks, class queries and clones of Object.
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/SystemHookInterface.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/ObjectTestSupport.h"

using torvane::ClassObject;
using torvane::Object;
using torvane::ObjectSystem;
using torvane_test::RegistryTest;

namespace objecttest {

// Counts preDestroy calls and destructions of every Probe, and records userCopy.
class Probe : public Object {
  TORVANE_CLASS_STATICS(Probe)

 public:
  static int s_nPreDestroy;
  static int s_nDestroyed;

  void preDestroy() override { ++s_nPreDestroy; }
  void userCopy(const Object* source) override {
    _pCopiedFrom = source;
    _nPayload = static_cast<const Probe*>(source)->_nPayload;
  }

  const Object* _pCopiedFrom = nullptr;
  int _nPayload = 0;

 protected:
  Probe() { _cultivateLevel(this); }
  ~Probe() override {
    _uncultivateLevel(this);
    ++s_nDestroyed;
  }
};
int Probe::s_nPreDestroy = 0;
int Probe::s_nDestroyed = 0;

class SubProbe : public Probe {
  TORVANE_CLASS(SubProbe)
};

TORVANE_IMPLEMENT_CLASS(Probe, torvane::Object, "objecttest::Probe", torvane::Libtorvane)
TORVANE_NO_FIELDS(Probe)
TORVANE_IMPLEMENT_CLASS(SubProbe, Probe, "objecttest::SubProbe", torvane::Libtorvane)
TORVANE_NO_FIELDS(SubProbe)

// A node of a chain or tree of counted links; records the order of destruction.
class Chained : public Object {
  TORVANE_CLASS(Chained)

 public:
  static std::vector<int>* s_pOrder;
  void preDestroy() override { s_pOrder->push_back(_nValue); }

  int _nValue = 0;
  Chained* _pNext = nullptr;
  torvane::Extensible<Chained*, 2> _kids;
};
std::vector<int>* Chained::s_pOrder = nullptr;

TORVANE_IMPLEMENT_CLASS(Chained, torvane::Object, "objecttest::Chained", torvane::Libtorvane)
TORVANE_FIELDS(Chained) {
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_kids);
}

// Records every call as "<name> <op> <link count at the call>".
class RecordingHook : public torvane::SystemHookInterface {
 public:
  RecordingHook(const char* name, std::vector<std::string>* journal) : _name(name), _pJournal(journal) {}
  void hook(const Object* pObject, ObjectSystem::OpeType type) override {
    _pJournal->push_back(_name + " " + std::to_string(type) + " " + std::to_string(pObject->getLinkCount()));
  }

 private:
  std::string _name;
  std::vector<std::string>* _pJournal;
};

class ObjectTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    SubProbe::registerClass();
    Chained::registerClass();
    Probe::s_nPreDestroy = 0;
    Probe::s_nDestroyed = 0;
  }
};

// Each case: a run of links (+) and unlinks (-) after creation; the object must be destroyed
// exactly once, on the last unlink, with preDestroy called once just before.
TEST_F(ObjectTest, LinkCountingDestroysExactlyOnceOnTheLastUnlink) {
  const char* cases[] = {"-", "+--", "++---", "+-+--"};
  for (const char* run : cases) {
    SCOPED_TRACE(run);
    Probe::s_nPreDestroy = 0;
    Probe::s_nDestroyed = 0;
    Probe* p = Probe::_create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getLinkCount(), 1);
    int expected = 1;
    const size_t n = strlen(run);
    for (size_t i = 0; i < n; ++i) {
      if (run[i] == '+') {
        p->link();
        ++expected;
      } else {
        p->unlink();
        --expected;
      }
      if (expected > 0) {
        EXPECT_EQ(p->getLinkCount(), expected);
        EXPECT_EQ(Probe::s_nDestroyed, 0);
      }
    }
    EXPECT_EQ(Probe::s_nPreDestroy, 1);
    EXPECT_EQ(Probe::s_nDestroyed, 1);
  }
}

// The last unlink of a chain's head releases the whole chain one object after the other: a chain
// far longer than any stream can hold is released on the default stack (nested destructions would
// overflow it, most of all under the sanitizers). In a tree every object goes exactly once, each
// after the object that held it.
TEST_F(ObjectTest, ReleasingLongChainsAndTreesDoesNotNest) {
  std::vector<int> order;
  Chained::s_pOrder = &order;
  const int n = 200000;
  Chained* pHead = Chained::_create();
  Chained* pTail = pHead;
  for (int i = 1; i < n; ++i) {
    pTail->_pNext = Chained::_create();  // the chain takes over the creation link
    pTail = pTail->_pNext;
    pTail->_nValue = i;
  }
  pHead->unlink();
  ASSERT_EQ(static_cast<size_t>(n), order.size());
  for (int i = 0; i < n; ++i) ASSERT_EQ(i, order[i]);

  // 1 holds 2 and 3 through its array, 2 holds 4 and 5 (and 3 again, counted), 3 holds 6.
  order.clear();
  Chained* nodes[7] = {};
  for (int i = 1; i <= 6; ++i) {
    nodes[i] = Chained::_create();
    nodes[i]->_nValue = i;
  }
  nodes[1]->_kids.append(nodes[2]);
  nodes[1]->_kids.append(nodes[3]);
  nodes[2]->_kids.append(nodes[4]);
  nodes[2]->_kids.append(nodes[5]);
  nodes[3]->link();
  nodes[2]->_pNext = nodes[3];
  nodes[3]->_pNext = nodes[6];
  nodes[1]->unlink();
  ASSERT_EQ(6u, order.size());
  std::vector<int> position(7, -1);
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(-1, position[order[i]]) << "destroyed twice: " << order[i];
    position[order[i]] = static_cast<int>(i);
  }
  EXPECT_LT(position[1], position[2]);
  EXPECT_LT(position[2], position[3]);
  EXPECT_LT(position[2], position[4]);
  EXPECT_LT(position[3], position[6]);
  Chained::s_pOrder = nullptr;
}

#if KESH_TRACKING
// The creation and destruction traces at debug level 3 name the object (the plain release build
// has no debug levels).
TEST_F(ObjectTest, CreateAndDestroyTraceAtLevelThree) {
  kesh_test::OutputCapture capture;
  kesh::Platform::setDebugLevel(3);
  Object* p = Object::_create();
  p->unlink();
  kesh::Platform::setDebugLevel(0);
  const std::string text = capture.text();
  const void* address = p;  // only printed, never used
  EXPECT_NE(text.find(kesh_test::format("+ %p <Object> created.\n", address)), std::string::npos) << text;
  EXPECT_NE(text.find(kesh_test::format("- %p <Object> to delete.\n", address)), std::string::npos) << text;
}
#endif

// Hooks see every link and unlink before the count changes, newest hook first; a removed hook
// is no longer called and the other stays.
TEST_F(ObjectTest, SystemHooksAreCalledNewestFirstBeforeTheCountChanges) {
  std::vector<std::string> journal;
  RecordingHook first("first", &journal);
  RecordingHook second("second", &journal);
  EXPECT_TRUE(registry()->addSystemHook(&first));
  EXPECT_TRUE(registry()->addSystemHook(&second));
  EXPECT_FALSE(registry()->addSystemHook(&second));  // already in the chain

  Probe* p = Probe::_create();
  p->link();
  p->unlink();
  EXPECT_EQ(journal, (std::vector<std::string>{"second 1 1", "first 1 1", "second 0 2", "first 0 2"}));

  journal.clear();
  EXPECT_TRUE(registry()->removeSystemHook(&first));
  EXPECT_FALSE(registry()->removeSystemHook(&first));
  EXPECT_EQ(second.getNextChain(), nullptr);
  p->unlink();
  EXPECT_EQ(journal, (std::vector<std::string>{"second 0 1"}));
  EXPECT_TRUE(registry()->removeSystemHook(&second));
}

TEST_F(ObjectTest, ClassQueriesAndCasts) {
  Probe* probe = Probe::_create();
  SubProbe* sub = SubProbe::_create();
  Object* plain = Object::_create();

  EXPECT_STREQ(probe->getClassName(), "objecttest::Probe");
  EXPECT_STREQ(sub->getClassName(), "objecttest::SubProbe");
  EXPECT_STREQ(plain->getClassName(), "torvane::Object");
  EXPECT_EQ(sub->getRTTI(), SubProbe::getClassObject());  // the most derived level stamps last

  EXPECT_EQ(Probe::dynamicCast(sub), sub);
  EXPECT_EQ(SubProbe::dynamicCast(static_cast<Object*>(probe)), nullptr);
  EXPECT_EQ(SubProbe::dynamicCast(static_cast<const Object*>(sub)), sub);
  EXPECT_EQ(Probe::dynamicCast(static_cast<Object*>(nullptr)), nullptr);
  EXPECT_EQ(Object::dynamicCast(plain), plain);
  EXPECT_EQ(SubProbe::getClassObject()->dynamicCast(static_cast<Object*>(probe)), nullptr);
  EXPECT_EQ(Probe::getClassObject()->dynamicCast(static_cast<Object*>(sub)), sub);

  struct Case {
    const Object* a;
    const Object* b;
    bool sub, super, identical;
  } cases[] = {
      {sub, probe, true, false, false},  {probe, sub, false, true, false},
      {probe, probe, true, false, true}, {plain, sub, false, true, false},
      {sub, plain, true, false, false},  {probe, nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a->getClassName() << " / " << (c.b ? c.b->getClassName() : "null"));
    EXPECT_EQ(c.a->isSubClassOf(c.b), c.sub);
    EXPECT_EQ(c.a->isSuperClassOf(c.b), c.super);
    EXPECT_EQ(c.a->isIdenticalWith(c.b), c.identical);
  }
  EXPECT_TRUE(sub->isSubClassOf(Probe::getClassObject()));
  EXPECT_FALSE(sub->isSuperClassOf(static_cast<const ClassObject*>(nullptr)));

  probe->unlink();
  sub->unlink();
  plain->unlink();
}

// A clone is a new object of the same class with one link, filled by userCopy from the source.
TEST_F(ObjectTest, CloneMakesANewObjectOfTheSameClassAndRunsUserCopy) {
  SubProbe* source = SubProbe::_create();
  source->_nPayload = 42;
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "deep" : "shallow");
    Object* copy = source->clone(deep);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_TRUE(copy->isIdenticalWith(source));
    EXPECT_EQ(copy->getLinkCount(), 1);
    EXPECT_EQ(static_cast<SubProbe*>(copy)->_pCopiedFrom, source);
    EXPECT_EQ(static_cast<SubProbe*>(copy)->_nPayload, 42);
    copy->unlink();
  }
  EXPECT_EQ(ClassObject::clone(nullptr, true), nullptr);
  source->unlink();
  EXPECT_EQ(Probe::s_nDestroyed, 3);
}

#if KESH_DEBUG
TEST_F(ObjectTest, RegistryPreconditionsAreAsserted) {
  EXPECT_DEATH(Object::initializeObjectSystem(), "__pObjectSystem == 0");
  Object::terminateObjectSystem();
  EXPECT_DEATH(Object::terminateObjectSystem(), "__pObjectSystem != 0");
}

TEST_F(ObjectTest, UnregisteredClassIsAsserted) {
  Probe::unregisterClass();  // the registry still deletes the class object
  EXPECT_DEATH(Probe::getClassObject(), "\"class not registrated \\?\" && __pClassObject != 0");
  EXPECT_DEATH(Probe::_create(), "class not registrated");
}
#endif

}  // namespace objecttest
