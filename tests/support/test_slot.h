// A root of its own for each test process that uses the build's compiled-in
// root, so that such tests run side by side.
//
// The programs and the library reach every location through the root that
// the build compiled in. A test process takes a free slot of the build
// (<root>-slots/N, held by a lock for the life of the process), then enters
// mount and network namespaces of its own, where the slot's folder is bound
// onto the compiled-in root. Everything the test starts (the programs, the
// server) inherits that view; the sandbox names its server's socket in /tmp
// after the root folder itself, so each slot's is its own. A slot keeps its
// sandbox and database from one test to the next, as the one root did; its
// loopback network is the test's own, so ports never meet another test's.
// /tmp stays the machine's: the build itself may live under it.
#ifndef TEST_SLOT_H
#define TEST_SLOT_H

#include <string>

// Enters a slot; 0, or -errno with strError saying what failed. Where
// namespaces cannot be made (no privilege for them), the process waits for
// the whole root instead and uses it as it is, one such test at a time.
// Must be called while the process has a single thread.
int Enter_Test_Slot(std::string& strError);

#endif
