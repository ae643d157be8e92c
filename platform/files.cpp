// Opening the two files of the pass by the names the user typed: our own
// refusals first, then the name as typed, then the name looked up without
// regard to case, as DOS matched names for the programs these come from;
// then what was opened is checked and locked for the pass.
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

bool is_refused_byte(unsigned char byte) { return byte == '*' || byte == '?' || byte < 32; }

ErrorNumber refusal(const std::string& name) {
    if (name.empty()) return ErrorNumber::bad_file_name_or_number;
    if (std::any_of(name.begin(), name.end(), [](char c) { return is_refused_byte(static_cast<unsigned char>(c)); })) {
        return ErrorNumber::bad_file_name;
    }
    return ErrorNumber::none;
}

// When nothing of the last component stands before the output name's dot
// (an input of four characters, or "dir/.txt"), the output would be a
// hidden file that nobody asked for: ".ENC", ".tar.gz".
bool nothing_before_the_dot(const std::string& typed_input_name) {
    const std::optional<std::string_view> stem = output_stem(typed_input_name);
    return stem && last_component(*stem).empty();
}

unsigned char ascii_lower(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The directory to list for the path built so far: "" is the current
// directory, "/" the root, and otherwise the path less its last slash.
std::string listed_directory(const std::string& prefix) {
    if (prefix.empty()) return ".";
    if (prefix == "/") return prefix;
    return prefix.substr(0, prefix.size() - 1);
}

// Whether a name found in another case after `prefix` may be taken: 1 or
// 0, or -errno when that could not be told.
using TakeFound = std::function<int(const std::string& path)>;

// A name looked up, or why that could not be done.
struct Found {
    std::optional<std::string> name;  // nullopt: nothing there may be taken
    int error = 0;                    // -errno of a lookup that could not be made
};

Found lookup_failed(int error) { return Found{std::nullopt, error}; }

// Whether `path` exists: a failure other than a missing name is the
// lookup's failure, never a missing name. EINTR is retried.
int exists_or_error(FileSystem& files, const std::string& path, bool& exists) {
    const int result = retry_interrupted([&] { return files.look_up(path); });
    exists = result == 0;
    return result == -ENOENT || result == -ENOTDIR ? 0 : result;
}

// The name on disk of the component `part` after `prefix`, the path built
// so far (empty, or ending in '/'): `part` itself when prefix + part
// exists, else the first entry of that directory (in byte order) that
// matches it without regard to ASCII case and may be taken; no name when
// none may. A name the user did not type is never taken where another user
// could have put it: not in a directory that others may write, nor when
// the entry belongs to another user. `only_if`, when given, decides
// instead. An empty component, "." and ".." stand for themselves. A
// directory that cannot be read through, or a name that cannot be looked
// at, is the lookup's failure: what it would have found is not known.
Found resolve_component(FileSystem& files, const std::string& prefix, const std::string& part,
                        const TakeFound* only_if) {
    if (part.empty() || part == "." || part == "..") return Found{part};
    bool exists = false;
    if (const int failed = exists_or_error(files, prefix + part, exists); failed < 0) return lookup_failed(failed);
    if (exists) return Found{part};
    const std::string directory = listed_directory(prefix);
    if (only_if == nullptr && files.others_may_write(directory)) return Found{};
    std::vector<std::string> names;
    if (const int failed = retry_interrupted([&] { return files.read_directory(directory, names); }); failed < 0)
        return lookup_failed(failed);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!equal_ignoring_case(name, part)) continue;
        const int take = only_if != nullptr ? retry_interrupted([&] { return (*only_if)(prefix + name); })
                                            : !files.owned_by_others(prefix + name);
        if (take < 0) return lookup_failed(take);
        if (take == 1) return Found{name};
    }
    return Found{};
}

// Components `from` on, joined with '/' as they were typed.
std::string joined_from(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += '/';
        out += parts[i];
    }
    return out;
}

// The name on disk for `typed`, component by component; a last component
// found only in another case is taken when `last_only_if` (if given)
// accepts it. From the first component that matches nothing on, the rest
// is kept as typed, so that a missing file is made with the user's
// spelling and a missing directory fails to open. `error` is the -errno
// of a lookup that could not be made; the name found is then empty.
std::string resolve_case(FileSystem& files, const std::string& typed, const TakeFound* last_only_if, int& error) {
    bool exists = false;
    error = exists_or_error(files, typed, exists);
    if (error < 0) return {};
    if (exists) return typed;
    const auto parts = path_components(typed);
    std::string found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) found += '/';
        const Found on_disk = resolve_component(files, found, parts[i], i + 1 == parts.size() ? last_only_if : nullptr);
        if (on_disk.error < 0) {
            error = on_disk.error;
            return {};
        }
        if (!on_disk.name) return found + joined_from(parts, i);
        found += *on_disk.name;
    }
    return found;
}

OpenedFile refused(ErrorNumber error) {
    OpenedFile opened;
    opened.error = error;
    return opened;
}

// Opens `path`, learns what it is, and refuses anything but a file of bytes.
OpenedFile open_resolved(FileSystem& files, const std::string& path, OpenFor mode, std::uint32_t permissions,
                         FileStep step) {
    const int fd = retry_interrupted([&] { return files.open(path, mode, permissions); });
    if (fd == refused_in_shared_directory) return refused(ErrorNumber::permission_denied);
    if (fd < 0) return refused(file_error_number(step, -fd));
    OwnedFd owned{files, fd};
    FileIdentity identity;
    if (const int failed = retry_interrupted([&] { return files.identify(fd, identity); }); failed < 0) {
        return refused(file_error_number(step, -failed));
    }
    if (identity.is_directory || identity.is_special) {
        return refused(identity.is_directory ? ErrorNumber::path_file_access_error : ErrorNumber::device_unavailable);
    }
    OpenedFile opened;
    opened.fd = std::move(owned);
    opened.path = path;
    opened.identity = identity;
    return opened;
}

// Another run holding a lock that conflicts is "Permission denied", the
// failure of a file held under a lock. A file system that keeps no locks
// does not stop the run: the pass goes on unlocked there.
ErrorNumber take_lock(FileSystem& files, int fd, LockFor kind) {
    const int result = retry_interrupted([&] { return files.lock(fd, kind); });
    return result == -EWOULDBLOCK ? ErrorNumber::permission_denied : ErrorNumber::none;
}

// Locks `lock_fd` for an opened file; when the lock is held, the file is
// closed again and refused.
void lock_or_refuse(FileSystem& files, OpenedFile& opened, int lock_fd, LockFor kind) {
    if (opened.error != ErrorNumber::none) return;
    if (const ErrorNumber error = take_lock(files, lock_fd, kind); error != ErrorNumber::none) opened = refused(error);
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> output_stem(std::string_view input_name) {
    if (input_name.size() < 4) return std::nullopt;
    return input_name.substr(0, input_name.size() - 4);
}

OpenedFile open_input(FileSystem& files, const std::string& typed_name) {
    if (const ErrorNumber error = refusal(typed_name); error != ErrorNumber::none) return refused(error);
    int lookup_error = 0;
    const std::string path = resolve_case(files, typed_name, nullptr, lookup_error);
    if (lookup_error < 0) return refused(file_error_number(FileStep::open_input, -lookup_error));
    OpenedFile opened = open_resolved(files, path, OpenFor::reading_create, default_permissions, FileStep::open_input);
    // Shared: other runs may read it too, none may write it meanwhile.
    lock_or_refuse(files, opened, opened.fd.get(), LockFor::reading);
    return opened;
}

OpenedFile open_output(FileSystem& files, const std::string& typed_name, const std::string& typed_input_name,
                       const OpenedFile& input) {
    if (const ErrorNumber error = refusal(typed_name); error != ErrorNumber::none) return refused(error);
    if (nothing_before_the_dot(typed_input_name)) return refused(ErrorNumber::bad_file_name);
    const bool input_open = input.error == ErrorNumber::none && input.fd.get() >= 0;
    // Another spelling of the name is the input's own file or nothing: the
    // default extension is in upper case, and "notes.TXT" must rewrite
    // "notes.txt" in place, but never a "Notes.enc" the user did not name.
    // That file was the user's choice already, wherever it lies.
    const TakeFound the_input = [&](const std::string& found) {
        if (!input_open) return 0;
        FileIdentity identity;
        const int result = files.identify_name(found, identity);
        // A name gone since the listing, or one that cannot lead anywhere
        // (a link to nowhere), is no name of the input; nor is one that a
        // seam cannot tell (-ENOSYS).
        if (result == -ENOENT || result == -ENOTDIR || result == -ELOOP || result == -ENOSYS) return 0;
        return result < 0 ? result : static_cast<int>(identity == input.identity);
    };
    int lookup_error = 0;
    const std::string path = resolve_case(files, typed_name, &the_input, lookup_error);
    if (lookup_error < 0) return refused(file_error_number(FileStep::open_output, -lookup_error));
    const bool spelled_otherwise = last_component(path) != last_component(typed_name);
    // As cp makes a copy: decoding a file that only its owner may read
    // never leaves a plain text that everyone may read.
    const std::uint32_t permissions = input_open ? input.identity.permissions : default_permissions;
    OpenedFile opened = open_resolved(files, path, OpenFor::writing_create, permissions, FileStep::open_output);
    // In place, the input's own lock becomes the writer's: a second lock on
    // the same file would conflict with it.
    const bool in_place = opened.error == ErrorNumber::none && input_open && opened.identity == input.identity;
    if (opened.error == ErrorNumber::none && spelled_otherwise && !in_place) {
        // The input's other name was replaced since it was looked at.
        return refused(ErrorNumber::permission_denied);
    }
    lock_or_refuse(files, opened, in_place ? input.fd.get() : opened.fd.get(), LockFor::writing);
    opened.is_input = in_place && opened.error == ErrorNumber::none;
    return opened;
}

}  // namespace platform
