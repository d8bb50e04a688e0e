// Serializer.h - Serializer, the front end that saves and loads object graphs.
//
// A file name's extension (what follows its last '.') selects a SerializeHandler from a
// process-wide registry; the handler builds the stream chain and the format processor. Saving
// collects the root and everything reachable from it into the serializer's ObjectDatabase, sets
// the meta texts "rootclass" and "depend" and lets the processor write; loading replaces the
// database with the one the processor reads, binds its imports against the reference databases
// and hands out the root with one link for the caller. Memory buffers skip the registry for the
// binary format (either byte order) and find the XML processor through the handler of "tvx".
//
// The registry. Entries are appended and never removed: an extension registered twice keeps
// its first entry winning the lookup, unregisterHandler only empties an entry. Every access
// holds the platform's global lock; the registry owns the handlers still registered when it
// terminates. The default handlers ("tvx", "tvo", "tvl", "tvb", "tvz") belong to the object
// library's own library (Libtorvane); the start-up (System) installs them and takes them back.
//
// Saving to a file never loses the file that was there: the bytes go to a temporary file beside
// it that takes the file's place only when the whole save succeeded (see FileStream::
// openReplacing); a device or a named pipe is written in place.
//
// A serializer object is used by one thread at a time. Failures are reported at error level
// (with the file name and the format) and answered with false or null.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/NonCopyable.h>

namespace torvane {

class ChunkProcessor;
class Object;
class ObjectDatabase;
class SerializeHandler;
class Stream;

class TORVANE_API Serializer : public NonCopyable {
 public:
  // The format of a memory buffer.
  enum BUFFER_TYPE {
    kBUFFER_AUTO = 0,    // binary by its magic ("TRVX", "XVRT"), XML by "<?xm" or "<tor"
    kBUFFER_BINARY = 1,  // ChunkProcessorBinary
    kBUFFER_XML = 2      // the processor of the handler registered for "tvx"
  };

  // Told how far a save or load has come: `done` of `total` objects, `bSaving` for a save.
  // Returning false cancels it (see setProgressCallback). The same type as
  // ChunkProcessor::ProgressCallback.
  typedef bool (*ProgressCallback)(void* pContext, unsigned long long done,
                                   unsigned long long total, bool bSaving);

  // One registry entry: an extension of at most 3 characters and its handler (null once
  // unregistered).
  struct Handler {
    char extension[4];
    const SerializeHandler* pHandler;
  };

  // ---- the registry ------------------------------------------------------------------------
  // Creates the empty registry (once; a second call does nothing).
  static void initializeSerializer();
  // Destroys every handler still registered (each once), then the registry.
  static void terminateSerializer();
  // True between initializeSerializer and terminateSerializer.
  static bool isSerializerAvailable();
  // Appends an entry. Requires an extension of at most 3 characters
  // ("pExtension && ( strlen( pExtension ) < 4 )"); false without a registry, a handler or such
  // an extension.
  static bool registerHandler(const SerializeHandler* pHandler, const char* pExtension);
  // Empties every entry holding the handler; the entries stay and the handler is not destroyed.
  static void unregisterHandler(const SerializeHandler* pHandler);
  // The first entry with a handler whose extension equals `pExtension` exactly (same assertion
  // as registerHandler). None: null, and the debug output (level 3, off unless a program raises
  // the debug level) gets "not found '%s' handler", "dump All Handler" and one line " '%s'" per
  // entry with a handler.
  static const SerializeHandler* getHandlerByExtension(const char* pExtension);
  // Entries, unregistered ones included.
  static int getNumHandler();
  // The entry's handler; null for an unregistered entry or an id out of range.
  static const SerializeHandler* getHandler(int id);
  // The entry's extension; requires "id >= 0 && id < (int)_pHandlerList->getSize()".
  static const char* getHandlerExtension(int id);

  // ---- names -------------------------------------------------------------------------------
  // What follows the last '.' of `name` (directory parts included in the search), into `buffer`
  // of `size` bytes; empty without '.'. False (and an empty buffer) when it does not fit.
  static bool getExtension(char* buffer, unsigned int size, const char* name);
  // The file name without directory and extension: from after the last '/' or '\' up to the
  // first '.' after it. Requires "buf != 0 && name != 0"; false (empty) when it does not fit.
  static bool getBody(char* buffer, unsigned int size, const char* name);

  // ---- a serializer ------------------------------------------------------------------------
  // A new empty database, no reference databases.
  Serializer();
  // Finishes a pending header-only load, then destroys the database.
  ~Serializer();

  // The database (null after a failed load).
  ObjectDatabase* getDatabase() const { return _pDatabase; }
  // Destroys the current database and takes ownership of `pDatabase` (may be null).
  void setDatabase(ObjectDatabase* pDatabase);

  // Installs the callback the following saves and loads report to, with `pContext` handed back
  // (null: none). Each save or load calls it with 0 before the first object, at most every
  // ceil(total / 100) objects (done rising) and once with done == total: at most 101 calls,
  // whatever the object count (a load of no objects: none). Returning false cancels, with one
  // diagnosis at warning level (the program's own wish, no error): a cancelled save writes
  // nothing and returns false (a file being replaced stays as it was), a cancelled load returns
  // null and keeps no object, as a failed load does.
  void setProgressCallback(ProgressCallback pCallback, void* pContext);

  // Databases whose exports may bind a loaded database's imports; not owned.
  void appendReferenceDatabase(const ObjectDatabase* pDatabase);
  // Replaces every occurrence with null; true when there was one.
  bool removeReferenceDatabase(const ObjectDatabase* pDatabase);
  void clearReferenceDatabase();

  // The stream chain of the handler of `name`'s extension, built on `base` when given; without
  // a handler, "Serializer : Don't know how to handle <.%s>.\n" at error level and null. The
  // caller owns the result.
  Stream* createStreamChain(const char* name, bool write, Stream* base);

  // Saves: adds `pRoot` (may be null) and everything it reaches to the database (earlier calls
  // accumulate; the first root stays object 0), names the database (`pDatabaseName`, else the
  // body of `name` when it has no name yet), sets "rootclass" and "depend" and writes it in the
  // format of `name`'s extension, to `pStream` when given (the caller's, written as it is) or to
  // the file `name`, which is replaced only when the whole save succeeded. False when nothing
  // valid was written. A serializer without database (after a failed load) starts a new one.
  bool serialize(Object* pRoot, const char* name, const char* pDatabaseName = nullptr,
                 Stream* pStream = nullptr);
  // Loads the file `name` (or `pStream`, which stays the caller's) in the format of the name's
  // extension; the previous database is destroyed first. Returns the root with one link owned by
  // the caller (release it with unlink), or null: on failure (the serializer then holds no
  // database) and while imports are unresolved (the objects are in getDatabase(); add reference
  // databases and call resolve()). Continues a pending header-only load (then `pStream` must be
  // null or that load's stream).
  Object* deserialize(const char* name, Stream* pStream = nullptr);
  // Reads only the header (name and meta texts) and keeps the read open for a following
  // deserialize or deserializeFromMemory. The database stays the serializer's. Null on failure.
  ObjectDatabase* deserializeHeaderOnly(const char* name, Stream* pStream = nullptr);
  // Loads from `size` bytes at `buffer` (not copied: valid during the call, and after a
  // header-only load until its continuation), never decompressing. Buffers of 4 bytes or fewer, and under kBUFFER_AUTO buffers that are neither
  // binary nor XML, are refused at error level.
  Object* deserializeFromMemory(const unsigned char* buffer, unsigned int size,
                                BUFFER_TYPE type = kBUFFER_AUTO);
  ObjectDatabase* deserializeFromMemoryHeaderOnly(const unsigned char* buffer, unsigned int size,
                                                  BUFFER_TYPE type = kBUFFER_AUTO);
  // Binds the database's unresolved imports against the reference databases, then returns its
  // root with one more link for the caller; null while the database is incomplete or empty.
  Object* resolve();

 private:
  // The handler of `name`'s extension; null (after the registry's report) when none. An
  // extension of 4 or more characters matches none.
  static const SerializeHandler* _findHandler(const char* name, char (&extension)[4]);
  // Drops the database and builds stream and processor for a load of `name`; false when that
  // failed (reported).
  bool _prepareFile(const char* name, Stream* pStream);
  bool _prepareMemory(const unsigned char* buffer, unsigned int size, BUFFER_TYPE type);
  // Reads the rest (after a header-only read) or everything and releases processor and stream.
  Object* _finishLoad();
  // After _prepareFile or _prepareMemory: reads the header only, keeping processor and stream for
  // the rest; on failure releases them (reported) and returns null.
  ObjectDatabase* _readHeaderOnly(bool bPrepared);
  // Releases processor and stream of the current load.
  void _releaseLoad();
  // Reports at error level that the load of `_loadName` failed.
  void _reportLoadFailure() const;

  ObjectDatabase* _pDatabase;
  ProgressCallback _pProgressCallback;
  void* _pProgressContext;
  bool _bOwnStream;
  bool _bHeaderPending;
  ChunkProcessor* _pProcessor;
  Stream* _pStream;
  Extensible<const ObjectDatabase*, 64> _referenceDatabases;
  char _loadName[256];  // what is being loaded (cut to fit), for the diagnoses
  char _loadFormat[8];  // its extension or buffer format

  static Extensible<Handler, 64>* _pHandlerList;
};

}  // namespace torvane
