# tamo_luavalue: conversion between Lua values and Value.
add_library(tamo_luavalue STATIC
  LuaValueConverter.cpp
)
target_include_directories(tamo_luavalue PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tamo_luavalue PUBLIC tamo_value tamo::lua PRIVATE tamo_warnings)
