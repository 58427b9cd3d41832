/*
 * Converts between Value trees and the XML library's tag trees, recursing once per tag in both
 * directions. Writing builds a tag for the root member, fills it through FillTagAt and AddSubTag,
 * and turns the finished tree into text. Reading obtains a root tag from the library, and
 * TagToValueAt folds attributes and sub-tags into members. A level number travels down both
 * recursions and is checked against kValueMaxDepth, while TagPtr owns tags not yet attached to a
 * parent.
 */
#include "codec/XmlCodec.h"

#include <cctype>
#include <memory>
#include <new>
#include <utility>

#include "value/ValueLimits.h"

namespace {

struct TagDelete {
  void operator()(kivXMLTag* t) const noexcept { kivDeleteXMLTag(t); }
};
using TagPtr = std::unique_ptr<kivXMLTag, TagDelete>;

std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

TagPtr NewTag(const std::string& name) {
  TagPtr tag(kivCreateXMLTag(name.c_str()));
  if (!tag) throw std::bad_alloc();
  return tag;
}

// Thrown by FillTagAt to leave the whole recursion at once. On the way out, TagPtr deletes each
// sub-tag that was not yet attached.
struct TooDeep {};

// Appends at Value::Element(Size()).
void Append(Value& list, Value&& item) { list.Element(list.Size()) = std::move(item); }

// level counts the Value's containers, as the JSON codec does: the document
// Array is level 1, the root tag's value level 2.
void FillTagAt(const Value& value, kivXMLTag* tag, int level);

void AddSubTag(kivXMLTag* parent, const std::string& name, const Value& value, int level) {
  TagPtr sub = NewTag(name);
  FillTagAt(value, sub.get(), level);
  // The current count as position appends, which keeps element order. On failure the sub-tag still
  // belongs to TagPtr and is deleted while unwinding; releasing it before this call succeeds would
  // leak it.
  if (kivAddXMLTagSubTag(parent, kivGetXMLTagSubTagCount(parent), sub.get()) == 0) throw std::bad_alloc();
  sub.release();  // the parent owns it now
}

void FillTagAt(const Value& value, kivXMLTag* tag, int level) {
  switch (value.Type()) {
    case ValueType::Boolean:
    case ValueType::Integer:
    case ValueType::Number:
    case ValueType::String:
      if (kivSetXMLTagValue(tag, value.AsString().c_str()) == 0) throw std::bad_alloc();
      return;
    case ValueType::Array:
      break;
    default:
      return;
  }
  // Checked only for Arrays, so a scalar just below the deepest allowed container is still
  // written.
  if (level > kValueMaxDepth) throw TooDeep();
  for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it) {
    const Value& m = it->second;
    if (m.IsArray() && m.Size() >= 1) {
      // An element sits two levels down because the Array holding it counts as one, although that
      // Array gets no tag of its own: with the parent at level 2, the elements are at level 4.
      for (const Value* e = m.ElementsBegin(); e != m.ElementsEnd(); ++e) AddSubTag(tag, it->first, *e, level + 2);
    } else {
      AddSubTag(tag, it->first, m, level + 1);
    }
  }
}

Value TagToValueAt(kivXMLTag* tag, int level) {
  const uint32_t attributes = kivGetXMLTagAttrCount(tag);
  const uint32_t subTags = kivGetXMLTagSubTagCount(tag);
  Value result;
  if (attributes == 0 && subTags == 0) {
    const char* text = kivGetXMLTagValue(tag);
    if (text == nullptr || *text == '\0') return result;
    int32_t n;
    if (XmlCodec::ScanInteger(text, n)) {
      result = n;
    } else {
      result = text;
    }
    return result;
  }
  // Leaves have already returned, so beyond the bound only a tag with attributes or sub-tags
  // becomes Null; its ancestors and siblings keep their values.
  if (level > kValueMaxDepth) return result;
  for (uint32_t i = 0; i < attributes; ++i) {
    const std::string name = Text(kivGetXMLTagAttrName(tag, i));
    const std::string text = Text(kivGetXMLTagAttrValue(tag, i));
    Value& m = result.Member(name);
    if (m.IsNull()) {
      int32_t n;
      if (XmlCodec::ScanInteger(text.c_str(), n)) {
        m = n;
      } else {
        m = text;
      }
    } else {
      if (!m.IsArray()) {
        Value previous = std::move(m);
        m.Element(0) = std::move(previous);
      }
      Value item;
      item = text;
      Append(m, std::move(item));
    }
  }
  for (uint32_t i = 0; i < subTags; ++i) {
    kivXMLTag* sub = kivGetXMLTagSubTag(tag, i, 0);
    if (sub == nullptr) continue;
    const std::string name = Text(kivGetXMLTagName(sub));
    Value converted = TagToValueAt(sub, level + 1);
    Value& m = result.Member(name);
    if (m.IsNull()) {
      m = std::move(converted);
    } else {
      // An Array without elements is a single converted tag with members, not a list of
      // occurrences, so it must be wrapped first. For two sub-tags a that each contain b, the
      // first becomes element 0 and the second is appended as element 1.
      if (!(m.IsArray() && m.Size() >= 1)) {
        Value previous = std::move(m);
        m.Element(0) = std::move(previous);
      }
      Append(m, std::move(converted));
    }
  }
  return result;
}

// The document for a root the codec owns; Null when there is none.
Value DocumentFromRoot(kivXMLTag* rootTag) {
  // Ownership is taken before anything else, so the tree is freed even if the conversion throws.
  TagPtr root(rootTag);
  Value result;
  if (!root) return result;
  const std::string name = Text(kivGetXMLTagName(root.get()));
  Value converted = TagToValueAt(root.get(), 2);
  result.Member(name) = std::move(converted);
  return result;
}

}  // namespace

XmlCodec& XmlCodec::Instance() {
  static XmlCodec instance;
  return instance;
}

std::string XmlCodec::Serialize(const Value& value) const {
  // XML allows one root, so the document must have exactly one member and no elements.
  if (!value.IsArray() || value.Size() != 0 || value.MemberCount() != 1) return std::string();
  const auto member = value.MembersBegin();
  TagPtr root = NewTag(member->first);
  try {
    FillTagAt(member->second, root.get(), 2);
  } catch (const TooDeep&) {
    return std::string();
  }
  return Text(kivXMLToString(root.get()));
}

Value XmlCodec::Parse(const std::string& text) const { return DocumentFromRoot(kivXMLFromString(text.c_str())); }

Value XmlCodec::ParseBuffer(const char* data, int32_t length) const {
  if (data == nullptr || length < 1) return Value();
  kivXMLParser* parser = kivCreateXMLParser();
  if (parser == nullptr) throw std::bad_alloc();
  kivParserXMLBuffer(parser, data, length, 1);
  // The root is fetched before the parser is deleted and used after it; DocumentFromRoot then
  // deletes it.
  kivXMLTag* root = kivGetParserXML(parser, 1);
  kivDeleteXMLParser(parser);
  return DocumentFromRoot(root);
}

kivXMLTag* XmlCodec::FillTag(const Value& value, kivXMLTag* tag) const {
  try {
    // Starts at level 1 because here the value itself is the outermost container, with no document
    // Array around it.
    FillTagAt(value, tag, 1);
  } catch (const TooDeep&) {
    // What was written stays; the part below the bound is left out.
  }
  return tag;
}

Value XmlCodec::TagToValue(kivXMLTag* tag) const { return TagToValueAt(tag, 1); }

bool XmlCodec::ScanInteger(const char* text, int32_t& out) {
  out = 0;
  if (text == nullptr || *text == '\0') return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0' && std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    negative = true;
    ++p;
  }
  // 32-bit wrapping arithmetic, done unsigned; "negative" means bit 31 set.
  uint32_t value = 0;
  bool failed = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    for (;; ++p) {
      uint32_t digit;
      if (*p >= '0' && *p <= '9') {
        digit = *p - '0';
      } else if (*p >= 'a' && *p <= 'f') {
        digit = *p - 'a' + 10;
      } else if (*p >= 'A' && *p <= 'F') {
        digit = *p - 'A' + 10;
      } else {
        break;
      }
      if (value >= (1u << 27)) failed = true;
      value = value * 16u + digit;
      if (value & 0x80000000u) failed = true;
    }
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) {
      // Tests before multiplying, since a wrapped product can look valid: 4294967296 would wrap to
      // 0 with bit 31 clear, but 429496729 already fails here. 2147483648 passes this test and is
      // caught by the bit 31 check below, whatever its sign.
      if (value > 214748364u) failed = true;
      value = value * 10u + static_cast<uint32_t>(*p - '0');
      if (value & 0x80000000u) failed = true;
    }
  }
  // Written even when the scan fails, so callers must use it only after a true result. Negation
  // wraps unsigned: 5 becomes 4294967291, which reads as -5.
  out = static_cast<int32_t>(negative ? 0u - value : value);
  while (*p != '\0' && std::isspace(*p)) ++p;
  return !failed && *p == '\0';
}
