// FileStream.h - FileStream, a stream over a file opened through the platform's file services.
//
// A file is opened for reading ("rb") or for writing ("wb", which truncates); the stream owns it
// until close or destruction. The size of a file opened for reading is taken when it is opened.
//
// A save that must not lose the file it replaces opens with openReplacing: the bytes go to a
// temporary file beside the target, and only commit puts them in the target's place; closing or
// destroying the stream without commit leaves the target as it was and removes the temporary
// file (see kesh::FileSystem::openReplacement).
#pragma once

#include <keshbase/FileSystem.h>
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
  // Closes whatever was open, then opens a replacement of `path` for writing (kWRITE): a regular
  // file or none is written through a temporary file, anything else in place. False and kFAILED
  // when nothing can be opened (errno says why).
  bool openReplacing(const char* path);
  // Finishes what was written: flushes, syncs and closes the file and, for a replacement, puts
  // it in the target's place. True only when every step succeeded (a full disk, a failed write
  // and a failed rename give false, with the target as it was). The stream is closed afterwards.
  // For a stream open for reading it only closes and answers true.
  bool commit();
  // Closes the file if one is open (an uncommitted replacement is thrown away); kNO_MODE, kIDLE.
  // The size is kept.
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
  kesh::FileSystem::Replacement* _pReplacement;  // the save in progress of openReplacing, or null
};

}  // namespace torvane
