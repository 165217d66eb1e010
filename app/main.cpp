/*
 * Program entry: hands all work to the application's run function.
 */
#include "run.hpp"

int main() { lumora::app::run(); }
