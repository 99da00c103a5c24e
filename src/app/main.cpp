/*
 * Passes the process arguments to start-up; run ends the process itself.
 */
#include "startup.hpp"

int main(int argc, char** argv) { vm::app::run(argc, argv); }
