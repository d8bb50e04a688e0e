// FileSystemTest.cpp - saves through kesh::FileSystem's replacement: where the bytes go for each
// kind of target, what a failed open leaves, and that a commit leaves no temporary file; files
// mapped read-only: their bytes, an empty file, and what cannot be mapped.
#include <keshbase/FileSystem.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "keshbase/PlatformTestSupport.h"

namespace {

using kesh::FileSystem;
using kesh_test::readFile;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kesh-filesystem-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + _dir + "'").c_str()); }

  std::string path(const char* name) const { return _dir + "/" + name; }
  static void writeFile(const std::string& file, const char* text) {
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(_dir.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }

  std::string _dir;
};

// Each kind of target: a new file, an existing one (its permission bits kept), one reached
// through a symbolic link (the link stays a link, its file gets the bytes) and a dangling link
// (written in place: the file appears where the link points). After the commit the directory
// holds exactly the expected entries: no temporary file is left.
TEST_F(FileSystemTest, CommitPutsTheBytesWhereTheTargetIs) {
  writeFile(path("old"), "old content");
  ASSERT_EQ(chmod(path("old").c_str(), 0640), 0);
  writeFile(path("linked"), "old content");
  ASSERT_EQ(symlink(path("linked").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(symlink(path("created").c_str(), path("dangling").c_str()), 0);
  struct Case {
    const char* name;  // what is saved
    const char* file;  // where the bytes must end up
    bool inPlace;
  } cases[] = {{"new", "new", false}, {"old", "old", false}, {"link", "linked", false}, {"dangling", "created", true}};
  for (const Case& c : cases) {
    FILE* file = nullptr;
    FileSystem::Replacement* save = FileSystem::openReplacement(path(c.name).c_str(), &file);
    ASSERT_NE(save, nullptr) << c.name;
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(FileSystem::isReplacementInPlace(save), c.inPlace) << c.name;
    fputs("new content", file);
    EXPECT_TRUE(FileSystem::commitReplacement(save)) << c.name;
    EXPECT_EQ(readFile(path(c.file)), "new content") << c.name;
  }
  struct stat info;
  ASSERT_EQ(stat(path("old").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(lstat(path("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(entries(), (std::set<std::string>{"new", "old", "linked", "link", "dangling", "created"}));
}

// A target that cannot be opened: null, no file, errno telling why, and nothing left behind.
TEST_F(FileSystemTest, FailedOpenLeavesNothing) {
  struct Case {
    std::string target;
    int error;
  } cases[] = {{"", ENOENT}, {path("missing/file"), ENOENT}, {_dir, EISDIR}};
  for (const Case& c : cases) {
    FILE* file = reinterpret_cast<FILE*>(1);
    errno = 0;
    EXPECT_EQ(FileSystem::openReplacement(c.target.c_str(), &file), nullptr) << c.target;
    EXPECT_EQ(errno, c.error) << c.target;
    EXPECT_EQ(file, nullptr) << c.target;
  }
  EXPECT_TRUE(entries().empty());
}

// An abandoned save leaves the target as it was and no temporary file.
TEST_F(FileSystemTest, AbandonKeepsTheTarget) {
  writeFile(path("kept"), "old content");
  FILE* file = nullptr;
  FileSystem::Replacement* save = FileSystem::openReplacement(path("kept").c_str(), &file);
  ASSERT_NE(save, nullptr);
  fputs("never seen", file);
  FileSystem::abandonReplacement(save);
  EXPECT_EQ(readFile(path("kept")), "old content");
  EXPECT_EQ(entries(), std::set<std::string>{"kept"});
}

// A mapping shows the file's bytes and size (through a symbolic link too), also after its pages
// were released; an empty file maps to no bytes; a directory, a named pipe and a missing file give
// null with errno saying why.
TEST_F(FileSystemTest, MapFileShowsTheBytesOrSaysWhyNot) {
  writeFile(path("data"), "mapped bytes");
  ASSERT_EQ(symlink(path("data").c_str(), path("link").c_str()), 0);
  for (const char* name : {"data", "link"}) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    FileSystem::Mapping* mapping = FileSystem::mapFile(path(name).c_str(), &data, &size);
    ASSERT_NE(mapping, nullptr) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "mapped bytes") << name;
    FileSystem::unmapFile(mapping);
  }
  // Released pages (any range, even one reaching past the mapping) read the same bytes again.
  std::string pages;
  for (int i = 0; i < 3 * 4096 + 100; ++i) pages += static_cast<char>('a' + i % 26);
  writeFile(path("pages"), pages.c_str());
  {
    const unsigned char* data = nullptr;
    size_t size = 0;
    FileSystem::Mapping* mapping = FileSystem::mapFile(path("pages").c_str(), &data, &size);
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(data), size), pages);
    FileSystem::releaseMappedPages(mapping, data + 10, 2 * 4096);
    FileSystem::releaseMappedPages(mapping, data, size + 10000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), pages);
    FileSystem::unmapFile(mapping);
  }

  writeFile(path("empty"), "");
  const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
  size_t size = 1;
  FileSystem::Mapping* empty = FileSystem::mapFile(path("empty").c_str(), &data, &size);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  FileSystem::unmapFile(empty);

  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;
  };
  // The pipe has no writer: a blocking open would wait for one.
  const Case cases[] = {{_dir, EINVAL}, {path("pipe"), EINVAL}, {path("missing"), ENOENT}};
  for (const Case& c : cases) {
    data = reinterpret_cast<const unsigned char*>("x");
    size = 1;
    errno = 0;
    EXPECT_EQ(FileSystem::mapFile(c.path.c_str(), &data, &size), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  }
  FileSystem::unmapFile(nullptr);
}

}  // namespace
