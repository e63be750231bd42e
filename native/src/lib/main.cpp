/*
 * Hands the embedded page assets and the arguments to run, whose result becomes the exit code.
 */
#include "lib/embedded_page_assets.hpp"
#include "lib/startup.hpp"

int main(int argc, char** argv) { return quon::lib::run(quon::lib::embedded_page_assets(), argc, argv); }
