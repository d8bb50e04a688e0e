// ObjectDatabase.h - ObjectDatabase, the unit written to or read from one stream.
//
// A database is a numbered set of objects (an object's number is its position in the stream),
// the classes (super classes first) and libraries those objects need, the export symbols under
// which other databases find its objects, the import symbols naming objects of other databases
// it refers to, the links that could not be bound yet, a name and seven meta texts.
//
// Every table is insert-only: the id of an object, class, library, export or import is its
// position in insertion order, so lookups by id are constant-time and ids never change; clear
// empties whole tables. The small tables are ordered maps (_Tree); the object table, which every
// link of a graph is looked up in while writing, is a list in id order with a hash index from
// object to id. The database holds one counted link on every object of
// its object table and on every object of its import table; it never owns classes or libraries.
//
// Import symbols read "database/export" (or "*/export": any database). When a symbol is taken
// apart, everything before the first '/' is the database part; a symbol without '/' has the
// database part "*".
//
// Graphs of any legal size (a chain of ObjectStreamFormat::kMaxObjects, 22,767, objects) are
// walked with explicit stacks: neither
// collecting a graph nor releasing a database recurses along the links.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/NonCopyable.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/String.h>
#include <torvane/Tree.h>

namespace torvane {

class ClassObject;
class FieldObject;
class LibraryBase;
class Object;
class ObjectArrayFieldAbstract;
class ObjectFieldAbstract;

class TORVANE_API ObjectDatabase : public NonCopyable {
 public:
  // Keys of the meta texts; key 0 has the empty name and is not used.
  enum METAINFO {
    kMETA_NONE = 0,
    kMETA_COPYRIGHT = 1,  // "copyright"
    kMETA_DATE = 2,       // "date"
    kMETA_AUTHOR = 3,     // "author"
    kMETA_TOOL = 4,       // "tool"
    kMETA_COMMENT = 5,    // "comment"
    kMETA_DEPEND = 6,     // "depend": the databases this one imports from (Serializer)
    kMETA_ROOTCLASS = 7,  // "rootclass": the class name of the root object (Serializer)
    kN_METAINFO = 8
  };

  // One link to an object of another database that is not bound yet.
  struct UnsolvedEntry {
    String symbol;                                // the import symbol
    Object* pObject;                              // holder of the link; null once bound
    const ObjectFieldAbstract* pObjectField;      // the single-link field, or null
    const ObjectArrayFieldAbstract* pArrayField;  // the link-array field, or null
    int index;                                    // element index in the array field
  };
  // What an unresolved link wants: the symbol and the class the target must have.
  struct UnsolvedTag {
    String symbol;
    const ClassObject* pClass;
  };

  // One link of an object as addObjectRecursive followed it: the target and its id then (-1 for
  // a null target or one that was no object of the database).
  struct LinkRecord {
    const Object* pTarget;
    int id;
  };

  // Empty tables, empty name and meta texts, complete.
  ObjectDatabase();
  // clear, then releases the tables.
  ~ObjectDatabase();

  void setDatabaseName(const char* name) { _name.set(name); }
  const char* getDatabaseName() const { return _name.get(); }

  // Releases the links on all objects and import objects (objects that nothing else holds are
  // destroyed) and empties the object, class, export and import tables. Name, meta texts,
  // libraries and unresolved entries stay. The objects are released sources before targets
  // (along counted links), so that no release sets off a chain of destructions.
  void clear();

  // ---- objects ----------------------------------------------------------------------------------
  // The object table holds at most this many objects: 201,326,592, the most its index holds (2^28
  // slots, at most three quarters full, each slot and list entry within the largest block an
  // Extensible takes). The wide binary form addresses more (ObjectStreamFormat::kMaxWideObjects),
  // the original forms fewer (kMaxObjects, see canSerialize).
  static const int kMaxTableObjects = 201326592;
  // Adds one object with the next id and one link, and its class (with super classes and
  // libraries). False without change for null, an object already in the object or the import
  // table, and when the table holds kMaxTableObjects objects ("ObjectId is overflow \n" at
  // error level, once until clear: the database is then marked overflowed).
  bool addObjectOne(Object* pObject);
  // addObjectOne for an object that is certainly in neither table (a reader's new object): the
  // same result without looking for it first.
  bool addCreatedObject(Object* pObject);
  // Adds the object and, only if that added it, everything reachable from it through object
  // links and link arrays: depth first, pre-order, along the links of each object's field plan
  // (the own class's fields before the super classes', each class's fields in declaration
  // order), array elements in index order. The root
  // gets the lowest new id and every object is numbered before the objects it links to. Uses an
  // explicit stack. The object must have a class ("pCO != 0").
  void addObjectRecursive(Object* pObject);
  int getNumObjects() const { return static_cast<int>(_objectList.getSize()); }
  // Makes room for `n` objects in the object table, so that a reader that knows how many
  // objects will come adds them without growing it. Nothing changes for n <= 0 or n above
  // kMaxTableObjects (more than the table takes).
  void reserveObjects(int n) {
    if (n > 0 && n <= kMaxTableObjects) {
      _objectList.setReserve(static_cast<unsigned int>(n));
      _claimed.setReserve(static_cast<unsigned int>(n));
    }
  }
  // The links of object `id` as addObjectRecursive recorded them: the link entries of its
  // class's field plan in plan order, array elements in index order (the order in which every
  // format writes them), so that a writer walking the same plan need not look their targets up
  // again; null (count 0) for an object added otherwise. A record holds for as long as its
  // object's link still leads to its target: ids never change, so a record whose target is the
  // object's current one gives its id.
  const LinkRecord* getRecordedLinks(int id, unsigned int& count) const;
  // Requires 0 <= id < getNumObjects().
  Object* getObject(int id) const { return _objectList[static_cast<unsigned int>(id)]; }
  // -1 when the object is not in the table (or null). The object must be alive (its claim is
  // read): every caller looks up a link's current target.
  int getObjectId(const Object* pObject) const;
  // Starts fetching what getObjectId(pObject) will read into the cache; a walk that knows the
  // objects it will look up next lets their lookups overlap. No effect on the result.
  void prefetchObjectId(const Object* pObject) const {
    __builtin_prefetch(pObject);  // its claim lies in its first bytes
    const unsigned int size = _objectIndex.getSize();
    if (size != 0) __builtin_prefetch(_objectIndex.getPtr(0) + (_hash(pObject) & (size - 1)));
  }
  // Object 0, but only while the database is complete and not empty, and unless the stream it
  // was read from lost its first object (see setRootLeftOut); otherwise null.
  Object* getRootObject() const;
  // Marks a database read from a stream whose first object (the root its writer saved) was left
  // out: object 0 is then some other object, so the database has no root. Cleared by clear.
  void setRootLeftOut() { _bRootLeftOut = true; }
  bool isRootLeftOut() const { return _bRootLeftOut; }
  // True for at most ObjectStreamFormat::kMaxObjects (22,767) objects: the largest id then has
  // the largest positive 16-bit global id, kMaxGlobalId.
  // (The wide binary form holds more: a writer asks ChunkProcessor::getMaxObjects.)
  bool canSerialize() const { return getNumObjects() <= ObjectStreamFormat::kMaxObjects; }
  // True when an object was refused because the table was full: the database is not the whole
  // graph and must not be written. Cleared by clear.
  bool isOverflowed() const { return _bOverflow; }

  // ---- classes and libraries --------------------------------------------------------------------
  // Adds the super classes (root first), then the class, each once, each new one with its
  // library. Nothing for null.
  void addClassRecursive(const ClassObject* pClass);
  int getNumClasses() const { return static_cast<int>(_classes.getSize()); }
  const ClassObject* getClassObject(int id) const { return _classes.getKey(id); }
  int getClassId(const ClassObject* pClass) const { return _classes.find(pClass); }
  // Adds the library, if absent, with its current version as local version. Nothing for null.
  void addLibrary(const LibraryBase* pLibrary);
  int getNumLibraries() const { return static_cast<int>(_libraries.getSize()); }
  const LibraryBase* getLibrary(int id) const { return _libraries.getKey(id); }
  // The version under which the data was written. Both require the library to be present
  // ("index >= 0").
  void setLocalLibraryVersion(const LibraryBase* pLibrary, int version);
  int getLocalLibraryVersion(const LibraryBase* pLibrary) const;

  // ---- exports ----------------------------------------------------------------------------------
  // Binds `symbol` to the object, replacing an earlier binding of the symbol. True for a null
  // symbol (nothing changes); false for an object that is not in this database.
  bool setExportSymbol(Object* pObject, const char* symbol);
  int getNumExportSymbols() const { return static_cast<int>(_exports.getSize()); }
  const char* getExportSymbol(int id) const { return _exports.getKey(id).get(); }
  Object* getExportObject(int id) const { return _exports.getValue(id); }
  // Null for a null or unknown symbol.
  Object* getExportObject(const char* symbol) const;

  // ---- imports ----------------------------------------------------------------------------------
  // Records an object of another database under "database/symbol" ("*/symbol" without
  // database); a new import receives one link, a known one gets the new symbol. False for an
  // object of this database (or null).
  bool setImportSymbol(Object* pObject, const char* symbol, const char* database);
  int getNumImportSymbols() const { return static_cast<int>(_imports.getSize()); }
  const char* getImportSymbol(int id) const { return _imports.getValue(id).get(); }
  Object* getImportObject(int id) const { return _imports.getKey(id); }
  // The object's position in the import table, -1 when it is no import.
  int getImportObjectId(const Object* pObject) const { return _imports.find(pObject); }

  // ---- unresolved links -------------------------------------------------------------------------
  // Appends an unbound link and makes the database incomplete. All pointers are required
  // ("pSymbol != 0", "pObject != 0", "pOFA != 0" / "pOAFA != 0").
  void appendUnsolvedSymbol(const char* symbol, Object* pObject, const ObjectFieldAbstract* pOFA);
  void appendUnsolvedSymbol(const char* symbol, Object* pObject,
                            const ObjectArrayFieldAbstract* pOAFA, int index);
  int getNumUnsolvedSymbols() const { return static_cast<int>(_unsolved.getSize()); }
  UnsolvedTag getUnsolvedSymbol(int id) const;
  // Binds the unresolved links against the exports of `count` reference databases (null
  // entries are skipped): for each entry in order, the first database whose name matches the
  // symbol's database part ('*' matches all) and that exports the symbol gives the target. A
  // matching target of the right class is stored in the field (a wrong class is reported at
  // error level and leaves the field unset); every found target is recorded as import. True
  // (and complete) when every entry found a target.
  bool resolve(const ObjectDatabase** ppDatabases, int count);
  bool isComplete() const { return _bComplete; }

  // ---- meta information -------------------------------------------------------------------------
  // Keys 1 to 7; other keys are ignored ("" when read).
  void setMetaInfo(METAINFO key, const char* text);
  const char* getMetaInfo(METAINFO key) const;
  // Sets the key whose name equals `name` exactly; an unknown name is ignored. Requires a name
  // ("pMetaName != 0").
  void setMetaInfo(const char* name, const char* text);
  // Requires 0 < key < kN_METAINFO ("info > 0 && info < kN_METAINFO").
  static const char* getMetaInfoName(METAINFO key);
  // The database parts of the import symbols, in import order, each once, joined with ";".
  String generateDependMetaString() const;

  // Splits a symbol into its database part ("*" without '/') and its export symbol.
  static void splitSymbol(const char* symbol, String& database, String& exportSymbol);

 private:
  // Order of the export table: byte order of the texts; a plain text finds a String key.
  struct SymbolCompare {
    bool operator()(const String& a, const String& b) const { return strcmp(a.get(), b.get()) < 0; }
    bool operator()(const char* a, const String& b) const { return strcmp(a, b.get()) < 0; }
    bool operator()(const String& a, const char* b) const { return strcmp(a.get(), b) < 0; }
  };

  // The ids of the objects in an order that releases every counted-link source before its
  // targets (reverse post-order of a depth-first walk along counted links).
  void _releaseOrder(Extensible<int, 64>& order) const;

  // The object index is open addressing over 8-byte slots: the object's address above the low
  // 16 bits of its id + 1 (0: a free slot). Once an id + 1 exceeds 16 bits, the high halves of
  // every slot's id + 1 are kept in _objectIndexHigh at the same positions, so that the common
  // database of fewer than 65,535 objects keeps its compact index. Addresses that do not fit 48
  // bits (none on Linux x86-64 today) are kept in the ordered map _wideObjects instead.
  //
  // Object to id. An object that no other database claimed when it was added is claimed by this
  // one: its id is kept in the object itself (Object::__nDatabaseSlot) and checked against the
  // table on lookup, so that the common case, one database collecting a graph, needs no index
  // at all. Only the objects another database had claimed go into the index, a hash table of
  // address and id. The index is brought up to date when an object is looked up, so that a
  // reader that adds thousands of objects it never looks up does not pay for it.
  //
  // Enters an object (not yet present) with its id, growing the index to keep a quarter free.
  void _indexObject(const Object* pObject, int id) const;
  // Gives back the claims of this database (before its objects are released).
  void _releaseClaims();
  // Records the links of object `id` at the end of the link log; their range in `first`, `end`.
  void _recordLinks(int id, unsigned int& first, unsigned int& end);
  // Enters the objects added since the last lookup.
  void _catchUpIndex() const {
    while (_nIndexed < _objectList.getSize()) {
      if (!_claimed[_nIndexed]) _indexObject(_objectList[_nIndexed], static_cast<int>(_nIndexed));
      ++_nIndexed;
    }
  }
  static unsigned int _hash(const Object* pObject) {
    // The final mix of a 64-bit hash: block addresses differ in a few middle bits only.
    unsigned long long bits = reinterpret_cast<unsigned long long>(pObject);
    bits ^= bits >> 33;
    bits *= 0xFF51AFD7ED558CCDull;
    bits ^= bits >> 33;
    return static_cast<unsigned int>(bits);
  }

  String _name;
  bool _bComplete;
  bool _bRootLeftOut;
  bool _bOverflow;  // an object was refused: the table was full
  Extensible<UnsolvedEntry, 64> _unsolved;
  String _metaInfo[kN_METAINFO];
  Extensible<Object*, 64> _objectList;                      // id -> object
  mutable Extensible<unsigned long long, 64> _objectIndex;  // object -> id (power of 2)
  mutable Extensible<unsigned short, 4> _objectIndexHigh;  // high halves of id + 1, or empty
  mutable _Tree<const Object*, int> _wideObjects;           // object -> id, wide addresses
  mutable unsigned int _nIndexed;                           // objects entered in the index
  mutable unsigned int _nInIndex;                           // of them, unclaimed ones (entries)
  Extensible<unsigned char, 64> _claimed;                   // per id: 1 when claimed here
  unsigned int _nUnclaimed;                                 // objects another database claimed
  struct LinkSpan {
    unsigned int first;
    unsigned int count;
  };
  Extensible<LinkRecord, 64> _linkLog;                          // links followed when collecting
  Extensible<LinkSpan, 64> _linkSpans;                          // per object id: its records
  const ClassObject* _pLastClass;                               // class last added with an object
  _Tree<const ClassObject*, int> _classes;                      // class -> id
  _Tree<const LibraryBase*, int> _libraries;                    // library -> local version
  _Tree<String, Object*, const char*, SymbolCompare> _exports;  // symbol -> object
  _Tree<Object*, String, const Object*> _imports;               // object -> import symbol
};

}  // namespace torvane
