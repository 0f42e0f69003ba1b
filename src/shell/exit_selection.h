#pragma once

// The Exit selection: asks for confirmation; on "Exit Program" saves the order
// file, releases the port, clears the screen and ends the process with 0.
void runExit();
