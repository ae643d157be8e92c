// Opening the two files of the pass by the names the user typed: our own
// refusals first, then the name as typed, then the name looked up without
// regard to case, as DOS matched names for the programs these come from.
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

bool is_refused_byte(unsigned char byte) { return byte == '*' || byte == '?' || byte < 32; }

// For the output: a name whose last component is only ".EXT" came from a
// command tail of four characters, which leaves nothing before the dot.
bool has_empty_stem(const std::string& name) {
    const auto slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot == start;
}

ErrorNumber refusal(const std::string& name, bool output) {
    if (name.empty()) return ErrorNumber::bad_file_name_or_number;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return is_refused_byte(static_cast<unsigned char>(c)); })) {
        return ErrorNumber::bad_file_name;
    }
    if (output && has_empty_stem(name)) return ErrorNumber::bad_file_name;
    return ErrorNumber::none;
}

unsigned char ascii_lower(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// The name on disk for `typed`: each component as typed when that exists,
// else the first entry of its directory (in byte order) that matches
// without regard to ASCII case. From the first component that matches
// nothing on, the rest is kept as typed, so that a missing file is made
// with the user's spelling and a missing directory fails to open.
std::string resolve_case(FileSystem& files, const std::string& typed) {
    if (files.exists(typed)) return typed;
    const auto parts = split_components(typed);
    std::string found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const std::string before = found;
        if (i > 0) found += '/';
        if (part.empty() || part == "." || part == "..") {
            found += part;
            continue;
        }
        if (files.exists(found + part)) {
            found += part;
            continue;
        }
        // `before` is empty both for a relative name's first component (the
        // current directory) and after the leading '/' of an absolute one.
        const std::string directory = i == 0 ? "." : (before.empty() ? "/" : before);
        auto names = files.list_directory(directory);
        std::sort(names.begin(), names.end());
        const auto match = std::find_if(names.begin(), names.end(),
                                        [&](const std::string& n) { return equal_ignoring_case(n, part); });
        if (match == names.end()) {
            for (std::size_t rest = i; rest < parts.size(); ++rest) {
                if (rest > i) found += '/';
                found += parts[rest];
            }
            return found;
        }
        found += *match;
    }
    return found;
}

int open_retrying(FileSystem& files, const std::string& path, OpenFor mode) {
    int fd = 0;
    do {
        fd = files.open(path, mode);
    } while (fd == -EINTR);
    return fd;
}

// Opens `path`, learns what it is, and refuses a directory.
OpenedFile open_resolved(FileSystem& files, const std::string& path, OpenFor mode, FileStep step) {
    OpenedFile opened;
    const int fd = open_retrying(files, path, mode);
    if (fd < 0) {
        opened.error = file_error_number(step, -fd);
        return opened;
    }
    FileIdentity identity;
    if (const int failed = files.identify(fd, identity); failed < 0) {
        files.close(fd);
        opened.error = file_error_number(step, -failed);
        return opened;
    }
    if (identity.is_directory) {
        files.close(fd);
        opened.error = ErrorNumber::path_file_access_error;
        return opened;
    }
    opened.fd = fd;
    opened.path = path;
    opened.identity = identity;
    return opened;
}

OpenedFile refused(ErrorNumber error) {
    OpenedFile opened;
    opened.error = error;
    return opened;
}

}  // namespace

OpenedFile open_input(FileSystem& files, const std::string& typed_name) {
    if (const ErrorNumber error = refusal(typed_name, false); error != ErrorNumber::none) {
        return refused(error);
    }
    return open_resolved(files, resolve_case(files, typed_name), OpenFor::reading_create,
                         FileStep::open_input);
}

OpenedFile open_output(FileSystem& files, const std::string& typed_name,
                       const std::string& typed_input_name, const OpenedFile& input) {
    if (const ErrorNumber error = refusal(typed_name, true); error != ErrorNumber::none) {
        return refused(error);
    }
    // The same name in another case is the same file where the programs
    // began; taking the input's path keeps the in-place case in place even
    // when a file spelled exactly as typed sits beside it.
    const bool same_as_input = input.error == ErrorNumber::none && !input.path.empty() &&
                               equal_ignoring_case(typed_name, typed_input_name);
    const std::string path = same_as_input ? input.path : resolve_case(files, typed_name);
    return open_resolved(files, path, OpenFor::writing_create, FileStep::open_output);
}

}  // namespace platform
