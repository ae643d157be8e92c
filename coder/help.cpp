// The answers to --help and --version. Only a command line that is exactly
// one of the two words gets them; anything else is a file name, so a file
// really called --help is still reachable as ./--help.
#include "coder/program.hpp"

#include <string>
#include <string_view>

#ifndef KORV_VERSION
#error "KORV_VERSION must be defined by the build"
#endif

namespace coder {

namespace {

std::string_view program_name(const ProgramTexts& texts) {
    return texts.direction == Direction::add ? "korvalt" : "korvund";
}

std::string usage(const ProgramTexts& texts) {
    const std::string name{program_name(texts)};
    const bool encoding = texts.direction == Direction::add;
    std::string text;
    text += "Usage: " + name + " FILE\n";
    text += "       " + name + " --help | --version\n\n";
    text += encoding ? "Encodes FILE by adding the bytes of a hexadecimal key to its bytes.\n"
                     : "Decodes FILE by subtracting the bytes of a hexadecimal key from its bytes.\n";
    text +=
        "It asks for the extension of the output file and for the key, typed as\n"
        "pairs of the hexadecimal digits 0-9 and A-F (upper case only).\n\n"
        "FILE is the whole command line: several arguments are joined with blanks\n"
        "into one name, and any argument but a lone --help or --version is a name\n";
    text += "(-h too: " + name + " -h names a file called -h). The output name is FILE with\n";
    text +=
        "its last four characters replaced by a dot and the extension. An empty\n"
        "extension takes FILE's last three characters in upper case, so only a\n"
        "name with a three-character extension is rewritten in place:\n"
        "  notes.txt   -> notes.TXT, the same file (names match in any case)\n"
        "  photo.jpeg  -> photo..PEG, a new file\n\n";
    text += "Answers may be piped in, one per line:\n";
    // The key is never shown, so the example writes a new file: a mistyped
    // key must not turn the original into noise.
    text += encoding ? "  printf 'enc\\n0A1B\\n' | korvalt notes.txt\n\n"
                     : "  printf 'dec\\n0A1B\\n' | korvund notes.enc\n"
                       "This writes notes.dec. The key is never shown, so decode to a new name\n"
                       "and compare before deleting an original.\n\n";
    text += "A file called --help or --version is reached as ./--help or ./--version.\n";
    text += "See " + name + "(1) for the messages and exit statuses.\n";
    return text;
}

}  // namespace

std::optional<std::string> help_or_version(const ProgramTexts& texts, int argc, char** argv) {
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) return std::nullopt;
    const std::string_view argument{argv[1]};
    if (argument == "--help") return usage(texts);
    if (argument == "--version") return std::string{program_name(texts)} + " " + KORV_VERSION + "\n";
    return std::nullopt;
}

}  // namespace coder
