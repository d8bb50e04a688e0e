// ReflectiveClassDemo.cpp - a library of reflective classes written with ReflectiveClass.h.
//
// The program defines a small class library "demo" (a Figure base class, a Circle and a Group
// that owns its members and refers to a favourite one), registers it through the load-time
// register objects, builds a graph, copies it deeply, walks the class tree and the field lists
// the way the formats do, and releases everything. In the tracking builds it ends by checking
// that no tracked block is left.
#include <torvane/ArrayFieldAbstract.h>
#include <torvane/Extensible.h>
#include <torvane/LibraryBase.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/ReflectiveClass.h>

#include <cstdio>

namespace demo {

// ---- the library -------------------------------------------------------------------------------

class LibDemo : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibDemo)
 public:
  const char* getLibraryName() const override { return "demo"; }
  int getVersion() const override { return 2; }
  bool testVersion(int version) const override { return version == 1 || version == 2; }
};

// ---- the classes (normally in a header) --------------------------------------------------------

// A figure with a name that its fields do not describe: userCopy copies it.
class Figure : public torvane::Object {
  TORVANE_ABSTRACT_CLASS(Figure)
 public:
  void userCopy(const torvane::Object* source) override {
    snprintf(_name, sizeof(_name), "%.22s'", static_cast<const Figure*>(source)->_name);
  }
  const char* describe() const { return _name; }
  char _name[24] = "figure";
};

class Circle : public Figure {
  TORVANE_CLASS(Circle)
};

// A group owns its members (counted links) and refers to one of them without owning it.
class Group : public Figure {
  TORVANE_CLASS(Group)
 public:
  torvane::Extensible<Figure*, 4> _members;
  Figure* _pFavourite = nullptr;

  void add(Figure* figure) {
    figure->link();
    _members.append(figure);
  }
};

// ---- the class companions (normally in the classes' sources) -----------------------------------

TORVANE_IMPLEMENT_LIBRARY(LibDemo)
TORVANE_REGISTER_LIBRARY(LibDemo)

TORVANE_IMPLEMENT_ABSTRACT_CLASS(Figure, torvane::Object, "demo::Figure", LibDemo)
TORVANE_NO_FIELDS(Figure)
TORVANE_REGISTER_CLASS(Figure)

TORVANE_IMPLEMENT_CLASS(Circle, Figure, "demo::Circle", LibDemo)
TORVANE_NO_FIELDS(Circle)
TORVANE_REGISTER_CLASS(Circle)

TORVANE_IMPLEMENT_CLASS(Group, Figure, "demo::Group", LibDemo)
TORVANE_FIELDS(Group) {
  TORVANE_LINK_ARRAY(_members);
  TORVANE_WEAK_LINK(_pFavourite);
}
TORVANE_REGISTER_CLASS(Group)

}  // namespace demo

namespace {

const char* kindOf(const torvane::FieldObject* field) {
  // The order in which the formats test the kinds.
  if (field->isSubClassOf(torvane::PrimitiveFieldAbstract::getClassObject())) return "primitive";
  if (field->isSubClassOf(torvane::ObjectFieldAbstract::getClassObject())) return "object link";
  if (field->isSubClassOf(torvane::ArrayFieldAbstract::getClassObject())) return "primitive array";
  if (field->isSubClassOf(torvane::ObjectArrayFieldAbstract::getClassObject())) return "object array";
  return "unknown";
}

void printGroup(const demo::Group* group) {
  std::printf("%s (%s) holds", group->describe(), group->getClassName());
  for (unsigned int i = 0; i < group->_members.getSize(); ++i) {
    const demo::Figure* member = group->_members[i];
    std::printf(" %s[links %d]", member->describe(), member->getLinkCount());
  }
  std::printf("; favourite %s\n", group->_pFavourite != nullptr ? group->_pFavourite->describe() : "none");
}

}  // namespace

int main() {
  const unsigned int blocksBefore = kesh::Platform::getAllocCount();

  // Until the whole library starts with one call, the registry is made here and the queued
  // register objects (the library's own and this program's) run.
  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();

  // A graph: a group owning two circles, the second its favourite.
  demo::Group* group = demo::Group::_create();
  snprintf(group->_name, sizeof(group->_name), "group");
  for (const char* name : {"sun", "moon"}) {
    demo::Circle* circle = demo::Circle::_create();
    snprintf(circle->_name, sizeof(circle->_name), "%s", name);
    group->add(circle);
    circle->unlink();  // the group holds it now
  }
  group->_pFavourite = group->_members[1];
  printGroup(group);

  // A deep copy clones what the group owns; the favourite is not owned, so it is shared.
  demo::Group* copy = demo::Group::dynamicCast(group->clone(true));
  printGroup(copy);
  std::printf("the copy's favourite is the original's: %s\n",
              copy->_pFavourite == group->_pFavourite ? "yes" : "no");

  // Reflection: the field list of a class, found by name in the registry.
  const torvane::ClassObject* groupClass = torvane::Object::getObjectSystem()->getClassByName("demo::Group");
  std::printf("\n%s (id %d, library %s) fields:\n", groupClass->getClassName(), groupClass->getClassId(),
              groupClass->getLibrary()->getLibraryName());
  for (const torvane::FieldObject* f = groupClass->getFirstField(); f != nullptr; f = f->getNextField()) {
    std::printf("  %-12s %-10s %s\n", f->getFieldName(), f->getTypeName(), kindOf(f));
  }
  std::printf("\nclass tree:\n");
  std::fflush(stdout);
  torvane::Object::getObjectSystem()->dump();

  copy->unlink();
  group->unlink();
  torvane::Object::terminateObjectSystem();

  const unsigned int blocksAfter = kesh::Platform::getAllocCount();
  std::printf("\ntracked blocks before %u, after %u\n", blocksBefore, blocksAfter);
  return blocksAfter == blocksBefore ? 0 : 1;
}
