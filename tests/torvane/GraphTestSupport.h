// GraphTestSupport.h - one comparison of two object databases for the format tests: the graphs
// that two formats (or two reads) produce must be equal object by object.
//
// Equal means: the same name, meta texts and export symbols; the same number of objects; object
// i of one has the class of object i of the other, and every field of its class and super
// classes holds the same value. Primitive values and array elements are compared by their
// little-endian encoding (so floats compare bit for bit), links by the id of their target in its
// own database (an empty link and a link to an object outside the database are told apart).
#pragma once

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ChunkProcessor.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/FieldPlan.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperatorLE.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace torvane_test {

// The id of a link target in its database; -1 for none, -2 for an object outside it.
inline int linkId(const torvane::ObjectDatabase& db, const torvane::Object* pTarget) {
  if (pTarget == nullptr) return -1;
  const int id = db.getObjectId(pTarget);
  return id >= 0 ? id : -2;
}

// The little-endian encoding of one value of a field (element `index` of an array field).
inline std::string encodedValue(const torvane::FieldObject* pField, const torvane::Object* pObject,
                                int index) {
  torvane::PrimitiveOperatorLE op;
  bool bDumped = false;
  if (index < 0) {
    bDumped = static_cast<const torvane::PrimitiveFieldAbstract*>(pField)->dump(pObject, op);
  } else {
    bDumped =
        static_cast<const torvane::ArrayFieldAbstract*>(pField)->dumpByIndex(pObject, index, op);
  }
  const unsigned char* p = op.getWriteBuffer();
  return std::string(bDumped ? "" : "(not dumped)") +
         (p != nullptr ? std::string(reinterpret_cast<const char*>(p), op.getWriteSize()) : "");
}

inline ::testing::AssertionResult sameGraphs(const torvane::ObjectDatabase& a,
                                             const torvane::ObjectDatabase& b) {
  if (strcmp(a.getDatabaseName(), b.getDatabaseName()) != 0)
    return ::testing::AssertionFailure() << "names " << a.getDatabaseName() << " / "
                                         << b.getDatabaseName();
  for (int key = 1; key < torvane::ObjectDatabase::kN_METAINFO; ++key) {
    const auto info = static_cast<torvane::ObjectDatabase::METAINFO>(key);
    if (strcmp(a.getMetaInfo(info), b.getMetaInfo(info)) != 0)
      return ::testing::AssertionFailure() << "meta " << key;
  }
  if (a.getNumExportSymbols() != b.getNumExportSymbols())
    return ::testing::AssertionFailure() << "export counts";
  for (int i = 0; i < a.getNumExportSymbols(); ++i) {
    const char* symbol = a.getExportSymbol(i);
    if (linkId(a, a.getExportObject(symbol)) != linkId(b, b.getExportObject(symbol)))
      return ::testing::AssertionFailure() << "export " << symbol;
  }
  if (a.getNumObjects() != b.getNumObjects())
    return ::testing::AssertionFailure() << "object counts " << a.getNumObjects() << " / "
                                         << b.getNumObjects();
  for (int id = 0; id < a.getNumObjects(); ++id) {
    const torvane::Object* pA = a.getObject(id);
    const torvane::Object* pB = b.getObject(id);
    if (pA->getRTTI() != pB->getRTTI())
      return ::testing::AssertionFailure() << "class of object " << id;
    for (const torvane::ClassObject* pClass = pA->getRTTI(); pClass != nullptr;
         pClass = pClass->getSuperClass()) {
      for (const torvane::FieldObject* pField = pClass->getFirstField(); pField != nullptr;
           pField = pField->getNextField()) {
        const std::string where =
            "object " + std::to_string(id) + " field " + pField->getFieldName();
        switch (torvane::FieldPlan::kindOf(pField)) {
          case torvane::FieldPlan::kFIELD_PRIMITIVE:
            if (encodedValue(pField, pA, -1) != encodedValue(pField, pB, -1))
              return ::testing::AssertionFailure() << where;
            break;
          case torvane::FieldPlan::kFIELD_ARRAY: {
            const auto* pArray = static_cast<const torvane::ArrayFieldAbstract*>(pField);
            const int n = pArray->getArraySize(pA);
            if (n != pArray->getArraySize(pB))
              return ::testing::AssertionFailure() << where << " size";
            for (int k = 0; k < n; ++k) {
              if (encodedValue(pField, pA, k) != encodedValue(pField, pB, k))
                return ::testing::AssertionFailure() << where << " element " << k;
            }
            break;
          }
          case torvane::FieldPlan::kFIELD_OBJECT: {
            const auto* pLink = static_cast<const torvane::ObjectFieldAbstract*>(pField);
            if (linkId(a, pLink->getObject(pA)) != linkId(b, pLink->getObject(pB)))
              return ::testing::AssertionFailure() << where;
            break;
          }
          case torvane::FieldPlan::kFIELD_OBJECT_ARRAY: {
            const auto* pLinks = static_cast<const torvane::ObjectArrayFieldAbstract*>(pField);
            const int n = pLinks->getArraySize(pA);
            if (n != pLinks->getArraySize(pB))
              return ::testing::AssertionFailure() << where << " size";
            for (int k = 0; k < n; ++k) {
              if (linkId(a, pLinks->getObjectByIndex(pA, k)) !=
                  linkId(b, pLinks->getObjectByIndex(pB, k)))
                return ::testing::AssertionFailure() << where << " element " << k;
            }
            break;
          }
          default:
            break;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace torvane_test
