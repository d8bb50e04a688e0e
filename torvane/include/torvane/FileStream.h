// FileStream.h - FileStream, a stream over a file opened through the platform's file services.
//
// A file is opened for reading ("rb") or for writing ("wb", which truncates); the stream owns it
// until close or destruction. The size of a file opened for reading is taken when it is opened.
#pragma once

#include <torvane/Stream.h>

#include <cstdio>

namespace torvane {

class TORVANE_API FileStream : public Stream {
 public:
  // No file, size 0, not opened.
  FileStream();
  // Closes the file.
  ~FileStream() override;

  // Closes whatever was open, then opens `path` for kREAD or kWRITE. Returns true and kREADY on
  // success; false and kFAILED when the file cannot be opened or the mode is neither (then the
  // mode is kNO_MODE).
  bool open(const char* path, STREAM_MODE mode);
  // Closes the file if one is open; kNO_MODE, kIDLE. The size is kept.
  void close();

  // Size of the file last opened for reading; 0 when it could not be opened.
  unsigned int getStreamSize() const override;
  // True when not available, otherwise once a read has hit the end of the file.
  bool isTerminated() const override;

 private:
  // Requires mode kREAD. Without a file 0.
  unsigned int _read(unsigned char* buffer, unsigned int n) override;
  // Requires mode kWRITE. Without a file 0.
  unsigned int _write(const unsigned char* buffer, unsigned int n) override;
  void _flush() override;

  FILE* _pFile;
  unsigned int _nSize;
};

}  // namespace torvane
