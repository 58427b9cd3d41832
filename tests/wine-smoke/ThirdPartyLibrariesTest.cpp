/*
 * Each test drives one library through a small round trip and compares the exact result, so a
 * wrong integer width or broken text output shows up. Library objects are held by unique_ptr with
 * the library's own release function, which also runs when an ASSERT returns early.
 */
#include <gtest/gtest.h>

#include <json.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <lua.hpp>

#include <memory>
#include <string>
#include <thread>

// The cross-built libraries link into one executable and work under wine.

TEST(WineSmoke, LuaRunsChunkWith64BitIntegers) {
  std::unique_ptr<lua_State, decltype(&lua_close)> L(luaL_newstate(), lua_close);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L.get());
  // Shift binds tighter than |, so the first result is 2^40 + 7, which 32 bits cannot hold. %q
  // writes the NUL as \0, so the second can be compared as a C string.
  ASSERT_EQ(luaL_dostring(L.get(), "return 1 << 40 | 7, string.format('%q', 'a\\0b')"), LUA_OK)
      << lua_tostring(L.get(), -1);
  EXPECT_EQ(lua_tointeger(L.get(), 1), (lua_Integer{1} << 40) | 7);
  EXPECT_STREQ(lua_tostring(L.get(), 2), "\"a\\0b\"");
}

TEST(WineSmoke, JsonCParsesAndWrites) {
  std::unique_ptr<json_object, decltype(&json_object_put)> obj(
      json_tokener_parse("{ \"a\": [1, 2.5, \"x\"], \"b\": null }"), json_object_put);
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN),
               "{\"a\":[1,2.5,\"x\"],\"b\":null}");
  // Input that ends inside the array yields null, not a partial array.
  EXPECT_EQ(json_tokener_parse("[1,"), nullptr);
}

TEST(WineSmoke, LibXml2ParsesAndWrites) {
  const std::string text = "<r a=\"1\"><v>t&amp;x</v></r>";
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET),
      xmlFreeDoc);
  ASSERT_NE(doc, nullptr);
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc.get(), &out, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text + "\n");
  // The dump buffer is allocated by libxml2 and is not part of doc, so it needs its own release.
  xmlFree(out);
  EXPECT_EQ(xmlReadMemory("<r>", 3, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR), nullptr);
}

TEST(WineSmoke, StdThreadRuns) {
  int result = 0;
  std::thread worker([&result] { result = 42; });
  worker.join();
  EXPECT_EQ(result, 42);
}
