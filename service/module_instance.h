#pragma once
// The one service module of the loaded library, and the table the host
// talks to. The module is created on first use (never by the library's
// start code, which runs under the loader lock) and destroyed by the
// host's Done; a use after Done creates a fresh one, so a second Init in
// the same loaded library works again.
//
// Main thread only, like everything the host calls.
class TMethodTable;
class TServiceModule;

// The module, created when none exists.
TServiceModule& ServiceModule();
// The module's method and property table (creates the module when needed).
TMethodTable& ServiceTable();
bool ServiceModuleExists();
// Destroys the module and everything it owns; nothing when there is none.
void DestroyServiceModule();
