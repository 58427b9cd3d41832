/*
 * Defines the one destruction counter that the binding tests share.
 */
#include "LuaFixture.h"

int Probe::destroyed = 0;
