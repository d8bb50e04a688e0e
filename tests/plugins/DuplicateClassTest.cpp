// DuplicateClassTest.cpp - a program that links the classes of the plug-in beside it.
//
// This program links the class shapes::Shape (SharedClasses.cpp) and lies in a directory of its
// own with the same source built as "shapes.tll". The start-up registers the program's class,
// then loads the plug-in, whose copy of the class registers a second time: that registration is
// refused with a warning naming the class and the library, the registry keeps one class per name,
// and the plug-in's code works with the program's class object.
#include <torvane/ClassObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/Serializer.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "plugins/SharedClasses.h"

namespace {

namespace fs = std::filesystem;
using torvane::ClassObject;
using torvane::Object;
using torvane::System;

fs::path programDirectory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The classes named `name` in the class tree below `pClass`.
int countInTree(const ClassObject* pClass, const char* name) {
  int n = std::string(pClass->getClassName()) == name ? 1 : 0;
  for (const ClassObject* p = pClass->getFirstSubClass(); p != nullptr; p = p->getNextSubClass()) n += countInTree(p, name);
  return n;
}

class DuplicateClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(programDirectory() / "shapes.tll")) << "the plug-in is missing beside the program";
    _pPrevious = kesh::Platform::setDiagnosisHandler(kesh::defaultDiagnosisHandler);
    kesh::Platform::setDiagnosisHandler(_pPrevious);
    _nDebugLevel = kesh::Platform::getDebugLevel();
    _nBlocks = kesh::Platform::getAllocCount();
  }
  void TearDown() override {
    while (System::isAvailable()) System::terminateSystem();
    kesh::Platform::setDiagnosisHandler(_pPrevious);
    kesh::Platform::setDebugLevel(_nDebugLevel);
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks left behind";
  }

  // Starts the library; returns what it said on each channel a diagnosis may take: the
  // platform's output stream (a file for the call), standard output and standard error.
  std::vector<std::string> startUp() {
    const fs::path path = fs::temp_directory_path() / ("duplicate-output-" + std::to_string(::getpid()));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    kesh::Platform::setOutputStream(std::fopen(path.c_str(), "w"));  // owned by the platform
    kesh::Platform::setDebugLevel(0);
    System::initializeSystem();
    kesh::Platform::setOutputStream(nullptr);  // closes it
    std::vector<std::string> texts = {::testing::internal::GetCapturedStdout(),
                                      ::testing::internal::GetCapturedStderr(), std::string()};
    std::string& text = texts.back();
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
      std::fclose(file);
    }
    fs::remove(path);
    return texts;
  }

  kesh::DiagnosisHandler _pPrevious = nullptr;
  int _nDebugLevel = 0;
  unsigned int _nBlocks = 0;
};

// In every start-up (the second after a complete shut-down registers the loaded plug-in again):
// one warning, one class of the name, and the plug-in's code sees the program's class object and
// makes objects of it that save and load like the program's own.
TEST_F(DuplicateClassTest, ThePluginsSecondRegistrationIsRefused) {
  const fs::path file = fs::temp_directory_path() / ("duplicate-" + std::to_string(::getpid()) + ".tvo");
  void* plugin = nullptr;
  for (int cycle = 0; cycle < 2; ++cycle) {
    const std::vector<std::string> output = startUp();
    ASSERT_EQ(System::getNumPlugin(), 1);
    if (plugin == nullptr) plugin = dlopen((programDirectory() / "shapes.tll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr);
    auto pluginClass = reinterpret_cast<const ClassObject* (*)()>(dlsym(plugin, "sharedShapeClass"));
    auto pluginCreate = reinterpret_cast<Object* (*)(int, const char*)>(dlsym(plugin, "sharedShapeCreate"));
    ASSERT_NE(pluginClass, nullptr);
    ASSERT_NE(pluginCreate, nullptr);
    ASSERT_NE(pluginClass, &sharedShapeClass) << "the plug-in's copy, not the program's";

    const char* warning =
        "WARNING : ObjectSystem : class [shapes::Shape] of library [torvane] is registered already (library "
        "[torvane]); this second registration is refused.\n";
    int channels = 0;  // one warning, on each channel that shows diagnoses
    for (const std::string& text : output) {
      const size_t at = text.find(warning);
      if (at == std::string::npos) continue;
      ++channels;
      EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << "one warning\n" << text;
    }
    EXPECT_GE(channels, 1) << output[0] << output[1] << output[2];

    torvane::ObjectSystem* registry = Object::getObjectSystem();
    const ClassObject* shape = registry->getClassByName("shapes::Shape");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape, sharedShapeClass());
    EXPECT_EQ(pluginClass(), shape);
    EXPECT_EQ(countInTree(Object::getClassObject(), "shapes::Shape"), 1);

    Object* made = pluginCreate(4, "square");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getRTTI(), shape);
    {
      torvane::Serializer saver;
      ASSERT_TRUE(saver.serialize(made, file.c_str()));
    }
    made->unlink();
    {
      torvane::Serializer loader;
      Object* loaded = loader.deserialize(file.c_str());
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(loaded->getRTTI(), shape);
      const shapes::Shape* square = shapes::Shape::dynamicCast(loaded);
      ASSERT_NE(square, nullptr);
      EXPECT_EQ(square->_nCorners, 4);
      EXPECT_STREQ(square->_name.get(), "square");
      loaded->unlink();
    }
    // The registry deletes the class object and clears the plug-in's pointer to it, so that the
    // next start-up shares the new one (a stale pointer would fail the comparison above).
    System::terminateSystem();
  }
  fs::remove(file);
}

}  // namespace
