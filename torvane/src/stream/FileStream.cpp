// FileStream.cpp - a file through the platform's fopen, fread, fwrite, fflush and fclose.
#include <torvane/FileStream.h>

namespace torvane {

FileStream::FileStream() : _pFile(nullptr), _nSize(0) {
  // A file delivers what it holds at once; reading past what a caller needs waits for nothing.
  setReadAhead(true);
}

FileStream::~FileStream() { close(); }

bool FileStream::open(const char* path, STREAM_MODE mode) {
  close();
  if (mode == kREAD) {
    _pFile = fopen(path, "rb");
    _nSize = getFileSize(path);
  } else if (mode == kWRITE) {
    _pFile = fopen(path, "wb");
  } else {
    setStreamMode(kNO_MODE);
    setStreamState(kFAILED);
    return false;
  }
  setStreamMode(mode);
  if (_pFile == nullptr) {
    setStreamState(kFAILED);
    return false;
  }
  setStreamState(kREADY);
  return true;
}

void FileStream::close() {
  if (_pFile != nullptr) fclose(_pFile);
  _pFile = nullptr;
  setStreamMode(kNO_MODE);
  setStreamState(kIDLE);
}

unsigned int FileStream::getStreamSize() const { return _nSize; }

bool FileStream::isTerminated() const {
  if (!isAvailable()) return true;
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
  return static_cast<unsigned int>(fwrite(buffer, 1, n, _pFile));
}

void FileStream::_flush() {
  if (_pFile != nullptr) fflush(_pFile);
}

}  // namespace torvane
