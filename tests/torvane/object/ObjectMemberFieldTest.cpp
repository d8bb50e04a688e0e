// ObjectMemberFieldTest.cpp - counted and uncounted link members described by member pointers.
#include <torvane/Libtorvane.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ReflectiveClass.h>

#include <gtest/gtest.h>

#include "torvane/ObjectTestSupport.h"

using torvane::ClassObject;
using torvane::Object;
using torvane::ObjectFieldAbstract;
using torvane_test::RegistryTest;

namespace objectmemberfieldtest {

class Leaf : public Object {
  TORVANE_CLASS(Leaf)
};

// A list node: `_pNext` owns the next node, `_pPeer` refers to any node without owning it.
class Node : public Object {
  TORVANE_CLASS_STATICS(Node)

 public:
  static int s_nDestroyed;
  void userCopy(const Object* source) override { _nValue = static_cast<const Node*>(source)->_nValue; }

  int _nValue = 0;
  Node* _pNext;  // no initializer: cultivate sets it
  Node* _pPeer;

 protected:
  Node() { _cultivateLevel(this); }
  ~Node() override {
    _uncultivateLevel(this);
    ++s_nDestroyed;
  }
};
int Node::s_nDestroyed = 0;

TORVANE_IMPLEMENT_CLASS(Leaf, torvane::Object, "test::Leaf", torvane::Libtorvane)
TORVANE_NO_FIELDS(Leaf)
TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "test::Node", torvane::Libtorvane)
TORVANE_FIELDS(Node) {
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pPeer);
}

class ObjectMemberFieldTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    Node::registerClass();
    Leaf::registerClass();
    Node::s_nDestroyed = 0;
  }
  static const ObjectFieldAbstract* next() {
    return static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
  }
  static const ObjectFieldAbstract* peer() {
    return static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("_pPeer"));
  }
  // A chain of `n` nodes owned through _pNext, values 1..n; the caller holds the head's link.
  static Node* chain(int n) {
    Node* head = nullptr;
    for (int i = n; i >= 1; --i) {
      Node* node = Node::_create();
      node->_nValue = i;
      next()->setObject(node, head);
      if (head != nullptr) head->unlink();  // the chain holds it now
      head = node;
    }
    return head;
  }
};

TEST_F(ObjectMemberFieldTest, DescriptorsNameTheirClassAndTarget) {
  struct Case {
    const ObjectFieldAbstract* field;
    const char* className;
    bool strong;
  } cases[] = {{next(), "torvane::ObjectMemberField<test::Node::_pNext>", true},
               {peer(), "torvane::ObjectMemberField<test::Node::_pPeer, weak>", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    ASSERT_NE(c.field, nullptr);
    EXPECT_STREQ(c.field->getClassName(), c.className);
    EXPECT_EQ(registry()->getClassByName(c.className), c.field->getRTTI());
    EXPECT_EQ(c.field->getRTTI()->getSuperClass(), ObjectFieldAbstract::getClassObject());
    EXPECT_STREQ(c.field->getTypeName(), "Node");
    EXPECT_EQ(c.field->getFieldClass(), Node::getClassObject());
    EXPECT_EQ(c.field->isStrongLink(), c.strong);
    EXPECT_EQ(c.field->getStorageSize(), 2u);
    EXPECT_EQ(c.field->getFieldRequirement(), torvane::Core::kREQUIRED);
    EXPECT_EQ(c.field->getLinkCount(), 1);
  }
}

// A counted link keeps its target alive and releases it with its owner; an uncounted one
// neither links nor releases.
TEST_F(ObjectMemberFieldTest, CountedLinksOwnTheirTargets) {
  Node* head = chain(3);
  EXPECT_EQ(head->_pPeer, nullptr);
  Node* second = head->_pNext;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getLinkCount(), 1);
  EXPECT_EQ(next()->getObject(head), second);

  peer()->setObject(second, head);  // uncounted: the head is not linked
  EXPECT_EQ(head->getLinkCount(), 1);
  EXPECT_EQ(peer()->getObject(second), head);

  next()->setObject(head, second);  // the same target again: linked before it is unlinked
  EXPECT_EQ(second->getLinkCount(), 1);
  EXPECT_EQ(Node::s_nDestroyed, 0);

  head->unlink();  // the whole chain goes
  EXPECT_EQ(Node::s_nDestroyed, 3);
}

TEST_F(ObjectMemberFieldTest, ReplacingATargetUnlinksTheOldOne) {
  Node* owner = Node::_create();
  Node* first = chain(2);
  next()->setObject(owner, first);
  first->unlink();
  next()->setObject(owner, nullptr);
  EXPECT_EQ(Node::s_nDestroyed, 2);
  EXPECT_EQ(owner->_pNext, nullptr);
  owner->unlink();
}

// Targets of another class are refused with a diagnosis; the member keeps its target.
TEST_F(ObjectMemberFieldTest, TargetsOfAnotherClassAreRefused) {
  Node* node = Node::_create();
  Leaf* leaf = Leaf::_create();
  {
    kesh_test::DiagnosisRecorder recorder;
    next()->setObject(node, leaf);
    peer()->setObject(node, leaf);
    const auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, kesh::kERROR);
    EXPECT_EQ(entries[0].message, "_pNext : type mismatch, <test::Leaf> is not a <test::Node>\n");
  }
  EXPECT_EQ(node->_pNext, nullptr);
  EXPECT_EQ(node->_pPeer, nullptr);
  EXPECT_EQ(leaf->getLinkCount(), 1);
  node->unlink();
  leaf->unlink();
}

// Shallow copies share the targets (linking counted ones); deep copies clone counted targets
// and share uncounted ones.
TEST_F(ObjectMemberFieldTest, ShallowAndDeepCopies) {
  Node* head = chain(3);
  Node* outsider = Node::_create();
  peer()->setObject(head, outsider);

  Node* shallow = static_cast<Node*>(head->clone(false));
  EXPECT_EQ(shallow->_nValue, 1);
  EXPECT_EQ(shallow->_pNext, head->_pNext);
  EXPECT_EQ(head->_pNext->getLinkCount(), 2);
  EXPECT_EQ(shallow->_pPeer, outsider);
  EXPECT_EQ(outsider->getLinkCount(), 1);

  Node* deep = static_cast<Node*>(head->clone(true));
  int expected = 1;
  const Node* original = head;
  for (const Node* n = deep; n != nullptr; n = n->_pNext, original = original->_pNext, ++expected) {
    EXPECT_EQ(n->_nValue, expected);
    EXPECT_NE(n, original);
    EXPECT_EQ(n->getLinkCount(), 1);
  }
  EXPECT_EQ(expected, 4);
  EXPECT_EQ(deep->_pPeer, outsider);

  // A copy onto itself changes nothing.
  torvane::ClassObject::shallowCopy(head, head);
  EXPECT_EQ(head->_pNext->getLinkCount(), 2);

  shallow->unlink();
  EXPECT_EQ(Node::s_nDestroyed, 1);
  deep->unlink();
  EXPECT_EQ(Node::s_nDestroyed, 4);
  head->unlink();
  outsider->unlink();
  EXPECT_EQ(Node::s_nDestroyed, 8);
}

// The storage slot is the member itself: a reader can thread values through it.
TEST_F(ObjectMemberFieldTest, StorageSlotIsTheMember) {
  Node* node = Node::_create();
  Node* target = Node::_create();
  void** slot = const_cast<ObjectFieldAbstract*>(next())->getObjectStorage(node);
  EXPECT_EQ(slot, reinterpret_cast<void**>(&node->_pNext));
  *slot = static_cast<Object*>(target);  // as a reader binds a forward link, then links it
  EXPECT_EQ(next()->getObject(node), target);
  node->unlink();  // releases the target's only link
  EXPECT_EQ(Node::s_nDestroyed, 2);
}

}  // namespace objectmemberfieldtest
