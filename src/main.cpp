/*
 * Starts the program unless the command line has already settled the run.
 */
#include <iostream>

#include "shell/command_line.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  // The test is for the presence of a code, not its value, so an exit code of 0 also ends the run
  // here.
  if (auto code = handleCommandLine(argc, argv, std::cout, std::cerr)) return *code;
  return runProgram();
}
