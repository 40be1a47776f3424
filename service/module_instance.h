#pragma once
// The composition root of the component: the one service module of the
// loaded library, and the table the host talks to. This is the only place
// in the product that creates the module, and the module's constructor is
// the only place that wires it: it declares the method and property table
// with its handlers, makes the burner (the device object the recordings
// run on), the tray door and the progress and finalizing timers, and hooks
// the burner's notices to the module. The COM object of the DLL
// (frame/com) and the native stand-in host reach the component through
// these functions alone; tests may build a module of their own.
//
// The module is created on first use (never by the library's start code,
// which runs under the loader lock) and destroyed by the host's Done; a
// use after Done creates a fresh one, so a second Init in the same loaded
// library works again.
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
