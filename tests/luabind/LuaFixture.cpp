/*
 * Storage for Probe's static counters, which LuaFixture::SetUp resets before each test.
 */
#include "LuaFixture.h"

int Probe::destroyed = 0;
std::vector<UserdataRelease> Probe::releases;
