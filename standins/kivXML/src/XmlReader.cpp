// Reading documents with libxml2, and the kivXML parser object.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "XmlTag.h"

struct kivXMLParser {
  std::string input;
  kivXMLTag* root = nullptr;
};

namespace {

struct TreeDeleter {
  void operator()(kivXMLTag* t) const noexcept { DeleteTagTree(t); }
};
using TagPtr = std::unique_ptr<kivXMLTag, TreeDeleter>;

// The name as written in the document: prefix:local when it has a prefix.
std::string QualifiedName(const xmlNs* ns, const xmlChar* local) {
  std::string name;
  if (ns != nullptr && ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(local);
  return name;
}

// Element to tag; recursion is bounded by the parser's depth limit.
TagPtr ConvertElement(const xmlNode* element) {
  TagPtr tag(new kivXMLTag);
  tag->name = QualifiedName(element->ns, element->name);
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    xmlChar* v = xmlNodeListGetString(element->doc, a->children, 1);
    std::string value = v != nullptr ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    tag->attributes.emplace_back(QualifiedName(a->ns, a->name), std::move(value));
  }
  for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      tag->subTags.reserve(tag->subTags.size() + 1);
      TagPtr sub = ConvertElement(c);
      sub->parent = tag.get();
      tag->subTags.push_back(sub.release());
    } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      tag->value += reinterpret_cast<const char*>(c->content);
      tag->hasValue = true;
    }
  }
  return tag;
}

// A DOCTYPE ends the parse before its internal subset is read: no entity is
// ever declared, and nothing is loaded from outside.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// Some diagnostics (encoding conversion errors) bypass XML_PARSE_NOERROR and go
// to libxml2's generic error handler; it is silenced for the duration of a read
// and restored afterwards, so the host's own handler is left alone.
void IgnoreGenericError(void*, const char*, ...) {}

class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

void InitLibxml2() {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
}

}  // namespace

kivXMLTag* ReadDocument(const char* data, int length) noexcept {
  if (data == nullptr || length <= 0) return nullptr;
  InitLibxml2();
  QuietGenericErrors quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  ctxt->sax->internalSubset = RefuseDoctype;
  // No XML_PARSE_NOENT, DTDLOAD or HUGE: entities stay unexpanded, no DTD is
  // fetched, and libxml2 keeps its depth and size limits.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data, length, nullptr, nullptr, options);
  kivXMLTag* root = nullptr;
  if (doc != nullptr && ctxt->wellFormed && doc->intSubset == nullptr && doc->extSubset == nullptr) {
    const xmlNode* element = xmlDocGetRootElement(doc);
    if (element != nullptr) {
      try {
        root = ConvertElement(element).release();
      } catch (...) {
        root = nullptr;
      }
    }
  }
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return root;
}

extern "C" {

kivXMLTag* kivXMLFromString(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
  return ReadDocument(text, static_cast<int>(length));
}

kivXMLParser* kivCreateXMLParser(void) { return new (std::nothrow) kivXMLParser; }

int32_t kivParserXMLBuffer(kivXMLParser* parser, const char* data, int32_t length, int32_t is_final) {
  if (parser == nullptr || length < 0 || (data == nullptr && length > 0)) return 0;
  try {
    parser->input.append(data != nullptr ? data : "", static_cast<size_t>(length));
  } catch (...) {
    return 0;
  }
  if (is_final != 1) return 1;
  if (parser->root != nullptr) DeleteTagTree(parser->root);
  parser->root = parser->input.size() <= static_cast<size_t>(INT32_MAX)
                     ? ReadDocument(parser->input.data(), static_cast<int>(parser->input.size()))
                     : nullptr;
  parser->input.clear();
  return parser->root != nullptr ? 1 : 0;
}

kivXMLTag* kivGetParserXML(kivXMLParser* parser, int32_t detach) {
  if (parser == nullptr) return nullptr;
  kivXMLTag* root = parser->root;
  if (detach == 1) parser->root = nullptr;
  return root;
}

void kivDeleteXMLParser(kivXMLParser* parser) {
  if (parser == nullptr) return;
  if (parser->root != nullptr) DeleteTagTree(parser->root);
  delete parser;
}

}  // extern "C"
