// FieldKindsTestSupport.h - the members and field lists of the test classes that hold a field of
// every kind, for the tests that each declare such a class under their own name and library.
//
// A reflective class registers under the name and library its source gives it, and the format
// tests check those names in what they write: each keeps its own class (and its own hooks) and
// takes the members and their field descriptions from here:
//
//   class Item : public Object {
//     TORVANE_CLASS(Item)
//    public:
//     TORVANE_TEST_EVERY_KIND_MEMBERS(Item)
//   };
//   TORVANE_IMPLEMENT_CLASS(Item, Object, "mytest::Item", MyLibrary)
//   TORVANE_FIELDS(Item) { TORVANE_TEST_EVERY_KIND_FIELDS; }
#pragma once

#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/Image.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/String.h>

// The field descriptions of the twelve primitive value members _s8, _u8, _s16, _u16, _s32, _u32,
// _sl, _ul, _f, _b, _text and _image, in that order.
#define TORVANE_TEST_PRIMITIVE_FIELDS \
  TORVANE_PRIMITIVE(_s8);             \
  TORVANE_PRIMITIVE(_u8);             \
  TORVANE_PRIMITIVE(_s16);            \
  TORVANE_PRIMITIVE(_u16);            \
  TORVANE_PRIMITIVE(_s32);            \
  TORVANE_PRIMITIVE(_u32);            \
  TORVANE_PRIMITIVE(_sl);             \
  TORVANE_PRIMITIVE(_ul);             \
  TORVANE_PRIMITIVE(_f);              \
  TORVANE_PRIMITIVE(_b);              \
  TORVANE_PRIMITIVE(_text);           \
  TORVANE_PRIMITIVE(_image)

// In the body of class T: a member of every primitive value type (zero or empty), an array of
// ints, an array of Strings, a counted link `_pNext`, a weak link `_pPeer` and an array of
// counted links `_kids` to objects of class T. Leaves the access at public.
#define TORVANE_TEST_EVERY_KIND_MEMBERS(T)           \
 public:                                             \
  signed char _s8 = 0;                               \
  unsigned char _u8 = 0;                             \
  short _s16 = 0;                                    \
  unsigned short _u16 = 0;                           \
  int _s32 = 0;                                      \
  unsigned int _u32 = 0;                             \
  long _sl = 0;                                      \
  unsigned long _ul = 0;                             \
  float _f = 0;                                      \
  bool _b = false;                                   \
  ::torvane::String _text;                           \
  ::torvane::Image _image;                           \
  ::torvane::Extensible<int, 4> _ints;               \
  ::torvane::Extensible<::torvane::String, 2> _names; \
  T* _pNext = nullptr;                               \
  T* _pPeer = nullptr;                               \
  ::torvane::Extensible<T*, 4> _kids;

// The field descriptions of TORVANE_TEST_EVERY_KIND_MEMBERS, in the order of the members.
#define TORVANE_TEST_EVERY_KIND_FIELDS \
  TORVANE_TEST_PRIMITIVE_FIELDS;       \
  TORVANE_PRIMITIVE_ARRAY(_ints);      \
  TORVANE_PRIMITIVE_ARRAY(_names);     \
  TORVANE_LINK(_pNext);                \
  TORVANE_WEAK_LINK(_pPeer);           \
  TORVANE_LINK_ARRAY(_kids)
