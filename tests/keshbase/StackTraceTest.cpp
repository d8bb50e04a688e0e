// StackTraceTest.cpp - C++ exceptions next to the stack capture.
//
// The unwinder that captures stacks also exports the generic unwinding names; the library is
// linked so that those names still come from the compiler's runtime. An exception thrown in the
// constructor of an object allocated through the platform unwinds through the platform's
// operator delete, with the tracker on and, in a child, with the memory log capturing the stack
// of that very release. Runs in every configuration.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "keshbase/MemoryLogTestSupport.h"

using kesh::Platform;

namespace {

struct ThrowingObject : public Platform {
  explicit ThrowingObject(int value) {
    if (value != 0) throw std::runtime_error("thrown in a constructor");
  }
  char payload[40];
};

// Three exceptions out of constructors of platform-allocated objects; returns how many were
// caught. Blocks in use must come back to where they were.
__attribute__((noinline)) int throwThroughPlatformAllocations() {
  int caught = 0;
  for (int i = 0; i < 3; ++i) {
    try {
      ThrowingObject* object = new ThrowingObject(i + 1);
      delete object;
    } catch (const std::runtime_error&) {
      ++caught;
    }
  }
  return caught;
}

// The file that defines `name` in the look-up scope `handle`.
std::string originOf(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  Dl_info info;
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "(not found)";
  return info.dli_fname;
}

// _Unwind_RaiseException, the entry of every C++ throw, is found in the compiler's runtime and
// not in the stack-capture library: in the process, and in the platform library's own look-up
// scope (the library and its dependencies in their link order), which is what a program sees that
// does not link libgcc_s itself. Catches a link order that lets the unwinder's copy win (checked
// once by linking libunwind before libgcc_s: the second expectation then fails). Under
// AddressSanitizer its forwarding interceptor comes first.
TEST(StackTraceTest, GenericUnwindingNamesComeFromTheCompilerRuntime) {
  Dl_info self;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&Platform::lock), &self), 0);
  void* platform = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(platform, nullptr) << self.dli_fname;
  for (void* scope : {RTLD_DEFAULT, platform}) {
    const std::string origin = originOf(scope, "_Unwind_RaiseException");
    EXPECT_TRUE(origin.find("libgcc_s") != std::string::npos || origin.find("libasan") != std::string::npos)
        << origin;
  }
  dlclose(platform);
}

TEST(StackTraceTest, ExceptionUnwindsThroughTrackedAllocation) {
#if KESH_TRACKING
  kesh_test::startTracking();
#endif
  const unsigned int blocks = Platform::getAllocCount();
  EXPECT_EQ(throwThroughPlatformAllocations(), 3);
  EXPECT_EQ(Platform::getAllocCount(), blocks);
}

#if KESH_TRACKING
using StackTraceLogTest = kesh_test::MemoryLogFixture;

TEST_F(StackTraceLogTest, ExceptionUnwindsThroughLoggedAllocation) {
  EXPECT_EXIT(
      {
        startLogging();
        const bool ok = throwThroughPlatformAllocations() == 3 && Platform::getAllocCount() == 0;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Three allocations and three releases were logged, each with its stack.
  const std::string log = readFile(logPath());
  EXPECT_GT(log.size(), 6u * 48u);
}
#endif

}  // namespace
