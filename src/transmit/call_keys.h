#pragma once
#include <initializer_list>

#include "platform/terminal/key_code.h"
#include "platform/wait_wake.h"

// Keys while a call is made. From opening the port until the host has
// answered the synchronisation, Esc cancels the call: the waits of those steps
// wake for a key as well as for the line, and a step that sees Esc returns at
// once. From the order records on, keys do not cancel (the host may hold the
// order already).

// Turns the watch for Esc on or off; either clears an earlier cancel.
void watchForCancel(bool on);
bool watchingForCancel();
// True once Esc was pressed while the watch was on.
bool callCancelled();
// Reads the keys that are waiting; true when the watch is on and one of them
// is Esc (which cancels the call). Other keys are thrown away, as a pause
// throws them away.
bool cancelKeyPressed();
// Tells the watch about a key that a pause took.
void noteKeyTaken(KeyCode k);

// The serial driver's wait hook for a call (comSetWaitHook): a wait on the
// line also ends for a key while the watch is on, and then gives up at Esc;
// a wait that ends for a key or a signal shows the screen again, so that a
// resized terminal is redrawn at once.
WaitHook callWaitHook();

// Throws away keys typed ahead, so that none of them can close an alert that
// follows before it was seen.
void discardTypeAhead();
// Shows an alert of the transmission, after discardTypeAhead.
void showCallAlert(std::initializer_list<const char*> lines);
// alertBox with the first n alertLines, after discardTypeAhead.
void showCallAlertLines(int n);
