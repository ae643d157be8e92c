// The in-memory file system: files as byte strings behind descriptors,
// and the scripted faults applied as each call comes.
#include "support/fake_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace fake {

namespace {

// Holds a whole file system in one map from cleaned path to file entry, with a second map from
// descriptor number to a path and an open mode. Tests fill it and script faults beforehand, and
// the code under test then goes through open, reads, writes, locks and close, which answer with a
// negative errno on failure. Paths pass through clean_path before a lookup, so different spellings
// of one path meet in one entry. A descriptor stores the path and not the file, so each call finds
// the entry anew. The roots, "" for relative paths and "/" for absolute ones, have no entry and
// are handled apart.
bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Gives "" for a bare name such as "a" and "/" for "/a", so relative and absolute trees end in
// different roots and never mix.
std::string parent_of(const std::string& cleaned) {
    const auto slash = cleaned.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return cleaned.substr(0, slash);
}

std::string last_component(const std::string& cleaned) {
    const auto slash = cleaned.rfind('/');
    return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

bool is_root(const std::string& cleaned) { return cleaned.empty() || cleaned == "/"; }

// Every directory above `cleaned`, outermost first (roots left out).
std::vector<std::string> ancestors_of(const std::string& cleaned) {
    std::vector<std::string> out;
    // For "/a/b/c" the walk collects "/a/b", then "/a", and stops at "/". The reversal below puts
    // "/a" first, so callers meet a missing or wrong parent before what lies under it.
    for (std::string up = parent_of(cleaned); !is_root(up); up = parent_of(up)) out.push_back(up);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> to_bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// Works on the text alone and never looks at the stored files. "a/./b//c" becomes "a/b/c", and "",
// "." and "a/.." all become "", the relative root.
std::string clean_path(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes path.size() so that the piece after the last slash gets its turn. It is
    // empty for "a/" and for an empty path, and is then dropped.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." takes back the name before it, but not another "..": "a/../../b" loses "a",
            // keeps the second ".." and ends as "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (is_absolute(path)) continue;  // "/.." is "/"
        }
        parts.push_back(std::move(part));
    }
    std::string out = is_absolute(path) ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// ---------------------------------------------------------------- contents

void FakeFiles::add_directory(const std::string& path) {
    // Makes the missing directories above the path too, as open expects each of them to have an
    // entry. Directories already there keep their inode and settings, and a file in the way
    // throws.
    const std::string cleaned = clean_path(path);
    if (is_root(cleaned)) return;
    auto dirs = ancestors_of(cleaned);
    dirs.push_back(cleaned);
    for (const auto& dir : dirs) {
        auto found = files_.find(dir);
        if (found == files_.end()) {
            FakeFile made;
            made.is_directory = true;
            made.inode = next_inode_++;
            files_.emplace(dir, std::move(made));
        } else if (!found->second.is_directory) {
            throw std::invalid_argument("fake file system: " + dir + " is a file");
        }
    }
}

void FakeFiles::add_file(const std::string& path, std::vector<std::uint8_t> bytes, bool read_only) {
    const std::string cleaned = clean_path(path);
    if (is_root(cleaned)) throw std::invalid_argument("fake file system: no file name");
    add_directory(parent_of(cleaned));
    // Adding a path again reuses its entry: bytes and the read-only flag are replaced, while
    // inode, permissions and locks stay. An inode of 0 marks an entry made just now, which gets
    // the next number.
    FakeFile& file = files_[cleaned];
    if (file.inode == 0) file.inode = next_inode_++;
    file.bytes = std::move(bytes);
    file.is_directory = false;
    file.read_only = read_only;
}

void FakeFiles::add_file(const std::string& path, const std::string& text, bool read_only) {
    add_file(path, to_bytes(text), read_only);
}

void FakeFiles::add_special(const std::string& path) {
    add_file(path);
    files_[clean_path(path)].is_special = true;
}

void FakeFiles::set_permissions(const std::string& path, std::uint32_t permissions) {
    const auto found = files_.find(clean_path(path));
    // A setter throws on an unknown path, so a misspelt name in a test's setup shows at once
    // instead of leaving the file as it was.
    if (found == files_.end()) throw std::invalid_argument("fake file system: no file " + path);
    found->second.permissions = permissions;
}

void FakeFiles::give_to_another_user(const std::string& path) {
    const auto found = files_.find(clean_path(path));
    if (found == files_.end()) throw std::invalid_argument("fake file system: no file " + path);
    found->second.owned_by_others = true;
}

std::uint32_t FakeFiles::permissions_of(const std::string& path) const {
    const auto found = files_.find(clean_path(path));
    // An unknown path reads as 0, the same as a file with no permission bits.
    return found == files_.end() ? 0 : found->second.permissions;
}

// Looks at the lock held through this one descriptor. Another descriptor on the same file may hold
// a lock while this gives nothing.
std::optional<platform::LockFor> FakeFiles::lock_of(int fd) const {
    const auto descriptor = descriptors_.find(fd);
    if (descriptor == descriptors_.end()) return std::nullopt;
    const auto file = files_.find(descriptor->second.path);
    if (file == files_.end()) return std::nullopt;
    const auto held = file->second.locks.find(fd);
    if (held == file->second.locks.end()) return std::nullopt;
    return held->second;
}

// Answers as exists does but leaves the call counters alone, so a test can look without changing
// the counts it checks.
bool FakeFiles::has(const std::string& path) const {
    const std::string cleaned = clean_path(path);
    return is_root(cleaned) || files_.contains(cleaned);
}

std::vector<std::uint8_t> FakeFiles::bytes_of(const std::string& path) const {
    const auto found = files_.find(clean_path(path));
    // A missing file and an empty one both give no bytes; has tells them apart.
    return found == files_.end() ? std::vector<std::uint8_t>{} : found->second.bytes;
}

std::string FakeFiles::text_of(const std::string& path) const {
    const auto bytes = bytes_of(path);
    return {bytes.begin(), bytes.end()};
}

// ---------------------------------------------------------------- faults

void FakeFiles::fail_open(const std::string& path, int error) {
    // An empty path sets the error for every open. An error set for a single path is looked up
    // first in open and wins over it.
    if (path.empty()) {
        open_error_any_ = error;
    } else {
        open_errors_[clean_path(path)] = error;
    }
}

// Bytes before the offset can still be read. With the fault at 100, a read of 64 bytes at 80
// returns 20, and the next one at 100 fails.
void FakeFiles::fail_read_at_or_after(std::int64_t offset, int error) {
    read_fault_offset_ = offset;
    read_fault_error_ = error;
}

void FakeFiles::fail_write_at_or_after(std::int64_t offset, int error) {
    write_fault_offset_ = offset;
    write_fault_error_ = error;
}

// One budget is shared by all files and shrinks as writes make them longer. Overwriting bytes
// within a file's length costs nothing.
void FakeFiles::disk_budget(std::int64_t bytes) { budget_ = bytes; }
void FakeFiles::read_limit(std::size_t bytes) { read_limit_ = bytes; }
void FakeFiles::write_limit(std::size_t bytes) { write_limit_ = bytes; }
void FakeFiles::fail_close(int error) { close_error_ = error; }
void FakeFiles::length_errno(int error) { length_error_ = error; }
void FakeFiles::truncate_errno(int error) { truncate_error_ = error; }
void FakeFiles::lock_errno(int error) { lock_error_ = error; }

// Restarts the count, so the first interruption comes at the n-th counted call from here. Zero or
// less turns interruptions off.
void FakeFiles::eintr_every(int n) {
    eintr_every_ = n;
    eintr_counted_ = 0;
    last_interrupted_ = false;
}

// Open, read_at, write_at and length share this count. The call after an interrupted one always
// passes and is not counted, so a plain retry gets through even with n = 1. With n = 3, calls 3, 7
// and 11 are interrupted.
bool FakeFiles::interrupted() {
    if (eintr_every_ <= 0) return false;
    if (last_interrupted_) {
        last_interrupted_ = false;
        return false;
    }
    ++eintr_counted_;
    last_interrupted_ = eintr_counted_ % eintr_every_ == 0;
    return last_interrupted_;
}

// Null for an unknown descriptor, and also for one opened on "/", which has no entry in the map.
// Callers that must tell the two apart check the descriptor's path first.
FakeFile* FakeFiles::file_at(int fd) {
    const auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) return nullptr;
    const auto file = files_.find(found->second.path);
    return file == files_.end() ? nullptr : &file->second;
}

// ---------------------------------------------------------------- FileSystem

int FakeFiles::open(const std::string& path, platform::OpenFor mode, std::uint32_t permissions) {
    // Counted before anything can fail, so interrupted and refused attempts are in the count as
    // well.
    ++calls.opens;
    if (interrupted()) return -EINTR;
    const std::string cleaned = clean_path(path);
    // Scripted errors come before any look at the files, so an open can be made to fail with any
    // errno whether or not the path exists.
    if (const auto scripted = open_errors_.find(cleaned); scripted != open_errors_.end()) {
        return -scripted->second;
    }
    if (open_error_any_) return -*open_error_any_;
    if (cleaned.empty()) return -ENOENT;
    // Only the last component may be created; a missing directory above it gives ENOENT, and a
    // file in its place ENOTDIR.
    for (const auto& dir : ancestors_of(cleaned)) {
        const auto found = files_.find(dir);
        if (found == files_.end()) return -ENOENT;
        if (!found->second.is_directory) return -ENOTDIR;
    }
    const bool writing = mode == platform::OpenFor::writing_create;
    if (cleaned == "/") {
        if (writing) return -EISDIR;
    } else if (const auto found = files_.find(cleaned); found != files_.end()) {
        if (found->second.is_directory && writing) return -EISDIR;
        if (found->second.read_only && writing) return -EACCES;
    } else {
        // Both modes create a missing file, reading included. The permissions count only here: an
        // existing file keeps its own, and its bytes are not cut.
        FakeFile made;
        made.inode = next_inode_++;
        made.permissions = permissions;
        files_.emplace(cleaned, std::move(made));
    }
    const int fd = next_fd_++;
    descriptors_[fd] = Descriptor{cleaned, mode};
    return fd;
}

std::int64_t FakeFiles::read_at(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) {
    ++calls.reads;
    if (interrupted()) return -EINTR;
    const auto descriptor = descriptors_.find(fd);
    if (descriptor == descriptors_.end()) return -EBADF;
    // The modes are exclusive: a descriptor opened for writing cannot read, and write_at refuses
    // one opened for reading.
    if (descriptor->second.mode != platform::OpenFor::reading_create) return -EBADF;
    if (descriptor->second.path == "/") return -EISDIR;
    FakeFile* file = file_at(fd);
    if (file == nullptr) return -EBADF;
    if (file->is_directory) return -EISDIR;
    if (offset < 0) return -EINVAL;

    if (read_fault_offset_) {
        // Checked before the end of the file, so a fault placed exactly at the file's length turns
        // the end-of-file answer of 0 into an error.
        if (offset >= *read_fault_offset_) return -read_fault_error_;
        count = std::min(count, static_cast<std::size_t>(*read_fault_offset_ - offset));
    }
    if (read_limit_ > 0) count = std::min(count, read_limit_);
    const auto size = static_cast<std::int64_t>(file->bytes.size());
    if (offset >= size) return 0;
    const auto take = std::min(count, static_cast<std::size_t>(size - offset));
    std::copy_n(file->bytes.begin() + static_cast<std::ptrdiff_t>(offset), take, data);
    return static_cast<std::int64_t>(take);
}

std::int64_t FakeFiles::write_at(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) {
    ++calls.writes;
    if (interrupted()) return -EINTR;
    const auto descriptor = descriptors_.find(fd);
    if (descriptor == descriptors_.end()) return -EBADF;
    if (descriptor->second.mode != platform::OpenFor::writing_create) return -EBADF;
    FakeFile* file = file_at(fd);
    if (file == nullptr) return -EBADF;
    if (offset < 0) return -EINVAL;

    if (write_fault_offset_) {
        if (offset >= *write_fault_offset_) return -write_fault_error_;
        count = std::min(count, static_cast<std::size_t>(*write_fault_offset_ - offset));
    }
    if (write_limit_ > 0) count = std::min(count, write_limit_);
    // Leaves before the growth below, so an empty write past the end does not lengthen the file.
    if (count == 0) return 0;

    const auto size = static_cast<std::int64_t>(file->bytes.size());
    if (budget_) {
        // A hole before `offset` takes room as well: the budget is the size
        // the files may grow by, however the growth comes about.
        const std::int64_t room_end = size + *budget_;
        // With 100 bytes in the file and a budget of 50, room ends at 150: 80 bytes written at 100
        // are cut to 50, and the next write at 150 gets ENOSPC. Written at 120 instead, they are
        // cut to 30, as the hole takes 20.
        const std::int64_t fits = std::max<std::int64_t>(0, room_end - offset);
        if (offset + static_cast<std::int64_t>(count) > size) {
            if (fits == 0) return -ENOSPC;
            count = std::min(count, static_cast<std::size_t>(fits));
        }
    }
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    if (end > size) {
        // Charges the whole growth, hole included, and must use the size from before the resize.
        // The resize fills the hole with zeros.
        if (budget_) *budget_ -= end - size;
        file->bytes.resize(static_cast<std::size_t>(end));
    }
    std::copy_n(data, count, file->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return static_cast<std::int64_t>(count);
}

std::int64_t FakeFiles::length(int fd) {
    ++calls.lengths;
    if (interrupted()) return -EINTR;
    if (!descriptors_.contains(fd)) return -EBADF;
    if (length_error_ != 0) return -length_error_;
    const FakeFile* file = file_at(fd);
    return file == nullptr ? 0 : static_cast<std::int64_t>(file->bytes.size());
}

int FakeFiles::identify(int fd, platform::FileIdentity& identity) {
    ++calls.identifies;
    const auto descriptor = descriptors_.find(fd);
    if (descriptor == descriptors_.end()) return -EBADF;
    // One device for everything, so the inode alone tells files apart. identify_name fills in the
    // same values, so an open descriptor can be matched against a path.
    identity.device = 1;
    if (descriptor->second.path == "/") {
        identity.inode = 1;
        identity.is_directory = true;
        return 0;
    }
    const FakeFile* file = file_at(fd);
    if (file == nullptr) return -EBADF;
    identity.inode = file->inode;
    identity.is_directory = file->is_directory;
    identity.is_special = file->is_special;
    identity.permissions = file->permissions;
    return 0;
}

int FakeFiles::truncate(int fd, std::int64_t new_length) {
    ++calls.truncates;
    const auto descriptor = descriptors_.find(fd);
    if (descriptor == descriptors_.end()) return -EBADF;
    if (descriptor->second.mode != platform::OpenFor::writing_create) return -EINVAL;
    if (truncate_error_ != 0) return -truncate_error_;
    if (new_length < 0) return -EINVAL;
    FakeFile* file = file_at(fd);
    if (file == nullptr || file->is_directory) return -EINVAL;
    // A greater length adds zeros. The disk budget is not consulted: growing here costs nothing
    // and shrinking gives no room back.
    file->bytes.resize(static_cast<std::size_t>(new_length));
    return 0;
}

int FakeFiles::close(int fd) {
    ++calls.closes;
    const auto descriptor = descriptors_.find(fd);
    if (descriptor == descriptors_.end()) return -EBADF;
    const bool writing = descriptor->second.mode == platform::OpenFor::writing_create;
    // The lock and the descriptor go before the scripted error is returned. A close that reports
    // an error has still closed, and a second one gets EBADF.
    if (FakeFile* file = file_at(fd)) file->locks.erase(fd);
    descriptors_.erase(descriptor);
    if (writing && close_error_ != 0) return -close_error_;
    return 0;
}

// Never waits. Locks belong to descriptors, as with flock, so two descriptors on one file conflict
// even within one program. Any number may hold the file for reading, but a writer shares it with
// nobody.
int FakeFiles::lock(int fd, platform::LockFor kind) {
    ++calls.locks;
    FakeFile* file = file_at(fd);
    if (file == nullptr) return -EBADF;
    if (lock_error_ != 0) return -lock_error_;
    for (const auto& [holder, held] : file->locks) {
        if (holder == fd) continue;
        if (kind == platform::LockFor::writing || held == platform::LockFor::writing) {
            // flock converts by letting go first: a refused conversion
            // leaves the descriptor without its old lock.
            file->locks.erase(fd);
            // Must return right after the erase, which changes the map this loop is walking.
            return -EWOULDBLOCK;
        }
    }
    file->locks[fd] = kind;
    return 0;
}

bool FakeFiles::exists(const std::string& path) {
    ++calls.exists;
    const std::string cleaned = clean_path(path);
    return is_root(cleaned) || files_.contains(cleaned);
}

std::vector<std::string> FakeFiles::list_directory(const std::string& path) {
    ++calls.lists;
    const std::string cleaned = clean_path(path);
    if (!is_root(cleaned)) {
        const auto found = files_.find(cleaned);
        // A missing directory, a plain file and an empty directory all give an empty list.
        if (found == files_.end() || !found->second.is_directory) return {};
    }
    std::vector<std::string> names;
    for (const auto& [name, file] : files_) {
        if (parent_of(name) == cleaned && name != cleaned) names.push_back(last_component(name));
    }
    // Names come in descending order, so a caller that needs them ascending has to sort them
    // itself.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

bool FakeFiles::others_may_write(const std::string& directory) {
    const std::string cleaned = clean_path(directory);
    if (is_root(cleaned)) return false;
    const auto found = files_.find(cleaned);
    // 0022 covers the write bits of group and others: 0775 leaves 0020 and counts as writable,
    // 0755 leaves 0. A missing directory is answered with true, the cautious side.
    return found == files_.end() || (found->second.permissions & 0022U) != 0 || found->second.owned_by_others;
}

bool FakeFiles::owned_by_others(const std::string& path) {
    const auto found = files_.find(clean_path(path));
    return found == files_.end() || found->second.owned_by_others;
}

int FakeFiles::identify_name(const std::string& path, platform::FileIdentity& identity) {
    const std::string cleaned = clean_path(path);
    identity.device = 1;
    if (is_root(cleaned)) {
        identity.inode = 1;
        identity.is_directory = true;
        return 0;
    }
    const auto found = files_.find(cleaned);
    // Unlike open, asking by name creates nothing, so a missing path stays missing.
    if (found == files_.end()) return -ENOENT;
    identity.inode = found->second.inode;
    identity.is_directory = found->second.is_directory;
    identity.is_special = found->second.is_special;
    identity.permissions = found->second.permissions;
    return 0;
}

}  // namespace fake
