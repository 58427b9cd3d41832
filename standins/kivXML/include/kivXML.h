/* kivXML: the host's XML library (tag trees, parsing, writing) - our stand-in.
 *
 * A tag has a name, an optional value text, attributes (name/value texts, in
 * document order) and sub-tags (in document order). Handles are opaque. Texts
 * are NUL-terminated UTF-8; texts returned by the library belong to it.
 *
 * Ownership: a tag from kivCreateXMLTag, kivXMLFromString or kivGetParserXML
 * (flag 1) belongs to the caller until kivDeleteXMLTag, or until it is handed
 * to kivAddXMLTagSubTag, after which its new parent owns it. Deleting a tag
 * deletes all its sub-tags.
 *
 * Reading: well-formed XML 1.0 documents only. A document with a DOCTYPE is
 * refused (no DTD, no entity declarations, nothing loaded from outside), and so
 * is one nested deeper than KIVXML_MAX_DEPTH elements.
 *
 * Writing: kivXMLToString refuses (returns NULL) a tree with a name that is not
 * an XML name (optionally prefixed, as in a:b), a value text that is not valid
 * UTF-8 made of XML characters, or more than KIVXML_MAX_DEPTH levels: data
 * never turns into markup. Value texts are escaped.
 *
 * No function raises or lets an exception out; a null handle gives the empty
 * answer (NULL, 0). */
#ifndef KIVXML_H
#define KIVXML_H

#include <stdint.h>

#if defined(_WIN32)
#define KIVXML_API __declspec(dllexport)
#else
#define KIVXML_API __attribute__((visibility("default")))
#endif

#define KIVXML_MAX_DEPTH 256

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kivXMLTag kivXMLTag;
typedef struct kivXMLParser kivXMLParser;

/* Parses a whole document; its root tag, or NULL when text holds none. */
KIVXML_API kivXMLTag* kivXMLFromString(const char* text);

/* A parser that collects input buffers and reads them as one document. */
KIVXML_API kivXMLParser* kivCreateXMLParser(void);
/* Appends length bytes; with is_final 1 this completes the input and the
 * document is read. 1 when taken in (and, when final, a root was read). */
KIVXML_API int32_t kivParserXMLBuffer(kivXMLParser* parser, const char* data, int32_t length,
                                      int32_t is_final);
/* The root read by the parser, or NULL. With detach 1 the caller owns it and it
 * outlives the parser; with 0 the parser keeps it. */
KIVXML_API kivXMLTag* kivGetParserXML(kivXMLParser* parser, int32_t detach);
/* Deletes the parser and a root it still owns. */
KIVXML_API void kivDeleteXMLParser(kivXMLParser* parser);

/* The document text of the tree under tag, or NULL when it cannot be written.
 * Valid until the tag is changed or deleted. */
KIVXML_API const char* kivXMLToString(kivXMLTag* tag);

/* A new tag with that name, no value, attributes or sub-tags. NULL only when
 * memory is exhausted. A name that is not an XML name is kept, and makes
 * kivXMLToString refuse the tree. */
KIVXML_API kivXMLTag* kivCreateXMLTag(const char* name);
KIVXML_API void kivDeleteXMLTag(kivXMLTag* tag);
KIVXML_API const char* kivGetXMLTagName(kivXMLTag* tag);

KIVXML_API uint32_t kivGetXMLTagSubTagCount(kivXMLTag* tag);
/* The sub-tag at index, owned by tag; flag must be 0 (NULL otherwise). */
KIVXML_API kivXMLTag* kivGetXMLTagSubTag(kivXMLTag* tag, uint32_t index, int32_t flag);
/* Inserts sub at position (appends when position is the sub-tag count); tag
 * then owns it. 0, with ownership left to the caller, when position is beyond
 * the count, sub already has a parent, or sub is tag or one of its ancestors. */
KIVXML_API int32_t kivAddXMLTagSubTag(kivXMLTag* tag, uint32_t position, kivXMLTag* sub);

/* The value text, or NULL when the tag has none. */
KIVXML_API const char* kivGetXMLTagValue(kivXMLTag* tag);
/* Copies text as the value (NULL removes it). 1 on success. */
KIVXML_API int32_t kivSetXMLTagValue(kivXMLTag* tag, const char* text);

KIVXML_API uint32_t kivGetXMLTagAttrCount(kivXMLTag* tag);
KIVXML_API const char* kivGetXMLTagAttrName(kivXMLTag* tag, uint32_t index);
KIVXML_API const char* kivGetXMLTagAttrValue(kivXMLTag* tag, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif /* KIVXML_H */
