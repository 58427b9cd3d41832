/*
 * Implements a tagged value that keeps scalars inline and solely owns its string or array on the
 * heap. Assignments prepare the new payload first, then Reset the old one and set union and tag,
 * so a source inside the value itself stays readable. Copies are deep; moves hand over the pointer
 * and leave the source Null. An array has both indexed elements and named members, and the
 * accessors that create either turn other types into an array first. Copying and releasing nested
 * arrays use explicit lists instead of recursion.
 */
#include "value/Value.h"

#include <stdexcept>
#include <utility>

#include "value/ValueLimits.h"

// The Array payload. `next` threads arrays awaiting release during teardown,
// so that releasing a deep tree needs neither recursion nor allocation.
struct Value::ArrayData {
  std::vector<Value> elements;
  MemberMap members;
  ArrayData* next = nullptr;

  // Releases root and everything below it, level by level.
  static void DestroyTree(ArrayData* root) noexcept {
    root->next = nullptr;
    ArrayData* pending = root;
    while (pending != nullptr) {
      ArrayData* a = pending;
      pending = a->next;
      // Takes a child array out of its parent and puts it on the pending list. For [[1],[2]], both
      // children are queued, the outer array is deleted, then [2] and [1] follow. Without the
      // switch to Null, deleting the parent would release the children a second time.
      auto detach = [&pending](Value& v) {
        if (v.type_ == ValueType::Array) {
          ArrayData* child = v.u_.array;
          v.type_ = ValueType::Null;
          v.u_.integer = 0;
          child->next = pending;
          pending = child;
        }
      };
      for (Value& e : a->elements) detach(e);
      for (auto& m : a->members) detach(m.second);
      delete a;  // what is left below it holds no arrays: a shallow release
    }
  }
};

// Constant-initialised (constexpr constructor): a valid Null before any code runs.
const Value Value::NullValue;

namespace {
// TypeName indexes this by the numeric value of ValueType, so the order must follow the enum.
const char* const kTypeNames[] = {"null", "boolean", "integer", "number", "string", "array"};
}  // namespace

// Delegating to Value() first means the destructor runs if CopyFrom throws, which releases the
// partial copy.
Value::Value(const Value& other) : Value() { CopyFrom(other); }

Value::Value(Value&& other) noexcept : Value() { TakeFrom(other); }

Value::~Value() { Reset(); }

void Value::Reset() noexcept {
  if (type_ == ValueType::String) {
    delete u_.string;
  } else if (type_ == ValueType::Array) {
    ArrayData::DestroyTree(u_.array);
  }
  type_ = ValueType::Null;
  u_.integer = 0;
}

// Overwrites *this without releasing anything, so callers make it Null first. Clearing other keeps
// the payload with a single owner.
void Value::TakeFrom(Value& other) noexcept {
  type_ = other.type_;
  u_ = other.u_;
  other.type_ = ValueType::Null;
  other.u_.integer = 0;
}

// Copies other into *this, which is Null. Arrays are copied breadth-first from
// an explicit work list, so the depth of other costs heap, not stack. If an
// allocation fails half-way, *this holds a partial copy that is safe to destroy.
void Value::CopyFrom(const Value& other) {
  std::vector<std::pair<const ArrayData*, ArrayData*>> work;
  // The tag is set only after the allocation succeeds. If new throws, dst is still Null and its
  // destructor has nothing to delete. Arrays are created empty here and queued to be filled by the
  // loop below.
  auto copyShallow = [&work](const Value& src, Value& dst) {
    switch (src.type_) {
      case ValueType::String:
        dst.u_.string = new std::string(*src.u_.string);
        dst.type_ = ValueType::String;
        break;
      case ValueType::Array:
        dst.u_.array = new ArrayData;
        dst.type_ = ValueType::Array;
        work.emplace_back(src.u_.array, dst.u_.array);
        break;
      default:
        dst.u_ = src.u_;
        dst.type_ = src.type_;
        break;
    }
  };
  copyShallow(other, *this);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    dst->elements.resize(src->elements.size());
    for (size_t i = 0; i < src->elements.size(); ++i) {
      copyShallow(src->elements[i], dst->elements[i]);
    }
    for (const auto& m : src->members) {
      // The member goes in as Null first, so the map stays valid if copying its value throws.
      auto it = dst->members.emplace_hint(dst->members.end(), m.first, Value());
      copyShallow(m.second, it->second);
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copy first: other may live inside *this.
    Value copy(other);
    // Nothing from here on throws, so a failed copy leaves the old value in place.
    Reset();
    TakeFrom(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Detach first: other may live inside *this. (Moving a Value into one of
    // its own sub-values is not supported.)
    Value taken(std::move(other));
    Reset();
    TakeFrom(taken);
  }
  return *this;
}

Value& Value::operator=(const bool& b) {
  // The reference may point into this Value or something it owns, so it is read before Reset.
  const bool v = b;
  Reset();
  u_.boolean = v;
  type_ = ValueType::Boolean;
  return *this;
}

Value& Value::operator=(const int32_t& i) {
  const int32_t v = i;
  Reset();
  u_.integer = v;
  type_ = ValueType::Integer;
  return *this;
}

Value& Value::operator=(const char& c) {
  // Going through signed char gives the same result whether plain char is signed or not: byte 0xFF
  // becomes -1. The unsigned char overload gives 255.
  return *this = static_cast<int32_t>(static_cast<signed char>(c));
}

Value& Value::operator=(const signed char& c) { return *this = static_cast<int32_t>(c); }

Value& Value::operator=(const unsigned char& c) { return *this = static_cast<int32_t>(c); }

Value& Value::operator=(const float& f) { return *this = static_cast<double>(f); }

Value& Value::operator=(const double& d) {
  const double v = d;
  Reset();
  u_.number = v;
  type_ = ValueType::Number;
  return *this;
}

// A null pointer becomes an empty string, not Null.
Value& Value::operator=(const char* text) {
  // Build the copy before releasing: text may point into this Value.
  auto* s = new std::string(text != nullptr ? text : "");
  Reset();
  u_.string = s;
  type_ = ValueType::String;
  return *this;
}

// Keeps the bytes after a NUL, which the const char* overload cuts off. Copying first allows bytes
// to be this Value's own string.
Value& Value::operator=(const std::string& bytes) {
  auto* s = new std::string(bytes);
  Reset();
  u_.string = s;
  type_ = ValueType::String;
  return *this;
}

const char* Value::TypeName() const noexcept {
  const auto kind = static_cast<uint32_t>(type_);
  // A tag outside the table reads as "null".
  return kind < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[kind] : kTypeNames[0];
}

bool Value::IsStringOrNumber() const noexcept {
  return type_ == ValueType::String || type_ == ValueType::Integer || type_ == ValueType::Number;
}

// An existing array keeps its contents; any other value is discarded, but only once the new array
// is allocated.
Value& Value::MakeArray() {
  if (type_ != ValueType::Array) {
    auto* a = new ArrayData;
    Reset();
    u_.array = a;
    type_ = ValueType::Array;
  }
  return *this;
}

// Counts elements only; members are counted by MemberCount.
uint32_t Value::Size() const noexcept {
  return type_ == ValueType::Array ? static_cast<uint32_t>(u_.array->elements.size()) : 0;
}

// Grows the array to reach index: Element(4) on a Null gives five elements, all Null. The limit is
// checked before anything changes. Later growth can move the elements, so do not hold the returned
// reference across it.
Value& Value::Element(uint32_t index) {
  if (index >= kValueMaxElements) {
    throw std::length_error("Value::Element: index beyond the element limit");
  }
  MakeArray();
  std::vector<Value>& elements = u_.array->elements;
  const size_t count = static_cast<size_t>(index) + 1;  // no wrap: index < 2^31 - 1
  if (elements.size() < count) elements.resize(count);
  return elements[index];
}

// On an array this goes through Element, so reading past the end grows it: index 9 on three
// elements leaves ten. Other types are left unchanged.
const Value& Value::GetElement(uint32_t index) {
  return type_ == ValueType::Array ? Element(index) : NullValue;
}

// Any other type gives null for both ends, so a loop over the range runs zero times.
Value* Value::ElementsBegin() noexcept {
  return type_ == ValueType::Array ? u_.array->elements.data() : nullptr;
}

Value* Value::ElementsEnd() noexcept {
  return type_ == ValueType::Array ? u_.array->elements.data() + u_.array->elements.size() : nullptr;
}

const Value* Value::ElementsBegin() const noexcept {
  return type_ == ValueType::Array ? u_.array->elements.data() : nullptr;
}

const Value* Value::ElementsEnd() const noexcept {
  return type_ == ValueType::Array ? u_.array->elements.data() + u_.array->elements.size() : nullptr;
}

uint32_t Value::MemberCount() const noexcept {
  return type_ == ValueType::Array ? static_cast<uint32_t>(u_.array->members.size()) : 0;
}

// A missing key is added with a Null value.
Value& Value::Member(const std::string& key) {
  MakeArray();
  return u_.array->members[key];
}

Value& Value::Member(const char* key) { return Member(std::string(key != nullptr ? key : "")); }

// Looking up a missing key in an array adds it as Null, so MemberCount can rise. Other types stay
// as they are.
const Value& Value::GetMember(const std::string& key) {
  return type_ == ValueType::Array ? Member(key) : NullValue;
}

const Value& Value::GetMember(const char* key) {
  return type_ == ValueType::Array ? Member(key) : NullValue;
}

// For other types both ends are value-initialised iterators, which compare equal and give an empty
// range.
Value::MemberIterator Value::MembersBegin() noexcept {
  return type_ == ValueType::Array ? u_.array->members.begin() : MemberIterator();
}

Value::MemberIterator Value::MembersEnd() noexcept {
  return type_ == ValueType::Array ? u_.array->members.end() : MemberIterator();
}

Value::ConstMemberIterator Value::MembersBegin() const noexcept {
  return type_ == ValueType::Array ? ConstMemberIterator(u_.array->members.cbegin())
                                   : ConstMemberIterator();
}

Value::ConstMemberIterator Value::MembersEnd() const noexcept {
  return type_ == ValueType::Array ? ConstMemberIterator(u_.array->members.cend())
                                   : ConstMemberIterator();
}
