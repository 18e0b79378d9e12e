#pragma once
// The event pump that every wait of the program runs on the one GUI thread.

// Handles whatever is pending in the event loop and returns at once.
void ProcessMessages();
// Blocks until something arrives (a socket notification, a timer, user input, a posted event)
// and handles it.
void WaitMessage();
