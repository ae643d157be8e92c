// korvund: the decoder. Subtracts the key's bytes from the file's bytes.
#include "coder/program.hpp"

int main(int argc, char** argv) { return coder::run_program(coder::decoder, argc, argv); }
