#pragma once
// The tag tree behind the kivXML handles.

#include <string>
#include <utility>
#include <vector>

#include "kivXML.h"

struct kivXMLTag {
  std::string name;
  std::string value;
  bool hasValue = false;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<kivXMLTag*> subTags;  // owned
  kivXMLTag* parent = nullptr;
  kivXMLTag* nextPending = nullptr;  // threads tags awaiting deletion
  std::string text;                  // last kivXMLToString result
};

// Deletes tag and its whole subtree without recursion.
void DeleteTagTree(kivXMLTag* tag) noexcept;

// Reads a document with libxml2; its root as a new tree, or nullptr.
kivXMLTag* ReadDocument(const char* data, int length) noexcept;

// Writes the tree as a document into out; false when it cannot be written.
bool WriteDocument(const kivXMLTag& root, std::string& out);
