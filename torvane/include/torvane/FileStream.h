// FileStream.h - FileStream, a stream over a file opened through the platform's file services.
//
// A file is opened for reading ("rb") or for writing ("wb", which truncates); the stream owns it
// until close or destruction. The size of a file opened for reading is taken when it is opened.
//
// A save that must not lose the file it replaces opens with openReplacing: the bytes go to a
// temporary file beside the target, and only commit puts them in the target's place; closing or
// destroying the stream without commit leaves the target as it was and removes the temporary
// file (see kesh::FileSystem::openReplacement).
//
// A stream written to a regular file (opened with open or openReplacing) can go back over what it
// took: canRewrite says so, and then getWritePosition, rewrite and cutTo may be used. This is how
// a writer learns that it may hand its output over in pieces and fill in a header last
// (ChunkProcessorBinary does, for a stream that is a FileStream); memory, socket and compressing
// streams, and a file stream on a device or a named pipe, cannot, and get the whole output in one
// write as before.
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

  // ---- going back over what was written ---------------------------------------------------------
  // True while the stream is open for writing, kREADY, on a regular file (a replacement's
  // temporary file included); false for reading, after a failure, and for a device, a named pipe
  // or a terminal written in place. The three operations below require it.
  bool canRewrite() const;
  // The offset from the file's start where the next byte goes; false when it cannot be told.
  bool getWritePosition(unsigned long long& offset) const;
  // Writes the n bytes at `offset` over bytes already written, through write (a failure marks the
  // stream kFAILED, as a failed write does), and moves back to the end of what was written. True
  // when every byte went.
  bool rewrite(unsigned long long offset, const unsigned char* data, unsigned int n);
  // Drops every byte from `offset` on, also bytes still buffered or refused by a full disk: the
  // file ends there, the next write goes there and the stream is kREADY again. False, and kFAILED,
  // when the cut failed.
  bool cutTo(unsigned long long offset);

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
