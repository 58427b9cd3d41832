// Writing a tag tree as a document.

#include <libxml/tree.h>

#include <cstdint>
#include <string>

#include "XmlTag.h"

namespace {

// A name the reader gives back unchanged: an XML name without colon, or two
// of them joined by one colon.
bool IsWritableName(const std::string& name) {
  return !name.empty() && xmlValidateQName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

// Appends text escaped as character data (or, inAttribute, as a quoted
// attribute value); false when it is not valid UTF-8 made of XML 1.0
// characters (such text has no representation in XML).
bool AppendEscaped(const std::string& text, std::string& out, bool inAttribute) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;  // would be read back as a line feed
        case '"': out += inAttribute ? "&quot;" : "\""; break;
        // Inside quotes, white space would be normalised to spaces.
        case '\t': out += inAttribute ? "&#9;" : "\t"; break;
        case '\n': out += inAttribute ? "&#10;" : "\n"; break;
        default:
          if (c < 0x20) return false;
          out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    // Multi-byte sequence: shortest form only, no surrogates, at most U+10FFFF.
    int length;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    const bool shortest = (length == 3 && cp >= 0x800) || (length == 4 && cp >= 0x10000) || length == 2;
    const bool xmlChar = (cp < 0xD800 || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF));
    if (!shortest || !xmlChar) return false;
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    p += length;
  }
  return true;
}

bool WriteTag(const kivXMLTag& tag, std::string& out, int depth) {
  if (depth > KIVXML_MAX_DEPTH || !IsWritableName(tag.name)) return false;
  out += '<';
  out += tag.name;
  for (const auto& attribute : tag.attributes) {
    if (!IsWritableName(attribute.first)) return false;
    out += ' ';
    out += attribute.first;
    out += "=\"";
    if (!AppendEscaped(attribute.second, out, true)) return false;
    out += '"';
  }
  const bool empty = (!tag.hasValue || tag.value.empty()) && tag.subTags.empty();
  if (empty) {
    out += "/>";
    return true;
  }
  out += '>';
  if (tag.hasValue && !AppendEscaped(tag.value, out, false)) return false;
  for (const kivXMLTag* sub : tag.subTags) {
    if (!WriteTag(*sub, out, depth + 1)) return false;
  }
  out += "</";
  out += tag.name;
  out += '>';
  return true;
}

}  // namespace

bool WriteDocument(const kivXMLTag& root, std::string& out) {
  out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  return WriteTag(root, out, 1);
}
