// CommandCompress.cpp - tvtool compress and decompress: any file through a stream adapter.
#include "Commands.h"

#include "Progress.h"
#include "ToolMessages.h"
#include "ToolSteps.h"

#include <torvane/FileStream.h>
#include <torvane/MemoryStream.h>
#include <torvane/StreamAdapter.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tvtool {

namespace {

const size_t kCopyChunk = size_t(1) << 20;

// Reads the input of compress or decompress whole; false (reported) when it cannot.
bool readWhole(const std::string& in, std::vector<unsigned char>& bytes) {
  std::string error;
  if (ToolInput::readFile(in.c_str(), ToolInput::kMaxBytes, bytes, error)) return true;
  message("%s: %s", in.c_str(), error.c_str());
  return false;
}

// Input sizes fit the streams' 32-bit counts.
static_assert(ToolInput::kMaxBytes <= 0xFFFFFFFFu, "inputs larger than a stream can count");

}  // namespace

int commandCompress(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::vector<unsigned char> bytes;
  torvane::FileStream target;
  if (!readWhole(in, bytes) || !openTarget(out, target)) return kBAD_INPUT;
  Progress progress("compressing", in.c_str(), bytes.size(),
                    bytes.size() > ToolInput::kProgressBytes);
  std::unique_ptr<torvane::StreamAdapter> adapter(
      ToolInput::newAdapter(static_cast<ToolInput::Compression>(options.compression)));
  adapter->attach(&target, false);
  bool good = true;
  for (size_t at = 0; good && at < bytes.size(); at += kCopyChunk) {
    const unsigned int n = static_cast<unsigned int>(std::min(kCopyChunk, bytes.size() - at));
    good = adapter->write(bytes.data() + at, n) == n;
    progress.update(at + n);
  }
  adapter->flush();
  good = good && adapter->getAdapterState() == torvane::StreamAdapter::kADAPTER_OK &&
         target.getStreamState() != torvane::Stream::kFAILED;
  adapter->detach();
  return commitTarget(out, target, good);
}

int commandDecompress(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::vector<unsigned char> bytes;
  if (!readWhole(in, bytes)) return kBAD_INPUT;
  const int kind = torvane::StreamAdapter::getHeaderKind(bytes.data(), bytes.size());
  if (kind < 0) {
    message("%s: not a compressed stream (no adapter header)", in.c_str());
    return kBAD_INPUT;
  }
  if (options.compression >= 0 && options.compression != kind) {
    message("%s: compressed with %s, not %s", in.c_str(), compressionName(kind),
            compressionName(options.compression));
    return kBAD_INPUT;
  }
  torvane::FileStream target;
  if (!openTarget(out, target)) return kBAD_INPUT;
  Progress progress("decompressing", in.c_str(), bytes.size(),
                    bytes.size() > ToolInput::kProgressBytes);
  CaptureScope capture;
  torvane::MemoryStream source;
  source.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  std::unique_ptr<torvane::StreamAdapter> adapter(
      ToolInput::newAdapter(static_cast<ToolInput::Compression>(kind)));
  adapter->attach(&source, false);
  std::vector<unsigned char> block(kCopyChunk);
  bool good = true;
  for (;;) {
    const unsigned int got = adapter->read(block.data(), static_cast<unsigned int>(block.size()));
    if (got == 0) break;
    progress.update(source.getPos());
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
