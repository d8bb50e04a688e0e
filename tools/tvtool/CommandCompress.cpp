// CommandCompress.cpp - tvtool compress and decompress: any file through a stream adapter.
//
// The input is mapped (ToolInput::open) and goes through the adapter piece by piece, so that
// neither command holds a copy of it; the output is written as it comes.
#include "Commands.h"

#include "BytesStream.h"
#include "Progress.h"
#include "ToolMessages.h"
#include "ToolSteps.h"

#include <torvane/FileStream.h>
#include <torvane/StreamAdapter.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tvtool {

namespace {

// One mebibyte: each adapter write and read passes at most this many bytes, so a count always fits
// the Stream calls' unsigned int while the mapped input's size is a size_t.
const size_t kCopyChunk = size_t(1) << 20;

// Opens the input of compress or decompress; false (reported) when it cannot.
bool openInput(const std::string& in, ToolInput& input) {
  if (input.open(in.c_str())) return true;
  message("%s: %s", in.c_str(), input.getError().c_str());
  return false;
}

}  // namespace

int commandCompress(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  ToolInput input;
  torvane::FileStream target;
  // Both ends are opened before any byte moves; either failure gives kBAD_INPUT.
  if (!openInput(in, input) || !openTarget(out, target)) return kBAD_INPUT;
  const unsigned char* bytes = input.data();
  const size_t size = input.size();
  Progress progress("compressing", in.c_str(), size, size > ToolInput::kProgressBytes);
  std::unique_ptr<torvane::StreamAdapter> adapter(
      ToolInput::newAdapter(static_cast<ToolInput::Compression>(options.compression)));
  adapter->attach(&target, false);
  bool good = true;
  // The input goes in chunks, e.g. 2.5 MiB as 1 MiB, 1 MiB and 0.5 MiB; a short write stops the
  // loop.
  for (size_t at = 0; good && at < size; at += kCopyChunk) {
    const unsigned int n = static_cast<unsigned int>(std::min(kCopyChunk, size - at));
    good = adapter->write(bytes + at, n) == n;
    progress.update(at + n);
  }
  // Flushing first pushes out what the adapter still buffers, so that its state and the target's
  // reflect all the output.
  adapter->flush();
  good = good && adapter->getAdapterState() == torvane::StreamAdapter::kADAPTER_OK &&
         target.getStreamState() != torvane::Stream::kFAILED;
  adapter->detach();
  return commitTarget(out, target, good);
}

int commandDecompress(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  ToolInput input;
  if (!openInput(in, input)) return kBAD_INPUT;
  // The header alone chooses the adapter; a negative kind means no adapter header was found.
  const int kind = torvane::StreamAdapter::getHeaderKind(input.data(), input.size());
  if (kind < 0) {
    message("%s: not a compressed stream (no adapter header)", in.c_str());
    return kBAD_INPUT;
  }
  // A negative compression means none was asked for; one that was given must match the header.
  if (options.compression >= 0 && options.compression != kind) {
    message("%s: compressed with %s, not %s", in.c_str(), compressionName(kind),
            compressionName(options.compression));
    return kBAD_INPUT;
  }
  torvane::FileStream target;
  if (!openTarget(out, target)) return kBAD_INPUT;
  Progress progress("decompressing", in.c_str(), input.size(),
                    input.size() > ToolInput::kProgressBytes);
  // Collects the library's messages while decoding; its detail() is added to the damage report
  // below.
  CaptureScope capture;
  BytesStream source(input.data(), input.size());
  std::unique_ptr<torvane::StreamAdapter> adapter(
      ToolInput::newAdapter(static_cast<ToolInput::Compression>(kind)));
  adapter->attach(&source, false);
  std::vector<unsigned char> block(kCopyChunk);
  bool good = true;
  for (;;) {
    // A read of 0 ends the loop both at the end and on a failure; the adapter state checked after
    // the loop tells them apart.
    const unsigned int got = adapter->read(block.data(), static_cast<unsigned int>(block.size()));
    if (got == 0) break;
    // Progress counts compressed bytes consumed, matching the input size given as the total.
    progress.update(source.getPosition());
    if (target.write(block.data(), got) != got) {
      good = false;
      break;
    }
  }
  if (adapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) {
    message("%s: the compressed data is damaged%s", in.c_str(), CaptureScope::detail().c_str());
    return kBAD_INPUT;  // the target is left as it was
  }
  return commitTarget(out, target, good);
}

}  // namespace tvtool
