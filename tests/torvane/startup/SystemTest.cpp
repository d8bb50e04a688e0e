// SystemTest.cpp - start-up and shut-down of the whole object library.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ClassObject.h>
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/Serializer.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "torvane/SystemTestSupport.h"

namespace {

using torvane::ChunkProcessorBinary;
using torvane::Object;
using torvane::Serializer;
using torvane::System;

class SystemStartTest : public torvane_test::SystemTest {};

// The diagnosis handler installed now.
kesh::DiagnosisHandler currentHandler() {
  kesh::DiagnosisHandler handler = kesh::Platform::setDiagnosisHandler(kesh::defaultDiagnosisHandler);
  kesh::Platform::setDiagnosisHandler(handler);
  return handler;
}

// Low 16 bits switch options on, high 16 bits off; options 2 (verification) and 4 (CRC test)
// are on unless switched off.
TEST_F(SystemStartTest, OptionBits) {
  struct Case {
    unsigned int flags;
    kesh::DiagnosisHandler handler;
    bool verify;
    bool crc;
  } cases[] = {
      {0, kesh::diagnosisHandlerWin32CUI, true, true},
      {0x00020000, kesh::diagnosisHandlerWin32CUI, false, true},
      {0x00040000, kesh::diagnosisHandlerWin32CUI, true, false},
      {5, kesh::diagnosisHandlerWin32GUI, true, true},
      {0x00040004, kesh::diagnosisHandlerWin32CUI, true, false},
  };
  for (const Case& c : cases) {
    System::initializeSystem(c.flags);
    EXPECT_EQ(currentHandler(), c.handler) << std::hex << c.flags;
    EXPECT_EQ(ChunkProcessorBinary::getVerificationState(), c.verify) << std::hex << c.flags;
    EXPECT_EQ(ChunkProcessorBinary::getCRCTestState(), c.crc) << std::hex << c.flags;
    // A nested start-up only counts: its flags are ignored.
    System::initializeSystem(0x00020001);
    EXPECT_EQ(ChunkProcessorBinary::getVerificationState(), c.verify);
    System::terminateSystem();
    System::terminateSystem();
  }
}

// Only the last of nested shut-downs shuts the library down.
TEST_F(SystemStartTest, NestedStartUps) {
  EXPECT_FALSE(System::isAvailable());
  System::initializeSystem();
  {
    System second;
    EXPECT_EQ(System::getNumInstance(), 2);
  }
  EXPECT_TRUE(System::isAvailable());
  EXPECT_EQ(System::getNumInstance(), 1);
  EXPECT_NE(Object::getObjectSystem(), nullptr);
  System::terminateSystem();
  EXPECT_FALSE(System::isAvailable());
  EXPECT_EQ(System::getNumInstance(), 0);
  EXPECT_EQ(Object::getObjectSystem(), nullptr);
  EXPECT_FALSE(Serializer::isSerializerAvailable());
}

// The start-up registers the library's own classes after their super classes, the library with
// id 0 and its default handlers; the current directory stays where it was. A second start-up
// after a complete shut-down does the same again.
TEST_F(SystemStartTest, RegistrationAndRestart) {
  const std::filesystem::path before = std::filesystem::current_path();
  for (int cycle = 0; cycle < 2; ++cycle) {
    System::initializeSystem();
    torvane::ObjectSystem* registry = Object::getObjectSystem();
    ASSERT_NE(registry, nullptr);
    struct Expected {
      const char* name;
      int id;
    } classes[] = {{"torvane::Object", 1}, {"torvane::FieldObject", 2}, {"torvane::PrimitiveFieldAbstract", 3}};
    for (const Expected& e : classes) {
      const torvane::ClassObject* pClass = registry->getClassByName(e.name);
      ASSERT_NE(pClass, nullptr) << e.name << " cycle " << cycle;
      EXPECT_EQ(pClass->getClassId(), e.id) << e.name;
    }
    for (int i = 0; i < registry->getNumClass(); ++i) {
      const torvane::ClassObject* pClass = registry->getClass(i);
      if (pClass != nullptr && pClass->getSuperClass() != nullptr) {
        EXPECT_LT(pClass->getSuperClass()->getClassId(), pClass->getClassId()) << pClass->getClassName();
      }
    }
    ASSERT_NE(torvane::Libtorvane::getLibrary(), nullptr);
    EXPECT_EQ(torvane::Libtorvane::getLibrary()->getLibraryId(), 0);
    for (const char* extension : {"tvo", "tvl", "tvb", "tvz"})
      EXPECT_NE(Serializer::getHandlerByExtension(extension), nullptr) << extension << " cycle " << cycle;
    EXPECT_EQ(std::filesystem::current_path(), before);
    System::terminateSystem();
  }
}

// The example plug-in lies beside this program: every start-up registers its classes.
TEST_F(SystemStartTest, PluginBesideTheProgramRegisters) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  if (!std::filesystem::exists(self.parent_path() / "parts.tll")) GTEST_SKIP() << "no parts.tll beside the program";
  for (int cycle = 0; cycle < 2; ++cycle) {
    System::initializeSystem();
    EXPECT_NE(Object::getObjectSystem()->getClassByName("parts::Part"), nullptr) << cycle;
    EXPECT_NE(Object::getObjectSystem()->getLibraryByName("parts"), nullptr) << cycle;
    System::terminateSystem();
  }
}

#if KESH_DEBUG
TEST_F(SystemStartTest, TerminateWithoutStartUpAsserts) {
  EXPECT_DEATH(System::terminateSystem(), "_nInstance > 0");
}
#endif

}  // namespace
