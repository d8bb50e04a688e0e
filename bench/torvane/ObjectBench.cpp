// ObjectBench.cpp - creation, link counting and destruction of reflective objects.
//
// Measurements, each against new + delete of a plain class of the same size with a virtual
// destructor (the C++ allocator, no tracker):
//   Lifecycle        _create() through the class object, then the last unlink (preDestroy,
//                    destructor), for a class without fields;
//   LifecycleFields  the same for a class with a counted link and a link array (cultivated on
//                    construction, uncultivated on destruction);
//   LinkUnlink       one link() and one unlink() of a live object (system hooks installed: none);
//   Chain/64         a chain of 64 objects joined by counted links, released from its head, per
//                    object; its reference builds and deletes the same chain of plain objects.
// A second reference, PlatformNewDelete, allocates the plain class through the platform's
// class-scoped operators, so the ratios show what the tracker costs apart from the object model.
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ReflectiveClass.h>

#include "BenchRatio.h"

namespace objectbench {

class Bare : public torvane::Object {
  TORVANE_CLASS(Bare)
};

class Linked : public torvane::Object {
  TORVANE_CLASS(Linked)
 public:
  Linked* _pNext = nullptr;
  torvane::Extensible<Linked*, 4> _items;
};

TORVANE_IMPLEMENT_CLASS(Bare, torvane::Object, "bench::Bare", torvane::Libtorvane)
TORVANE_NO_FIELDS(Bare)
TORVANE_IMPLEMENT_CLASS(Linked, torvane::Object, "bench::Linked", torvane::Libtorvane)
TORVANE_FIELDS(Linked) {
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_items);
}

// Plain classes of the sizes of Bare and Linked.
struct PlainBare {
  virtual ~PlainBare() {}
  int _nRef = 1;
  void* _pClass = nullptr;
};
struct PlainLinked : PlainBare {
  ~PlainLinked() override { delete _pNext; }
  PlainLinked* _pNext = nullptr;
  void* _items[3] = {nullptr, nullptr, nullptr};
};
struct PlatformPlain : kesh::Platform {
  virtual ~PlatformPlain() {}
  int _nRef = 1;
  void* _pClass = nullptr;
};

// Deletes the registry after the last benchmark.
struct RegistryOwner {
  ~RegistryOwner() {
    if (torvane::Object::getObjectSystem() != nullptr) torvane::Object::terminateObjectSystem();
  }
} s_registryOwner;

void ensureRegistry() {
  if (torvane::Object::getObjectSystem() != nullptr) return;
  torvane::Object::initializeObjectSystem();
  Bare::registerClass();
  Linked::registerClass();
}

void BM_Lifecycle(benchmark::State& state) {
  ensureRegistry();
  for (auto _ : state) {
    Bare* p = Bare::_create();
    benchmark::DoNotOptimize(p);
    p->unlink();
  }
}

void BM_LifecycleFields(benchmark::State& state) {
  ensureRegistry();
  for (auto _ : state) {
    Linked* p = Linked::_create();
    benchmark::DoNotOptimize(p);
    p->unlink();
  }
}

void BM_LinkUnlink(benchmark::State& state) {
  ensureRegistry();
  Bare* p = Bare::_create();
  for (auto _ : state) {
    p->link();
    benchmark::DoNotOptimize(p);
    p->unlink();
  }
  p->unlink();
}

void BM_Chain(benchmark::State& state) {
  ensureRegistry();
  const int n = static_cast<int>(state.range(0));
  const torvane::ObjectFieldAbstract* next =
      static_cast<const torvane::ObjectFieldAbstract*>(Linked::getFieldByName("_pNext"));
  for (auto _ : state) {
    Linked* head = nullptr;
    for (int i = 0; i < n; ++i) {
      Linked* node = Linked::_create();
      next->setObject(node, head);
      if (head != nullptr) head->unlink();
      head = node;
    }
    benchmark::DoNotOptimize(head);
    head->unlink();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    PlainBare* p = new PlainBare;
    benchmark::DoNotOptimize(p);
    delete p;
  }
}

void BM_PlatformNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    PlatformPlain* p = new PlatformPlain;
    benchmark::DoNotOptimize(p);
    delete p;
  }
}

void BM_PlainChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    PlainLinked* head = nullptr;
    for (int i = 0; i < n; ++i) {
      PlainLinked* node = new PlainLinked;
      node->_pNext = head;
      head = node;
    }
    benchmark::DoNotOptimize(head);
    delete head;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_Lifecycle);
BENCHMARK(BM_LifecycleFields);
BENCHMARK(BM_LinkUnlink);
BENCHMARK(BM_Chain)->Arg(64);
BENCHMARK(BM_PlainNewDelete);
BENCHMARK(BM_PlatformNewDelete);
BENCHMARK(BM_PlainChain)->Arg(64);

KESH_BENCH_RATIO("BM_Lifecycle", "BM_PlainNewDelete");
KESH_BENCH_RATIO("BM_LifecycleFields", "BM_PlainNewDelete");
KESH_BENCH_RATIO("BM_LinkUnlink", "BM_PlainNewDelete");
KESH_BENCH_RATIO("BM_PlatformNewDelete", "BM_PlainNewDelete");
KESH_BENCH_RATIO("BM_Lifecycle", "BM_PlatformNewDelete");
KESH_BENCH_RATIO_FAMILY(BM_Chain, BM_PlainChain);

}  // namespace objectbench

KESH_BENCH_MAIN()
