// SerializeHandler.h - SerializeHandler, what a file extension stands for when saving and loading.
//
// A handler knows the stream chain of its extension (a plain file, or a file behind a
// compressing adapter) and the format processor that reads and writes it. Handlers hold no
// state; the Serializer keeps a process-wide registry of them by extension (see Serializer.h).
//
// Contract of createStream(name, write, base) for every handler:
// - with `base`, the chain is built on it and owns it: the result is `base` itself or a stream
//   that destroys `base` when it is destroyed; the handler never opens a file then;
// - without `base`, the handler opens the file `name` for writing or reading itself;
// - null when the chain cannot be made (nothing is left open then; `base` stays the caller's).
// The caller owns the result.
#pragma once

#include <torvane/NonCopyable.h>

namespace torvane {

class ChunkProcessor;
class Stream;

class TORVANE_API SerializeHandler : public NonCopyable {
 public:
  // A new processor of the handler's format; the caller owns it.
  virtual ChunkProcessor* createChunkProcessor() const = 0;
  // The stream chain for `name` (see above).
  virtual Stream* createStream(const char* name, bool write, Stream* base) const = 0;
  virtual ~SerializeHandler();
};

}  // namespace torvane
