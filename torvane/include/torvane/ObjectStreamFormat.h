// ObjectStreamFormat.h - ObjectStreamFormat, the numbers and first bytes every object format,
// its readers and writers, the serializer and tvtool agree on.
//
// Each value is named here once. The global id scheme is the one both formats write: every link
// is one signed 16-bit number g; g = 0 is the null link, g = kFirstObjectId + i the i-th object
// of the stream, g = -1 - k the k-th import symbol (the values 1 to 10000 are never produced).
// The largest database is therefore the one whose last object has the largest positive 16-bit
// id: local ids 0 to kMaxLocalId, kMaxObjects objects. The original form holds no larger
// database, and its readers refuse streams that declare more. The wide form (below) widens the
// ids to 32 bits with the same scheme; a writer uses it only for a database the original form
// cannot hold (the wide XML document likewise, see ChunkProcessorXML.h).
#pragma once

#include <torvane/Export.h>

#include <cstddef>

namespace torvane {

class TORVANE_API ObjectStreamFormat {
 public:
  // ---- global ids ------------------------------------------------------------------------------
  static const int kNullId = 0;
  static const int kFirstObjectId = 10001;
  static const int kMaxGlobalId = 32767;
  static const int kMaxLocalId = kMaxGlobalId - kFirstObjectId;  // 22,766
  static const int kMaxObjects = kMaxLocalId + 1;                // 22,767
  // Import symbols: external ids 0 to 32,767 (global ids -1 to -32,768).
  static const int kMaxImports = 32768;

  // ---- the binary object stream ----------------------------------------------------------------
  // Class references and super references are 1-based s16 values.
  static const int kMaxClasses = 32767;
  // Texts with a one-byte count (names) hold at most 126 characters; with a 16-bit count
  // (meta texts, the database name, String values) at most 32,766.
  static const int kMaxShortText = 126;
  static const int kMaxLongText = 32766;
  // The header: magic, major and minor version (s16 each), payload size and CRC (u32 each).
  static const unsigned int kHeaderSize = 16;
  // The payload is padded to a multiple of this many bytes.
  static const unsigned int kPaddingUnit = 32;
  // A whole stream, either form, header and padding included, takes at most this many bytes
  // (4 GiB - 8 KiB): its payload size is a 32-bit number, and the stream is built in one block.
  static const unsigned int kMaxStreamSize = 0xFFFFE000u;
  // The magic read as a little-endian number: the bytes "TRVX" (little-endian streams); a
  // big-endian stream starts with "XVRT".
  static const unsigned int kMagicLE = 0x58565254u;

  // ---- the wide binary object stream -----------------------------------------------------------
  // The same layout with wider numbers, written only for a database the original form cannot
  // hold (docs/binary-format.md): global ids are signed 32-bit with the same scheme, so local ids
  // run from 0 to kMaxWideLocalId; every text count (names, meta texts, String values) and the
  // object count are 32-bit; long and unsigned long take 64 bits.
  static const int kMaxWideGlobalId = 2147483647;
  static const int kMaxWideLocalId = kMaxWideGlobalId - kFirstObjectId;  // 2,147,473,646
  static const int kMaxWideObjects = kMaxWideLocalId + 1;                // 2,147,473,647
  // Import symbols: external ids 0 to kMaxWideImports - 1 (global ids -1 down to -2^31 + 1).
  static const int kMaxWideImports = 2147483647;
  // A text with a 32-bit count holds at most this many characters (count = length + 1).
  static const int kMaxWideText = 2147483646;
  // The magic read as a little-endian number: the bytes "TRVW" (little-endian wide streams); a
  // big-endian wide stream starts with "WVRT". Readers of the original form refuse both.
  static const unsigned int kMagicWideLE = 0x57565254u;
  // The widths in bytes a wide header states at offsets 4 to 6 (ids, counts, long values); the
  // byte at offset 7 is 0.
  static const unsigned char kWideIdWidth = 4;
  static const unsigned char kWideCountWidth = 4;
  static const unsigned char kWideLongWidth = 8;

  // ---- what the original form holds ---------------------------------------------------------
  // The rules by which the binary writer chooses the form: it writes the original form while
  // every one holds and the wide form as soon as one does not (an object or import count at
  // the start, a text or long value where the write meets it). Tools that tell why a stream is
  // wide ask the same rules.
  // A database of `count` objects; an import list of `count` symbols.
  static bool originalHoldsObjects(long long count) { return count <= kMaxObjects; }
  static bool originalHoldsImports(long long count) { return count <= kMaxImports; }
  // A name with a one-byte count (a class, field, library, export, import or database name) and
  // a text with a 16-bit count (a meta text, a String value) of `length` characters.
  static bool originalHoldsName(unsigned long long length) {
    return length <= static_cast<unsigned>(kMaxShortText);
  }
  static bool originalHoldsText(unsigned long long length) {
    return length <= static_cast<unsigned>(kMaxLongText);
  }
  // A long and an unsigned long value: 32 bits in the original form (sign- and zero-extended
  // when read), 64 in the wide one. Values of long long, unsigned long long and double take 64
  // bits in both forms and are never a reason for the wide one.
  static bool originalHoldsLong(long long value) {
    return value >= -2147483647LL - 1 && value <= 2147483647LL;
  }
  static bool originalHoldsUnsignedLong(unsigned long long value) { return value <= 0xFFFFFFFFull; }

  // True when `size` bytes at `bytes` start with either magic ("TRVX" or "XVRT").
  static bool hasBinaryMagic(const void* bytes, size_t size);
  // True when `size` bytes at `bytes` start with either magic of the wide form ("TRVW" or
  // "WVRT").
  static bool hasWideBinaryMagic(const void* bytes, size_t size);
  // True when the bytes start like an XML document: after an optional UTF-8 byte-order mark and
  // white space, a declaration ("<?xm"), a comment or document type ("<!") or the document
  // element ("<tor"). A document type is refused by the XML reader, which names it.
  static bool looksLikeXML(const void* bytes, size_t size);
  // True when the prolog of an XML document (after an optional UTF-8 byte-order mark: white
  // space, the declaration, processing instructions and comments) holds a document type
  // declaration ("<!DOCTYPE"). Such a document is refused by the XML reader; text inside a
  // comment or after the document element is not looked at. Reads no byte beyond `size`.
  static bool declaresDocumentType(const void* bytes, size_t size);
};

}  // namespace torvane
