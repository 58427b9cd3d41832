#pragma once
// Value: the module's dynamically typed payload value.
//
// One of six kinds. An Array holds an index-addressed element sequence and a
// key-ordered member map side by side. Values own what they hold and copy
// deeply. A question asked of the wrong kind is never an error: conversions give
// their default, counts give 0, read-only look-ups give Value::NullValue.
//
// Nesting: destruction, Reset, copy and move never recurse on the native stack,
// so a Value of any depth can be built, copied and destroyed. Codecs and the Lua
// conversion bound the depth they walk by kValueMaxDepth (value/ValueLimits.h).
//
// Element indexes are 32-bit; an Array holds at most kValueMaxElements elements
// (2^31 - 1). Element() beyond that throws std::length_error; running out of
// memory throws std::bad_alloc. A Value interrupted by either stays destroyable.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Kind of a Value; the numbers are stable (they index the kind names).
enum class ValueType : int32_t {
  Null = 0,
  Boolean = 1,
  Integer = 2,
  Number = 3,
  String = 4,
  Array = 5,
};

// Payload format number for Value::Parse, Value::ParseBuffer, Value::Serialize
// and ValueCodec. A plain integer: any other number selects no codec.
struct CodecFormat {
  static constexpr int Xml = 0;
  static constexpr int Json = 1;
};

class Value {
 public:
  // Members ordered by the key's bytes compared as unsigned values, a proper
  // prefix first (std::string's default order).
  using MemberMap = std::map<std::string, Value>;
  using MemberIterator = MemberMap::iterator;
  using ConstMemberIterator = MemberMap::const_iterator;

  // The shared Null returned by GetElement/GetMember on a non-Array. Constant-
  // initialised: valid from load to unload, never modified.
  static const Value NullValue;

  constexpr Value() noexcept : type_(ValueType::Null), u_() {}
  Value(const Value& other);
  Value(Value&& other) noexcept;
  ~Value();

  // Releases the payload; the kind becomes Null.
  void Reset() noexcept;

  // Assignment: each releases the old payload and stores the new kind.
  Value& operator=(const Value& other);  // deep copy; self and sub-value safe
  Value& operator=(Value&& other) noexcept;
  Value& operator=(const bool& b);
  Value& operator=(const int32_t& i);
  Value& operator=(const char& c);           // Integer, code sign-extended
  Value& operator=(const signed char& c);    // Integer, code sign-extended
  Value& operator=(const unsigned char& c);  // Integer, code zero-extended
  Value& operator=(const float& f);          // Number, widened
  Value& operator=(const double& d);
  Value& operator=(const char* text);  // String up to the NUL; null pointer: ""
  Value& operator=(const std::string& bytes);  // String, all bytes

  // Kind queries.
  ValueType Type() const noexcept { return type_; }
  const char* TypeName() const noexcept;
  bool IsNull() const noexcept { return type_ == ValueType::Null; }
  bool IsBool() const noexcept { return type_ == ValueType::Boolean; }
  bool IsArray() const noexcept { return type_ == ValueType::Array; }
  bool IsStringOrNumber() const noexcept;
  bool IsNumeric() const;

  // Conversions; none changes the Value. A double outside the signed 32-bit
  // range, or NaN, converts to int as -2147483648.
  bool AsBool() const noexcept;
  int32_t AsInt() const { return AsInt(0); }
  int32_t AsInt(int32_t def) const;
  double AsDouble() const { return AsDouble(0.0); }
  double AsDouble(double def) const;
  float AsFloat() const;
  std::string AsString() const { return AsString(std::string()); }
  std::string AsString(const std::string& def) const;

  // Elements. Element grows the Array to index + 1 elements (new ones Null)
  // after making the Value an Array; GetElement does the same on an Array and
  // returns NullValue otherwise. Growth invalidates element references.
  Value& MakeArray();
  uint32_t Size() const noexcept;
  Value& Element(uint32_t index);
  const Value& GetElement(uint32_t index);
  // Element range in index order; an empty range on a non-Array.
  Value* ElementsBegin() noexcept;
  Value* ElementsEnd() noexcept;
  const Value* ElementsBegin() const noexcept;
  const Value* ElementsEnd() const noexcept;

  // Members. Member inserts an absent key as Null after making the Value an
  // Array; GetMember does the same on an Array and returns NullValue otherwise.
  // A key given as NUL-terminated text ends at its first NUL (null pointer: "").
  uint32_t MemberCount() const noexcept;
  Value& Member(const std::string& key);
  Value& Member(const char* key);
  const Value& GetMember(const std::string& key);
  const Value& GetMember(const char* key);
  // Member range in ascending key order (it->first key, it->second value);
  // only meaningful on an Array (callers test the kind first): an empty range
  // otherwise.
  MemberIterator MembersBegin() noexcept;
  MemberIterator MembersEnd() noexcept;
  ConstMemberIterator MembersBegin() const noexcept;
  ConstMemberIterator MembersEnd() const noexcept;

  // Codec front door (codec/ValueCodec.h; defined in the tamo_codec library).
  // Parse and ParseBuffer replace the content with the result (Null when the
  // text does not parse or the format is unknown); Serialize gives the text,
  // empty when the value cannot be written or the format is unknown.
  void Parse(const std::string& text, int format);
  void ParseBuffer(const char* data, int32_t length, int format);
  std::string Serialize(int format) const;

 private:
  struct ArrayData;

  // strtod rules, whole text up to its first NUL, white space around allowed.
  bool ParseNumber(double& out) const;
  // "%.14g" of an Integer or Number.
  bool FormatNumber(std::string& out) const;

  void TakeFrom(Value& other) noexcept;  // moves the payload, leaves other Null
  void CopyFrom(const Value& other);     // into a Null *this, iteratively

  ValueType type_;
  union Payload {
    constexpr Payload() noexcept : integer(0) {}
    bool boolean;
    int32_t integer;
    double number;
    std::string* string;
    ArrayData* array;
  } u_;
};
