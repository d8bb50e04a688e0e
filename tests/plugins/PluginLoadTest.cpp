// PluginLoadTest.cpp - loading the "*.tll" plug-ins beside the program at start-up.
//
// This program lies in a directory of its own with the example plug-in "parts.tll" beside it.
// Before each start-up the test adds the files a start-up must skip without harm: an empty
// file, a text file, a shared object cut short inside its loadable segments (the loader would
// map it and the process would die touching the missing pages) and a directory named x.tll.
// One test adds a module the loader refuses (it needs a symbol no library defines).
#include <torvane/ClassObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectSystem.h>
#include <torvane/Serializer.h>
#include <torvane/System.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using torvane::System;

fs::path programDirectory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string readAll(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  return text;
}

// Writes `bytes` to `path` in one rename, so that a test running at the same time in another
// process never sees the file half made (a whole plug-in under the name of the truncated one).
void placeFile(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + "." + std::to_string(::getpid()) + ".part";
  std::ofstream(part, std::ios::binary) << bytes;
  fs::rename(part, path);
}

class PluginLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = programDirectory();
    ASSERT_TRUE(fs::exists(dir / "parts.tll")) << "the example plug-in is missing beside the program";
    placeFile(dir / "empty.tll", std::string());
    placeFile(dir / "text.tll", "not a module\n");
    std::ifstream plugin(dir / "parts.tll", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(plugin)), std::istreambuf_iterator<char>());
    placeFile(dir / "truncated.tll", bytes.substr(0, bytes.size() / 2));
    fs::create_directories(dir / "x.tll");
    _pPrevious = kesh::Platform::setDiagnosisHandler(kesh::defaultDiagnosisHandler);
    kesh::Platform::setDiagnosisHandler(_pPrevious);
    _nBlocks = kesh::Platform::getAllocCount();
  }
  void TearDown() override {
    while (System::isAvailable()) System::terminateSystem();
    kesh::Platform::setDiagnosisHandler(_pPrevious);
    kesh::Platform::setDebugLevel(2);
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks left behind";
  }

  // Starts the library with the debug output (level 3) captured; returns that output.
  std::string startCapturing() {
    const fs::path path = fs::temp_directory_path() / ("plugin-output-" + std::to_string(::getpid()));
    kesh::Platform::setOutputStream(std::fopen(path.c_str(), "w"));  // owned by the platform
    kesh::Platform::setDebugLevel(3);
    System::initializeSystem();
    kesh::Platform::setDebugLevel(0);
    kesh::Platform::setOutputStream(nullptr);  // closes it
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      text = readAll(file);
      std::fclose(file);
    }
    fs::remove(path);
    return text;
  }

  kesh::DiagnosisHandler _pPrevious = nullptr;
  unsigned int _nBlocks = 0;
};

// Every file that is no loadable module is skipped; the good plug-in loads and registers its
// library and classes; the current directory stays as it was.
TEST_F(PluginLoadTest, SkipsWhatIsNoModuleAndLoadsThePlugin) {
  const fs::path before = fs::current_path();
  const std::string output = startCapturing();
#if KESH_TRACKING  // the plain release build has no debug output
  for (const char* name : {"empty.tll", "text.tll", "truncated.tll", "x.tll"}) {
    EXPECT_NE(output.find(std::string("skip [") + name + "]\n"), std::string::npos) << name << "\n" << output;
  }
  EXPECT_NE(output.find("load [parts.tll] as 0x"), std::string::npos) << output;
#endif
  EXPECT_EQ(fs::current_path(), before);
  ASSERT_EQ(System::getNumPlugin(), 1);
  EXPECT_STREQ(System::getPluginName(0), "parts.tll");

  torvane::ObjectSystem* registry = torvane::Object::getObjectSystem();
  const torvane::ClassObject* part = registry->getClassByName("parts::Part");
  const torvane::ClassObject* assembly = registry->getClassByName("parts::Assembly");
  ASSERT_NE(part, nullptr);
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(assembly->getSuperClass(), part);
  ASSERT_NE(registry->getLibraryByName("parts"), nullptr);
  EXPECT_EQ(part->getLibrary(), registry->getLibraryByName("parts"));
}

// A module the loader refuses is skipped with a warning that names it and gives the loader's
// reason (its classes will be missing later); files that are no module are skipped quietly.
TEST_F(PluginLoadTest, ModuleTheLoaderRefusesIsReported) {
  const fs::path unresolved = programDirectory() / "unresolved.tll";
  std::ifstream module(UNRESOLVED_PLUGIN_PATH, std::ios::binary);
  placeFile(unresolved, std::string((std::istreambuf_iterator<char>(module)),
                                    std::istreambuf_iterator<char>()));
  testing::internal::CaptureStderr();
  const std::string output = startCapturing();
  const std::string errors = testing::internal::GetCapturedStderr();
  fs::remove(unresolved);
  EXPECT_NE(errors.find("System : plug-in [unresolved.tll] is a module but was not loaded ("),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("torvane_test_symbol_no_library_defines"), std::string::npos) << errors;
  EXPECT_NE(errors.find("); its libraries and classes are not registered"), std::string::npos)
      << errors;
  for (const char* name : {"empty.tll", "text.tll", "truncated.tll", "x.tll", "parts.tll"}) {
    EXPECT_EQ(errors.find(std::string("[") + name + "]"), std::string::npos) << name;
  }
#if KESH_TRACKING  // the plain release build has no debug output
  EXPECT_NE(output.find("skip [unresolved.tll]\n"), std::string::npos) << output;
#endif
  EXPECT_EQ(System::getNumPlugin(), 1);
}

// An assembly of plug-in parts saved and loaded by class name: the loaded graph has the same
// classes and shape. A second start-up after a complete shut-down registers the plug-in's
// classes again (its module stays loaded and does not construct its register objects again).
TEST_F(PluginLoadTest, PluginClassesSaveAndLoadInEveryStartUp) {
  const fs::path file = fs::temp_directory_path() / ("plugin-test-" + std::to_string(::getpid()) + ".tvo");
  for (int cycle = 0; cycle < 2; ++cycle) {
    startCapturing();
    torvane::ObjectSystem* registry = torvane::Object::getObjectSystem();
    const torvane::ClassObject* part = registry->getClassByName("parts::Part");
    const torvane::ClassObject* assembly = registry->getClassByName("parts::Assembly");
    ASSERT_NE(part, nullptr) << "cycle " << cycle;
    ASSERT_NE(assembly, nullptr) << "cycle " << cycle;
    const auto* parts = static_cast<const torvane::ObjectArrayFieldAbstract*>(assembly->getFieldByName("_parts"));
    ASSERT_NE(parts, nullptr);

    torvane::Object* root = assembly->_create();
    parts->setArraySize(root, 3);
    for (int i = 0; i < 3; ++i) {
      torvane::Object* p = part->_create();
      parts->setObjectByIndex(root, i, p);
      p->unlink();
    }
    {
      torvane::Serializer saver;
      ASSERT_TRUE(saver.serialize(root, file.c_str()));
    }
    root->unlink();
    {
      torvane::Serializer loader;
      torvane::Object* loaded = loader.deserialize(file.c_str());
      ASSERT_NE(loaded, nullptr);
      EXPECT_STREQ(loaded->getClassName(), "parts::Assembly");
      ASSERT_EQ(parts->getArraySize(loaded), 3);
      for (int i = 0; i < 3; ++i) EXPECT_STREQ(parts->getObjectByIndex(loaded, i)->getClassName(), "parts::Part");
      loaded->unlink();
    }
    System::terminateSystem();
  }
  fs::remove(file);
}

}  // namespace
