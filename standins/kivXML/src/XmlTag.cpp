// Tag tree operations of kivXML.

#include "XmlTag.h"

#include <new>

// Builds, edits and frees tag trees, where a parent's subTags own the children and each child's
// parent pointer leads back, so both sides have to change together. Deletion threads the waiting
// tags through nextPending, which needs neither recursion nor memory, however deep the tree is. It
// leaves the list of the top tag's own parent alone, so kivDeleteXMLTag unlinks the tag first.
void DeleteTagTree(kivXMLTag* tag) noexcept {
  tag->nextPending = nullptr;
  kivXMLTag* pending = tag;
  while (pending != nullptr) {
    kivXMLTag* t = pending;
    pending = t->nextPending;
    // Sub-tags are queued before their parent is freed, since the list goes with it. For a root
    // with A then B, the queue becomes B, A.
    for (kivXMLTag* sub : t->subTags) {
      sub->nextPending = pending;
      pending = sub;
    }
    delete t;
  }
}

extern "C" {

kivXMLTag* kivCreateXMLTag(const char* name) {
  kivXMLTag* tag = new (std::nothrow) kivXMLTag;
  if (tag == nullptr) return nullptr;
  try {
    tag->name = name != nullptr ? name : "";
  } catch (...) {
    delete tag;
    return nullptr;
  }
  return tag;
}

void kivDeleteXMLTag(kivXMLTag* tag) {
  if (tag == nullptr) return;
  if (tag->parent != nullptr) {  // detach from a parent that would delete it again
    auto& siblings = tag->parent->subTags;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (*it == tag) {
        siblings.erase(it);
        break;
      }
    }
  }
  DeleteTagTree(tag);
}

const char* kivGetXMLTagName(kivXMLTag* tag) { return tag != nullptr ? tag->name.c_str() : nullptr; }

uint32_t kivGetXMLTagSubTagCount(kivXMLTag* tag) {
  return tag != nullptr ? static_cast<uint32_t>(tag->subTags.size()) : 0;
}

kivXMLTag* kivGetXMLTagSubTag(kivXMLTag* tag, uint32_t index, int32_t flag) {
  if (tag == nullptr || flag != 0 || index >= tag->subTags.size()) return nullptr;
  return tag->subTags[index];
}

// Refusing a sub that has a parent keeps every tag in one list at most, so it is deleted once.
int32_t kivAddXMLTagSubTag(kivXMLTag* tag, uint32_t position, kivXMLTag* sub) {
  if (tag == nullptr || sub == nullptr || sub->parent != nullptr || position > tag->subTags.size()) return 0;
  for (const kivXMLTag* t = tag; t != nullptr; t = t->parent) {
    if (t == sub) return 0;  // would make a cycle
  }
  try {
    tag->subTags.insert(tag->subTags.begin() + position, sub);
  } catch (...) {
    return 0;
  }
  // Set only after the insert succeeded, so on failure sub still belongs to the caller.
  sub->parent = tag;
  return 1;
}

const char* kivGetXMLTagValue(kivXMLTag* tag) {
  return tag != nullptr && tag->hasValue ? tag->value.c_str() : nullptr;
}

int32_t kivSetXMLTagValue(kivXMLTag* tag, const char* text) {
  if (tag == nullptr) return 0;
  if (text == nullptr) {
    tag->value.clear();
    tag->hasValue = false;
    return 1;
  }
  try {
    tag->value = text;
  } catch (...) {
    return 0;
  }
  // An empty text still counts as a value: kivGetXMLTagValue then returns "" and not NULL.
  tag->hasValue = true;
  return 1;
}

uint32_t kivGetXMLTagAttrCount(kivXMLTag* tag) {
  return tag != nullptr ? static_cast<uint32_t>(tag->attributes.size()) : 0;
}

const char* kivGetXMLTagAttrName(kivXMLTag* tag, uint32_t index) {
  if (tag == nullptr || index >= tag->attributes.size()) return nullptr;
  return tag->attributes[index].first.c_str();
}

const char* kivGetXMLTagAttrValue(kivXMLTag* tag, uint32_t index) {
  if (tag == nullptr || index >= tag->attributes.size()) return nullptr;
  return tag->attributes[index].second.c_str();
}

const char* kivXMLToString(kivXMLTag* tag) {
  if (tag == nullptr) return nullptr;
  try {
    std::string text;
    if (!WriteDocument(*tag, text)) return nullptr;
    // The swap happens only after a complete write, so a refused one keeps the earlier text; a
    // successful one ends the pointer returned before.
    tag->text.swap(text);
  } catch (...) {
    return nullptr;
  }
  return tag->text.c_str();
}

}  // extern "C"
