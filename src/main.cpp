/*
 * Passes the arguments to run_application; its result becomes the exit code.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return tovel::run_application(argc, argv); }
