// The device tests' in-process fake ASPI library, built into this program
// too: the query handlers are checked against exact drive answers with it.
#include "device/fake_aspi.cpp"
