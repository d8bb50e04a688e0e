// FileStream.cpp - a file through the platform's fopen, fread, fwrite, fflush and fclose.
#include <torvane/FileStream.h>

namespace torvane {

FileStream::FileStream() : _pFile(nullptr), _nSize(0), _pReplacement(nullptr) {
  // A file delivers what it holds at once; reading past what a caller needs waits for nothing.
  setReadAhead(true);
}

// close() abandons an uncommitted replacement, so data written after openReplacing is kept only if
// commit() ran first.
FileStream::~FileStream() { close(); }

bool FileStream::open(const char* path, STREAM_MODE mode) {
  // Closing first releases any earlier file or replacement before the stream is reused.
  close();
  if (mode == kREAD) {
    _pFile = fopen(path, "rb");
    // The size is taken from the path only when reading; getStreamSize reports this value.
    _nSize = getFileSize(path);
  } else if (mode == kWRITE) {
    _pFile = fopen(path, "wb");
  } else {
    setStreamMode(kNO_MODE);
    setStreamState(kFAILED);
    return false;
  }
  // The mode is set even when fopen fails; the state then tells the failure.
  setStreamMode(mode);
  if (_pFile == nullptr) {
    setStreamState(kFAILED);
    return false;
  }
  setStreamState(kREADY);
  return true;
}

bool FileStream::openReplacing(const char* path) {
  close();
  setStreamMode(kWRITE);
  FILE* file = nullptr;
  // The replacement holds the FILE, so from here on close and commit go through it instead of
  // fclose.
  _pReplacement = kesh::FileSystem::openReplacement(path, &file);
  if (_pReplacement == nullptr) {
    setStreamState(kFAILED);
    return false;
  }
  _pFile = file;
  setStreamState(kREADY);
  return true;
}

bool FileStream::commit() {
  if (_pFile == nullptr) return false;
  bool ok = true;
  if (getStreamMode() == kWRITE) {
    // Flushing first sends the buffered bytes to the file, so a write failure shows in the state
    // checked next.
    flush();
    if (_pReplacement != nullptr) {
      ok = getStreamState() == kREADY && kesh::FileSystem::commitReplacement(_pReplacement);
      if (getStreamState() != kREADY) kesh::FileSystem::abandonReplacement(_pReplacement);
      _pReplacement = nullptr;
      _pFile = nullptr;  // closed by the commit
    } else {
      ok = getStreamState() == kREADY;
      if (fclose(_pFile) != 0) ok = false;  // the last buffered bytes go out here
      _pFile = nullptr;
    }
  }
  // close() resets the mode and state to idle; in read mode commit only closes and returns true.
  close();
  return ok;
}

void FileStream::close() {
  if (_pReplacement != nullptr) {
    kesh::FileSystem::abandonReplacement(_pReplacement);  // closes the file
    _pReplacement = nullptr;
  } else if (_pFile != nullptr) {
    fclose(_pFile);
  }
  _pFile = nullptr;
  setStreamMode(kNO_MODE);
  setStreamState(kIDLE);
}

bool FileStream::canRewrite() const {
  return getStreamMode() == kWRITE && isAvailable() && kesh::FileSystem::isRewritable(_pFile);
}

bool FileStream::getWritePosition(unsigned long long& offset) const {
  return _pFile != nullptr && kesh::FileSystem::tellFile(_pFile, offset);
}

bool FileStream::rewrite(unsigned long long offset, const unsigned char* data, unsigned int n) {
  KESH_ASSERT(getStreamMode() == kWRITE);
  unsigned long long end = 0;
  // Comparing n against end - offset avoids overflowing offset + n: with end 100 and offset 96, n
  // 8 fails because 8 > 4.
  if (_pFile == nullptr || !kesh::FileSystem::tellFile(_pFile, end) || offset > end ||
      n > end - offset || !kesh::FileSystem::seekFile(_pFile, offset)) {
    setStreamState(kFAILED);
    return false;
  }
  const bool bWritten = write(data, n) == n;
  // Seeking back to the old end lets later writes append after the patch.
  if (!kesh::FileSystem::seekFile(_pFile, end)) {
    setStreamState(kFAILED);
    return false;
  }
  return bWritten;
}

bool FileStream::cutTo(unsigned long long offset) {
  KESH_ASSERT(getStreamMode() == kWRITE);
  if (_pFile == nullptr || !kesh::FileSystem::truncateFile(_pFile, offset)) {
    setStreamState(kFAILED);
    return false;
  }
  // A successful cut sets the state to ready again, clearing an earlier failure.
  setStreamState(kREADY);
  return true;
}

unsigned int FileStream::getStreamSize() const { return _nSize; }

bool FileStream::isTerminated() const {
  if (!isAvailable()) return true;
  // A byte already held back means the stream is not at its end, even if feof is set.
  if (hasPendingByte()) return false;
  return feof(_pFile) != 0;
}

unsigned int FileStream::_read(unsigned char* buffer, unsigned int n) {
  KESH_ASSERT(getStreamMode() == kREAD);
  if (_pFile == nullptr || n == 0) return 0;
  return static_cast<unsigned int>(fread(buffer, 1, n, _pFile));
}

unsigned int FileStream::_write(const unsigned char* buffer, unsigned int n) {
  KESH_ASSERT(getStreamMode() == kWRITE);
  if (_pFile == nullptr || n == 0) return 0;
  const unsigned int written = static_cast<unsigned int>(fwrite(buffer, 1, n, _pFile));
  if (written != n) setStreamState(kFAILED);  // a full disk: the file is incomplete for good
  return written;
}

void FileStream::_flush() {
  // A flush failure marks the stream failed only in write mode.
  if (_pFile != nullptr && fflush(_pFile) != 0 && getStreamMode() == kWRITE) setStreamState(kFAILED);
}

}  // namespace torvane
