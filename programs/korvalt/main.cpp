// korvalt: the encoder. Adds the key's bytes to the file's bytes.
#include "coder/program.hpp"

int main(int argc, char** argv) { return coder::run_program(coder::encoder, argc, argv); }
