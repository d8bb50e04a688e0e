// ChunkProcessor.h - ChunkProcessor, the base of the stream formats.
//
// Everything that does not depend on the encoding: the entry points write, parse and
// parseHeaderOnly with their fixed order of hook calls; the walk over a database's objects and
// the field plan of each object's class (FieldPlan.h) on writing, with the dispatch of each field
// to the hook of its kind; and on reading the
// table of the stream's objects (the local object list), the deferred binding of links to
// objects that come later in the stream, and the export and import symbols read from it. A
// processor serves one write or one read at a time.
//
// Ids. Every link in a stream is one global id g (ObjectStreamFormat.h names the numbers), signed
// 16-bit in the original forms and signed 32-bit in the wide ones (the wide binary stream, the
// wide XML document): g > 0 is the local object g - kFirstObjectId (the values 1 to
// kFirstObjectId - 1 are never produced), 0 the null link, g < 0 the import symbol -1 - g. Local
// ids therefore run from 0 to kMaxLocalId (wide: kMaxWideLocalId): a stream holds at most
// kMaxObjects (kMaxWideObjects) objects.
//
// Reading. Every reader walks the same steps, whatever its encoding: it allocates the local list
// for the objects its stream declares, creates each object from the class its record names
// (createLocalObject), binds the links it reads (resolveObjectField, bindLink), binds the
// forward links once all objects exist (resolveLocalObjectChain), lets every object accept its
// data (acceptLocalObjects) and binds the exports (registExportList). When its doParsing fails,
// the base releases what the read made (releaseReadObjects) and destroys the database.
//
// Forward links. A link to an object that comes later in the stream is threaded, without
// allocation, through the link's own storage slot into a chain headed by the local entry of the
// wanted object; resolveLocalObjectChain writes the object's address into every slot of its
// chain once all objects exist. A slot in a chain holds no object (it holds the next slot's
// address), so a read that fails takes every chain apart again, leaving those slots null, before
// the objects are destroyed. Each entry also remembers the most derived class its links demand;
// an object of another class fails the read, so that no typed slot ever holds an object of a
// foreign class.
//
// Bad input: every id and count is checked before use in every build; a failure is reported at
// error level, makes the read fail, and leaves nothing behind (see parse): the chains are taken
// apart, the links of the objects read are cleared (so that a cycle of counted links a stream
// may describe does not outlive the failure) and the database with every object is destroyed.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/FieldPlan.h>
#include <torvane/NonCopyable.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/String.h>

namespace torvane {

class ClassObject;
class FieldObject;
class LibraryBase;
class Object;
class ObjectArrayFieldAbstract;
class ObjectDatabase;
class ObjectFieldAbstract;
class PrimitiveOperator;
class Stream;

class TORVANE_API ChunkProcessor : public NonCopyable {
 public:
  // An export symbol read from a stream.
  struct SymbolEntry {
    String symbol;
    int localId;
  };
  // Told how far a write or read has come: `done` of `total` objects, `bSaving` for a write.
  // Returning false cancels it: a write then emits nothing, a read fails and leaves nothing.
  typedef bool (*ProgressCallback)(void* pContext, unsigned long long done,
                                   unsigned long long total, bool bSaving);
  ChunkProcessor();
  // Frees the local list and the symbol lists. A derived processor releases a pending header's
  // state first. A database returned by parseHeaderOnly and not continued stays the caller's.
  virtual ~ChunkProcessor();

  // Writes the database to the stream. False without output for a null stream or database, for
  // a database of more objects than the format's streams can address (more than getMaxObjects;
  // "localID was overflow." at error level) and when the format reports a
  // failure (a value that does not fit its encoding, a link to an object that is neither in the
  // database nor among its imports) and when the program cancels through its progress
  // callback; the format then writes nothing. A format may ask to write
  // the database again in another form (repeatWriting): every object's preSerialize then runs
  // once more.
  bool write(Stream* pStream, ObjectDatabase* pDatabase);
  // The most objects one stream of this format addresses: kMaxObjects (22,767) unless the format
  // says otherwise (the binary and the XML format: what their wide form addresses while it is
  // allowed).
  virtual int getMaxObjects() const;
  // Reads a database from the stream; null on failure, after a diagnosis at error level (a
  // cancel through the progress callback: at warning level). A failed
  // read destroys every object it created and leaves no chain and no foreign object in any link.
  // After parseHeaderOnly it continues that read on the same stream (requires the same stream,
  // "pStream == _pStream") with the database that call returned; after a failed header-only read
  // it reads nothing and returns null. The caller owns the result.
  ObjectDatabase* parse(Stream* pStream);
  // Reads only the header: a database with the name and the meta texts, no objects; null on
  // failure. A following parse continues the read. The database belongs to the caller, but parse
  // fills it (or destroys it, when the read then fails).
  ObjectDatabase* parseHeaderOnly(Stream* pStream);

  ObjectDatabase* getObjectDatabase() const { return _pDatabase; }
  PrimitiveOperator* getPrimitiveOperator() const { return _pOperator; }

  // The object of a local id; null for an unfilled entry; outside the list, null after
  // "ChunkProcessor : get-id(%d) is out of range." at error level.
  Object* getLocalObject(int localId) const;
  // The object's database id + kFirstObjectId (a 32-bit id: the wide form's scheme, which the
  // original one shares up to kMaxGlobalId); 0 for null and for an object that is not in the
  // database being written or read (no global id exists for it).
  int getGlobalId(const Object* pObject) const;
  // Not available: "getExternalObject : not implemented yet." at warning level, null.
  Object* getExternalObject(int extId) const;

  // Binds one link read from a stream: the link of `pOFA` (or element `index` of `pOAFA`) in
  // `pObject` to the object of global id `globalId`. An import becomes an unresolved entry of the
  // database (the link null), 0 a null link, a created object is linked at once (through the
  // field, which takes a counted link itself), a later one is chained. False, after a diagnosis
  // at error level and with the link null, for an id outside the import or local list, an
  // object of a class the field does not accept, and a field without storage slot.
  bool resolveObjectField(Object* pObject, const ObjectFieldAbstract* pOFA, int globalId);
  bool resolveObjectField(Object* pObject, const ObjectArrayFieldAbstract* pOAFA, int index,
                          int globalId);
  // The same for the link entry of a field plan (a link, or element `index` of a link array
  // whose size the caller has set), with the entry's field class and counting: the form a reader
  // walking the plan uses. Requires a link entry and, for an array, an index inside it. One
  // difference: a counted link to an object already created is stored at once, but the target
  // receives its link when resolveLocalObjectChain runs (which every read calls once all objects
  // exist), so that binding touches only the stream's object table, not the target.
  // A reader that binds links later than it reads them gives `holderId`, the local id of
  // `pObject`: a target that comes after it in the stream is then bound as a forward link even
  // when it exists by now, so that what a stream means does not depend on when it is bound.
  bool bindLink(Object* pObject, const FieldPlan::Entry& entry, int index, int globalId,
                int holderId = -1);
  // One link read from a stream and bound later (bindLinks): bindLink's arguments, with the
  // address of the link's storage slot when the reader took it while reading (null: asked of the
  // field when bound). The slot must still be the link's when the link is bound.
  struct PendingLink {
    Object* pObject;
    const FieldPlan::Entry* pEntry;
    void** ppSlot;
    int index;
    int globalId;
    int holderId;
  };
  // Binds the links in order as bindLink binds each; false at the first that fails (after its
  // diagnosis; the links after it stay unbound).
  bool bindLinks(const PendingLink* pLinks, unsigned int n);
  // After all objects of a stream exist: for each local entry in id order, writes the object
  // into every slot of its chain and gives it one link per counted slot (and per counted link
  // bindLink deferred). False after
  // "ChunkProcessor : local object #%d missing.\n" for an unfilled entry (referred to or not),
  // or when the object's class is not the one its links demand.
  bool resolveLocalObjectChain();

  // Installs the callback every following write and read reports to (null: none). A write or
  // read calls it with 0 before the first object, at most every ceil(total / 100) objects on
  // the way (done rising) and once with done == total at the end: at most 101 calls, whatever
  // the object count; a read of no objects makes none. A call that returns false cancels
  // (see isCancelled): one diagnosis at warning level, and the write or read fails as described
  // at write and parse, the stream written or the database read left out.
  void setProgressCallback(ProgressCallback pCallback, void* pContext);
  // True when the program cancelled the last write or read through its callback.
  bool isCancelled() const { return _bProgressCancelled; }

  // The size of the stream about to be read, when the caller knows it; 0: unknown.
  virtual void hintStreamSize(unsigned int size);
  unsigned int getStreamSizeHint() const { return _nStreamSizeHint; }

  // ---- ids --------------------------------------------------------------------------------------
  static bool isLocalId(int globalId) { return globalId > 0; }
  static bool isExternalId(int globalId) { return globalId < 0; }
  // Negative (-1) for every id that names no object of the stream (null, imports, 1 ... 10000).
  static int globalToLocalId(int globalId) {
    return globalId >= ObjectStreamFormat::kFirstObjectId ? globalId - ObjectStreamFormat::kFirstObjectId : -1;
  }
  static int globalToExternalId(int globalId) { return -1 - globalId; }
  static int externalToGlobalId(int extId) { return -1 - extId; }
  // localId + kFirstObjectId for a local id from 0 to kMaxLocalId. An id whose global id is no
  // positive 16-bit value
  // reports "localID was overflow." at error level and answers 0 (no id); it never ends the
  // process. write refuses such databases before anything is written (with the same report), so
  // only a direct call can get there.
  static int localToGlobalId(int localId);

 protected:
  // How a reader names itself and a class in the diagnoses of the shared reading steps: its
  // name ("ChunkProcessorBinary") and the marks around a class name ("[" and "]").
  struct ReaderVoice {
    const char* pName;
    const char* pOpen;
    const char* pClose;
  };
  // A format states its voice once; the default one is "ChunkProcessor" with "<" and ">".
  explicit ChunkProcessor(const ReaderVoice& voice);

  // ---- the steps every reader shares ------------------------------------------------------------
  // Creates the object of one record whose class the program knows and stores it as the local
  // object `localId`; the database holds the only link to it, so that a failed read destroys it
  // with the database. `recordIndex` is the record's position in the stream, for the reports.
  // Null, after a diagnosis at error level, for a class that cannot create objects
  // ("<name> : object #%d of abstract class [%s].\n"), a class whose _create gives none
  // ("<name> : class [%s] created no object.\n"), a full database, and an id setLocalObject
  // refuses (outside the list or filled). Requires a class ("pClass != 0").
  Object* createLocalObject(const ClassObject* pClass, int localId, int recordIndex);
  // createLocalObject in two steps, for a reader that must see the whole stream before it knows
  // the local ids: createReadObject creates the object (the caller holds its only link; null
  // after the same diagnoses), adoptReadObject hands that link to the database and stores the
  // object as local object `localId` (false, with the object released, when either refuses).
  Object* createReadObject(const ClassObject* pClass, int recordIndex);
  bool adoptReadObject(Object* pObject, int localId);
  // Empties every link of `pObject` (links null, link arrays of size 0), as releaseReadObjects
  // does for the objects of the local list.
  static void clearLinksOf(Object* pObject);
  // The acceptance pass, after every object exists and every link is bound: calls each created
  // object's postDeserialize, in local-id order (empty entries are passed over), with the
  // version libraryVersionOf gives for its class. False at the first object that refuses, after
  // "postDeserialize rejected by %s.\n" (its class name) at error level.
  bool acceptLocalObjects();
  // The clean-up after a failed read, before the database is destroyed: takes every forward-link
  // chain apart (its slots null), gives the counted links bindLink deferred, empties every link
  // of the objects created (so that no cycle of counted links outlives the database) and frees
  // the local list. The objects stay in the database, which releases them. The base calls it
  // whenever doParsing fails; calling it again does nothing.
  void releaseReadObjects();

  // Releases the old list; `n` zero entries (0 <= n <= getLocalListCapacity(); a reader checks n
  // against the bytes its stream still holds first).
  void allocLocalObjectList(int n);
  // The most entries a local list takes: its block stays within what the platform allocates in
  // one piece (107,374,079 entries on x86-64).
  static int getLocalListCapacity();
  // Stores the object of a local id. False at error level for an id outside the list
  // ("ChunkProcessor : set-id(%d) is out of range.") and for a filled entry
  // ("ChunkProcessor : duplicate id(%d)").
  bool setLocalObject(int localId, Object* pObject);
  // Frees the local list (objects are not touched; chains must have been taken apart).
  void unlinkLocalObjectAll();
  int getNumLocalObjectList() const { return _nLocalObjects; }
  void appendExportSymbol(const char* symbol, int localId);
  // Binds every export read to its object, in order. False at error level for an export whose
  // local id names no created object.
  bool registExportList();
  // The library version handed to postDeserialize of objects of `pClass`: the version the read
  // database records for the class's library when it lists that library, otherwise the
  // library's own version; 0 without a class or a library.
  int libraryVersionOf(const ClassObject* pClass) const;
  // The line after "library not found <%s> \n" (`pLibrary` null) or "library <%s> rejects
  // version %d \n" of a reader, at error level: what the program has of library `name`, whose
  // `version` the stream or document records, and what to do.
  void explainLibraryRefusal(const char* name, int version, const LibraryBase* pLibrary) const;
  // Stores the import symbol of external id `extId` ("extId >= 0"), growing the list.
  void appendImportSymbol(const char* symbol, int extId);
  // Requires a valid id ("extId >= 0", "extId < (int)_importList.getSize()").
  const char* getImportSymbol(int extId) const;
  int getNumImportSymbols() const { return static_cast<int>(_importList.getSize()); }
  // Starts fetching the stream's object-table entry a link of global id `globalId` will be bound
  // to, so that binding it soon after does not wait for memory. No effect on any result.
  void prefetchLinkTarget(int globalId) const {
    // Unsigned: any 32-bit id, import ids included, without overflow.
    const unsigned int localId =
        static_cast<unsigned int>(globalId) - static_cast<unsigned int>(ObjectStreamFormat::kFirstObjectId);
    if (localId < static_cast<unsigned int>(_nLocalObjects))
      __builtin_prefetch(_pLocalObjectList + localId);
  }

  void setPrimitiveOperator(PrimitiveOperator* pOperator) { _pOperator = pOperator; }
  Stream* getStream() const { return _pStream; }
  bool isBreakOnHeader() const { return _breakOnHeader; }
  bool isHeaderPending() const { return _bHeaderPending; }
  // The progress step of a write's or read's object loop, before object `done` (0 up) and once
  // more with the total at the end: one compare per object, the callback only when the next
  // step is due. False when the program cancelled (then the loop stops and the write or read
  // fails); a read's total is the size of its local list.
  bool reportProgress(unsigned long long done) {
    return done < _nProgressNext || _reportProgress(done);
  }
  // Set by a format during a write: the walk stops before the next object and postWriting
  // follows (which then fails, or asks to repeat the write).
  void abandonWriting() { _bWriteAbandoned = true; }

  Object* _pCurrentObject;                // object being written
  FieldObject* _pCurrentField;            // field being written
  const FieldPlan::Entry* _pCurrentEntry;  // its entry in the plan of the object's class
  unsigned int _nCurrentStorageSize;      // its storage size (from the entry)

 private:
  // ---- hooks, in the order of their slots -------------------------------------------------------
  // Prepare reading: check the stream's signature, create the operator.
  virtual void preParsing() = 0;
  // Read the stream (only its header while isBreakOnHeader()); false on failure.
  virtual bool doParsing() = 0;
  // Release what reading created.
  virtual void postParsing() = 0;
  // Create the operator and write the header.
  virtual void preWriting() = 0;
  // Finish and emit the stream, destroy the operator; false when the write failed (nothing is
  // emitted then).
  virtual bool postWriting() = 0;
  virtual void writeObjectBegin(int globalId) = 0;
  virtual void writeObjectEnd() = 0;
  virtual void writeFieldBegin() = 0;
  virtual void writeFieldEnd() = 0;
  virtual void writePrimitiveValue() = 0;
  virtual void writeObjectValue() = 0;
  virtual void writePrimitiveArray() = 0;
  virtual void writeObjectArray() = 0;
  // Asked after postWriting failed: true when the format has switched to another form and the
  // whole write is to run again (preWriting to postWriting); the base answers false.
  virtual bool repeatWriting();
  // One pass of write: the hooks from preWriting to postWriting.
  bool _writeOnce();

  // One object of the stream: the object once created and its class, the head of the chain of
  // slots waiting for it, the number of counted slots in that chain, the number of counted links
  // bindLink stored without giving the link yet, and the most derived class its links demand.
  struct LocalEntry {
    Object* pObject;
    const ClassObject* pClass;
    void** ppChainHead;
    int nStrongLinks;
    int nDeferredLinks;
    const ClassObject* pRequired;
  };

  // Chains `ppSlot` to the entry of `localId` (asserts "_pLocalObjectList != 0",
  // "ppFieldStorage != 0", "localId >= 0 && localId < _nLocalObjects").
  void chainUnresolvedLocalObject(int localId, void** ppFieldStorage, bool bStrong);
  // Records that a link of field class `pClass` waits for entry `localId`; false when no class
  // can satisfy it together with the earlier demands.
  bool _demandClass(int localId, const ClassObject* pClass);
  // Takes every forward-link chain apart, leaving its slots null. Nothing is linked.
  void _dropLocalObjectChains();
  // Binds one link (of `pOFA`, or element `index` of `pOAFA`) through its storage slot.
  // With `bDefer`, the counted link of a target that exists already is counted in its entry
  // and given by resolveLocalObjectChain (the target's memory is not touched now).
  // `ppKnownSlot`: the slot when the caller has it already, else null.
  bool _bindLink(Object* pObject, const ObjectFieldAbstract* pOFA,
                 const ObjectArrayFieldAbstract* pOAFA, int index, const ClassObject* pFieldClass,
                 bool bCounted, int globalId, bool bDefer, int holderId,
                 void** ppKnownSlot = nullptr);
  // Arms the progress reports of a write or read of `total` objects (without a callback: none).
  void _startProgress(unsigned long long total, bool bSaving);
  // Calls the callback for `done` (cut to the total) and sets the next step; false on a cancel.
  bool _reportProgress(unsigned long long done);
  // Checks a global id of a link and, for a local one, returns the local id in `localId`.
  bool _checkLinkId(int globalId, int& localId) const;

  Stream* _pStream;
  ObjectDatabase* _pDatabase;
  PrimitiveOperator* _pOperator;
  bool _breakOnHeader;
  bool _bHeaderPending;
  bool _bWriteAbandoned;
  LocalEntry* _pLocalObjectList;
  int _nLocalObjects;
  Extensible<SymbolEntry, 64> _exportList;
  Extensible<String, 64> _importList;
  unsigned int _nStreamSizeHint;
  ReaderVoice _voice;
  const ClassObject* _pLastCreatedClass;  // the class createLocalObject last found concrete
  ProgressCallback _pProgressCallback;
  void* _pProgressContext;
  unsigned long long _nProgressNext;   // the done count of the next report (all ones: none due)
  unsigned long long _nProgressTotal;
  unsigned long long _nProgressStep;
  bool _bProgressSaving;
  bool _bProgressCancelled;
};

}  // namespace torvane
