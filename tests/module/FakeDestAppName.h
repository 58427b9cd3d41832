// A kivGetDestAppName under test control, linked in place of the host library.
#ifndef TAMO_TESTS_MODULE_FAKEDESTAPPNAME_H
#define TAMO_TESTS_MODULE_FAKEDESTAPPNAME_H

// What kivGetDestAppName returns from now on; null stands for "no name". The
// text is copied.
void SetFakeDestAppName(const char* name);

#endif
