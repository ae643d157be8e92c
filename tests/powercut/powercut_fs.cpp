// A file system in memory that loses power on request. It holds every
// write until the file is synced; when the power is cut it goes back to
// what was synced, or keeps a random part of what was not, and kills the
// process whose call met the cut, as the machine going dark would.
//
// What is durable, and when:
// - a file's bytes and length: at fdatasync or fsync of that file;
// - names, modes and extended attributes (the metadata): in order, as a
//   journalling file system commits them, at fsync of any file or of a
//   directory;
// - at a cut that keeps a random part, each unsynced sector of a file
//   (4096 bytes unless --sector says otherwise) is kept or lost on its
//   own, the length is the synced one or the last one, and the metadata
//   is what some prefix of its unsynced changes made it.
//
// Control: the file `.powercut` at the root, outside the tree. Writing a
// line to it gives a command, reading it tells the state:
//   arm N MODE SEED   the Nth counted call from now meets the cut; MODE is
//                     drop (nothing unsynced is kept), keep (a random part
//                     is) or kill (the process dies, nothing is lost);
//                     SEED seeds the choice of what is kept
//   disarm            no cut
//   full N            the next N bytes written are the last that fit; a
//                     write past them is short or fails with ENOSPC (-1: off)
//   sync              everything is durable now
//   trace             from now on each counted call is noted
// Reading gives "ops C" (counted calls so far), "cuts K" (cuts done) and
// "trace K:I ..." (the kind and inode of each call noted: W write, T
// truncate, F fallocate, C create, M mkdir, U unlink, R rmdir, N rename,
// H chmod, X setxattr, Y removexattr, S fsync, D fdatasync, E fsyncdir).
// Counted calls are those that change something or sync: write, truncate,
// fallocate, create, mkdir, unlink, rmdir, rename, chmod, setxattr,
// removexattr, fsync and fsyncdir.
//
// Usage: powercut_fs MOUNTPOINT [--sector=N] [--xattr-max=N] [fuse options]
// --xattr-max gives the room for a file's extended attributes, names and
// values together (ext4 keeps them in one block: about 4 KiB).
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <linux/falloc.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Ino = std::uint64_t;

constexpr Ino root_ino = 1;
constexpr const char* control_name = "/.powercut";
constexpr Ino control_ino = ~Ino{0} >> 1;

struct NodeMeta {
    bool directory = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::map<std::string, std::string> xattrs;
    std::map<std::string, Ino> children;  // for a directory
};

// The metadata of the whole tree: what a journal commits at once.
using Meta = std::map<Ino, NodeMeta>;

struct FileData {
    Bytes live;
    Bytes durable;
    std::set<std::uint64_t> dirty;  // sectors written since the last sync
    timespec modified{};
};

enum class CutMode { drop, keep, kill };

struct State {
    Meta live;
    Meta durable;
    std::vector<Meta> pending;  // the metadata after each unsynced change, in order
    std::map<Ino, FileData> data;
    std::map<Ino, int> open_count;
    Ino next_ino = 2;
    std::uint64_t sector = 4096;
    std::uint64_t xattr_max = 64 * 1024 + 256;
    std::uint64_t ops = 0;
    std::uint64_t cuts = 0;
    bool armed = false;
    std::uint64_t cut_at = 0;
    CutMode mode = CutMode::drop;
    std::mt19937_64 random{1};
    std::int64_t room = -1;  // bytes that still fit; -1: no limit
    bool tracing = false;
    std::string trace;  // "KIND:INO" of each counted call since `trace`
};

State& state() {
    static State s;
    return s;
}

std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The inode `path` names, or 0.
Ino resolve(const char* path) {
    if (path == nullptr) return 0;
    Ino at = root_ino;
    for (const std::string& part : parts_of(path)) {
        const auto node = state().live.find(at);
        if (node == state().live.end() || !node->second.directory) return 0;
        const auto child = node->second.children.find(part);
        if (child == node->second.children.end()) return 0;
        at = child->second;
    }
    return at;
}

// The directory that holds `path` and the last name in it.
bool split(const char* path, Ino& parent, std::string& name) {
    std::vector<std::string> parts = parts_of(path);
    if (parts.empty()) return false;
    name = parts.back();
    parts.pop_back();
    std::string up = "/";
    for (const std::string& part : parts) up += part + "/";
    parent = resolve(up.c_str());
    return parent != 0 && state().live.at(parent).directory;
}

void collect_garbage() {
    State& s = state();
    std::set<Ino> reachable;
    auto mark = [&](const Meta& meta) {
        for (const auto& [ino, node] : meta) {
            reachable.insert(ino);
            for (const auto& [name, child] : node.children) reachable.insert(child);
        }
    };
    mark(s.live);
    mark(s.durable);
    for (const Meta& meta : s.pending) mark(meta);
    for (const auto& [ino, count] : s.open_count) {
        if (count > 0) reachable.insert(ino);
    }
    for (auto it = s.data.begin(); it != s.data.end();) {
        it = reachable.contains(it->first) ? std::next(it) : s.data.erase(it);
    }
}

void changed_meta() {
    State& s = state();
    s.pending.push_back(s.live);
    // A journal that long would have been committed by the kernel's own
    // timer long since.
    if (s.pending.size() > 256) {
        s.durable = s.pending.front();
        s.pending.erase(s.pending.begin());
    }
}

void commit_meta() {
    State& s = state();
    s.durable = s.live;
    s.pending.clear();
    collect_garbage();
}

void commit_data(Ino ino) {
    const auto it = state().data.find(ino);
    if (it == state().data.end()) return;
    it->second.durable = it->second.live;
    it->second.dirty.clear();
}

void mark_dirty(FileData& file, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t sector = state().sector;
    for (std::uint64_t s = from / sector; s * sector < to; ++s) file.dirty.insert(s);
}

// What a cut leaves of a file: the synced bytes, with each unsynced sector
// kept or lost on its own when `keep`.
void cut_file(FileData& file, bool keep) {
    State& s = state();
    if (!keep) {
        file.live = file.durable;
    } else {
        const std::size_t length = (s.random() & 1) != 0 ? file.live.size() : file.durable.size();
        Bytes kept = file.durable;
        kept.resize(length, 0);
        for (const std::uint64_t sector : file.dirty) {
            if ((s.random() & 1) == 0) continue;
            const std::uint64_t from = sector * s.sector;
            const std::uint64_t to = std::min<std::uint64_t>({from + s.sector, length, file.live.size()});
            if (from < to)
                std::copy(file.live.begin() + static_cast<std::ptrdiff_t>(from),
                          file.live.begin() + static_cast<std::ptrdiff_t>(to),
                          kept.begin() + static_cast<std::ptrdiff_t>(from));
        }
        file.live = kept;
        file.durable = kept;
    }
    file.dirty.clear();
}

void cut_power() {
    State& s = state();
    const bool keep = s.mode == CutMode::keep;
    if (keep && !s.pending.empty()) {
        const std::size_t kept = s.random() % (s.pending.size() + 1);
        if (kept > 0) s.durable = s.pending[kept - 1];
    }
    s.live = s.durable;
    s.pending.clear();
    for (auto& [ino, file] : s.data) cut_file(file, keep);
    collect_garbage();
}

// Counts a call of `kind` on `ino`; true when it meets the cut, which has
// then happened: the caller is dead and the call must change nothing.
bool meets_cut(char kind, Ino ino) {
    State& s = state();
    ++s.ops;
    if (s.tracing) s.trace += std::string(1, kind) + ":" + std::to_string(ino) + " ";
    if (!s.armed || s.ops < s.cut_at) return false;
    s.armed = false;
    ++s.cuts;
    const pid_t caller = fuse_get_context()->pid;
    if (caller > 0) ::kill(caller, SIGKILL);
    if (s.mode != CutMode::kill) cut_power();
    return true;
}

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

bool is_control(const char* path) { return path != nullptr && std::strcmp(path, control_name) == 0; }
// With nullpath_ok the library may give no path for a call on an open
// file: the control file is known by its handle then.
bool is_control(const char* path, const fuse_file_info* fi) {
    return fi != nullptr ? fi->fh == control_ino : is_control(path);
}

std::string control_text() {
    std::ostringstream text;
    text << "ops " << state().ops << "\ncuts " << state().cuts << "\ntrace " << state().trace << "\n";
    return text.str();
}

int control_command(std::string_view line) {
    State& s = state();
    std::istringstream in{std::string(line)};
    std::string word;
    in >> word;
    if (word == "arm") {
        std::uint64_t count = 0;
        std::string mode;
        std::uint64_t seed = 0;
        in >> count >> mode >> seed;
        if (!in || count == 0) return -EINVAL;
        if (mode == "drop") {
            s.mode = CutMode::drop;
        } else if (mode == "keep") {
            s.mode = CutMode::keep;
        } else if (mode == "kill") {
            s.mode = CutMode::kill;
        } else {
            return -EINVAL;
        }
        s.random.seed(seed);
        s.cut_at = s.ops + count;
        s.armed = true;
    } else if (word == "trace") {
        s.tracing = true;
        s.trace.clear();
    } else if (word == "disarm") {
        s.armed = false;
    } else if (word == "full") {
        std::int64_t room = -1;
        in >> room;
        if (!in) return -EINVAL;
        s.room = room;
    } else if (word == "sync") {
        commit_meta();
        for (auto& [ino, file] : s.data) commit_data(ino);
    } else if (!word.empty()) {
        return -EINVAL;
    }
    return 0;
}

void fill_stat(Ino ino, struct stat* st) {
    const NodeMeta& node = state().live.at(ino);
    std::memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_mode = node.mode;
    st->st_nlink = node.directory ? 2 : 1;
    st->st_uid = node.uid;
    st->st_gid = node.gid;
    st->st_blksize = 4096;
    if (!node.directory) {
        const FileData& file = state().data[ino];
        st->st_size = static_cast<off_t>(file.live.size());
        st->st_blocks = static_cast<blkcnt_t>((file.live.size() + 511) / 512);
        st->st_mtim = file.modified;
        st->st_ctim = file.modified;
        st->st_atim = file.modified;
    }
}

Ino ino_of(const char* path, const fuse_file_info* fi) {
    if (fi != nullptr && fi->fh != 0) return fi->fh;
    return resolve(path);
}

int do_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (is_control(path, fi)) {
        std::memset(st, 0, sizeof *st);
        st->st_ino = control_ino;
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        st->st_uid = ::getuid();
        st->st_gid = ::getgid();
        st->st_size = static_cast<off_t>(control_text().size());
        return 0;
    }
    const Ino ino = ino_of(path, fi);
    if (ino == 0 || !state().live.contains(ino)) {
        // An open file whose name is gone keeps its data.
        if (ino != 0 && state().data.contains(ino)) {
            std::memset(st, 0, sizeof *st);
            st->st_ino = ino;
            st->st_mode = S_IFREG | 0600;
            st->st_size = static_cast<off_t>(state().data[ino].live.size());
            return 0;
        }
        return -ENOENT;
    }
    fill_stat(ino, st);
    return 0;
}

int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
    const Ino ino = ino_of(path, fi);
    const auto node = state().live.find(ino);
    if (node == state().live.end() || !node->second.directory) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, child] : node->second.children)
        fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int make_node(const char* path, mode_t mode, bool directory, Ino& made) {
    Ino parent = 0;
    std::string name;
    if (!split(path, parent, name)) return -ENOENT;
    if (state().live.at(parent).children.contains(name) || (parent == root_ino && "/" + name == control_name))
        return -EEXIST;
    if (meets_cut(directory ? 'M' : 'C', state().next_ino)) return -EIO;
    State& s = state();
    made = s.next_ino++;
    NodeMeta node;
    node.directory = directory;
    node.mode = mode;
    node.uid = fuse_get_context()->uid;
    node.gid = fuse_get_context()->gid;
    s.live[made] = node;
    s.live.at(parent).children[name] = made;
    if (!directory) s.data[made].modified = now();
    changed_meta();
    return 0;
}

int do_mkdir(const char* path, mode_t mode) {
    Ino made = 0;
    return make_node(path, S_IFDIR | (mode & 07777), true, made);
}

int remove_name(const char* path, bool directory) {
    Ino parent = 0;
    std::string name;
    if (!split(path, parent, name)) return -ENOENT;
    auto& children = state().live.at(parent).children;
    const auto child = children.find(name);
    if (child == children.end()) return -ENOENT;
    const NodeMeta& node = state().live.at(child->second);
    if (directory != node.directory) return directory ? -ENOTDIR : -EISDIR;
    if (directory && !node.children.empty()) return -ENOTEMPTY;
    if (meets_cut(directory ? 'R' : 'U', child->second)) return -EIO;
    const Ino ino = child->second;
    children.erase(child);
    state().live.erase(ino);
    changed_meta();
    return 0;
}

int do_unlink(const char* path) { return remove_name(path, false); }
int do_rmdir(const char* path) { return remove_name(path, true); }

int do_rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
    Ino from_parent = 0;
    Ino to_parent = 0;
    std::string from_name;
    std::string to_name;
    if (!split(from, from_parent, from_name) || !split(to, to_parent, to_name)) return -ENOENT;
    auto& from_children = state().live.at(from_parent).children;
    const auto moving = from_children.find(from_name);
    if (moving == from_children.end()) return -ENOENT;
    auto& to_children = state().live.at(to_parent).children;
    const auto replaced = to_children.find(to_name);
    if (replaced != to_children.end()) {
        if ((flags & RENAME_NOREPLACE) != 0) return -EEXIST;
        if (state().live.at(replaced->second).directory) return -EISDIR;
    }
    if (meets_cut('N', moving->second)) return -EIO;
    const Ino ino = moving->second;
    from_children.erase(moving);
    if (replaced != to_children.end()) state().live.erase(replaced->second);
    state().live.at(to_parent).children[to_name] = ino;
    changed_meta();
    return 0;
}

int do_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    const Ino ino = ino_of(path, fi);
    if (ino == 0 || !state().live.contains(ino)) return -ENOENT;
    if (meets_cut('H', ino)) return -EIO;
    NodeMeta& node = state().live.at(ino);
    node.mode = (node.mode & S_IFMT) | (mode & 07777);
    changed_meta();
    return 0;
}

int do_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    const Ino ino = ino_of(path, fi);
    if (ino == 0 || !state().live.contains(ino)) return -ENOENT;
    NodeMeta& node = state().live.at(ino);
    if (uid != static_cast<uid_t>(-1)) node.uid = uid;
    if (gid != static_cast<gid_t>(-1)) node.gid = gid;
    changed_meta();
    return 0;
}

int do_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    const Ino ino = ino_of(path, fi);
    if (ino == 0 || !state().data.contains(ino)) return ino == 0 ? -ENOENT : 0;
    state().data[ino].modified = times != nullptr ? times[1] : now();
    return 0;
}

int do_truncate(const char* path, off_t length, fuse_file_info* fi) {
    if (is_control(path, fi)) return 0;
    const Ino ino = ino_of(path, fi);
    if (ino == 0 || !state().data.contains(ino)) return -ENOENT;
    if (length < 0) return -EINVAL;
    if (meets_cut('T', ino)) return -EIO;
    FileData& file = state().data[ino];
    const auto to = static_cast<std::uint64_t>(length);
    mark_dirty(file, std::min<std::uint64_t>(to, file.live.size()), std::max<std::uint64_t>(to, file.live.size()));
    file.live.resize(to, 0);
    file.modified = now();
    return 0;
}

void opened(Ino ino, fuse_file_info* fi) {
    fi->fh = ino;
    fi->direct_io = 1;  // no page cache: what a read gives is what is held here
    ++state().open_count[ino];
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
    Ino made = 0;
    if (const int failed = make_node(path, S_IFREG | (mode & 07777), false, made); failed != 0) return failed;
    opened(made, fi);
    return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
    if (is_control(path)) {
        fi->fh = control_ino;
        fi->direct_io = 1;
        return 0;
    }
    const Ino ino = resolve(path);
    if (ino == 0) return -ENOENT;
    if (state().live.at(ino).directory) return -EISDIR;
    if ((fi->flags & O_TRUNC) != 0) {
        if (const int failed = do_truncate(path, 0, nullptr); failed != 0) return failed;
    }
    opened(ino, fi);
    return 0;
}

int do_release(const char* path, fuse_file_info* fi) {
    if (is_control(path, fi) || fi->fh == 0) return 0;
    if (--state().open_count[fi->fh] <= 0) {
        state().open_count.erase(fi->fh);
        collect_garbage();
    }
    return 0;
}

int do_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (is_control(path, fi)) {
        const std::string text = control_text();
        if (static_cast<std::size_t>(offset) >= text.size()) return 0;
        const std::size_t got = std::min(size, text.size() - static_cast<std::size_t>(offset));
        std::memcpy(buf, text.data() + offset, got);
        return static_cast<int>(got);
    }
    const Ino ino = ino_of(path, fi);
    const auto it = state().data.find(ino);
    if (it == state().data.end()) return -ENOENT;
    const Bytes& bytes = it->second.live;
    if (offset < 0) return -EINVAL;
    if (static_cast<std::size_t>(offset) >= bytes.size()) return 0;
    const std::size_t got = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, bytes.data() + offset, got);
    return static_cast<int>(got);
}

int do_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (is_control(path, fi)) {
        std::string_view text(buf, size);
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            if (const int failed = control_command(text.substr(0, end)); failed != 0) return failed;
            text.remove_prefix(std::min(text.size(), end + 1));
        }
        return static_cast<int>(size);
    }
    const Ino ino = ino_of(path, fi);
    const auto it = state().data.find(ino);
    if (it == state().data.end()) return -ENOENT;
    if (offset < 0) return -EINVAL;
    if (meets_cut('W', ino)) return -EIO;
    State& s = state();
    std::size_t put = size;
    if (s.room >= 0) {
        if (s.room == 0) return -ENOSPC;
        put = std::min<std::size_t>(put, static_cast<std::size_t>(s.room));
        s.room -= static_cast<std::int64_t>(put);
    }
    FileData& file = it->second;
    const auto from = static_cast<std::uint64_t>(offset);
    if (file.live.size() < from + put) {
        mark_dirty(file, file.live.size(), from + put);
        file.live.resize(from + put, 0);
    }
    std::memcpy(file.live.data() + from, buf, put);
    mark_dirty(file, from, from + put);
    file.modified = now();
    return static_cast<int>(put);
}

int do_fsync(const char* path, int datasync, fuse_file_info* fi) {
    if (is_control(path, fi)) return 0;
    const Ino ino = ino_of(path, fi);
    if (meets_cut(datasync != 0 ? 'D' : 'S', ino)) return -EIO;
    commit_data(ino);
    if (datasync == 0) commit_meta();
    return 0;
}

int do_fsyncdir(const char* path, int, fuse_file_info* fi) {
    if (meets_cut('E', ino_of(path, fi))) return -EIO;
    commit_meta();
    return 0;
}

int do_fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    const Ino ino = ino_of(path, fi);
    const auto it = state().data.find(ino);
    if (it == state().data.end()) return -ENOENT;
    if ((mode & FALLOC_FL_KEEP_SIZE) != 0 && (mode & ~FALLOC_FL_KEEP_SIZE) == 0)
        return 0;  // room only: nothing to hold
    if (mode != 0) return -EOPNOTSUPP;
    if (meets_cut('F', ino)) return -EIO;
    FileData& file = it->second;
    const auto to = static_cast<std::uint64_t>(offset + length);
    if (file.live.size() < to) {
        mark_dirty(file, file.live.size(), to);
        file.live.resize(to, 0);
    }
    return 0;
}

int do_statfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    const std::uint64_t free_blocks =
        state().room >= 0 ? static_cast<std::uint64_t>(state().room) / 4096 : (std::uint64_t{1} << 28);
    st->f_blocks = (std::uint64_t{1} << 28);
    st->f_bfree = free_blocks;
    st->f_bavail = free_blocks;
    st->f_files = 1U << 20;
    st->f_ffree = 1U << 19;
    st->f_namemax = 255;
    return 0;
}

bool is_user_name(const char* name) { return std::strncmp(name, "user.", 5) == 0; }

std::uint64_t xattr_bytes(const NodeMeta& node) {
    std::uint64_t bytes = 0;
    for (const auto& [name, value] : node.xattrs) bytes += name.size() + value.size();
    return bytes;
}

int do_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    const Ino ino = resolve(path);
    if (ino == 0) return -ENOENT;
    if (!is_user_name(name)) return -EOPNOTSUPP;
    NodeMeta& node = state().live.at(ino);
    const auto existing = node.xattrs.find(name);
    if ((flags & XATTR_CREATE) != 0 && existing != node.xattrs.end()) return -EEXIST;
    if ((flags & XATTR_REPLACE) != 0 && existing == node.xattrs.end()) return -ENODATA;
    const std::uint64_t others =
        xattr_bytes(node) - (existing == node.xattrs.end() ? 0 : existing->first.size() + existing->second.size());
    if (others + std::strlen(name) + size > state().xattr_max) return -ENOSPC;
    if (meets_cut('X', ino)) return -EIO;
    state().live.at(ino).xattrs[name] = std::string(value, size);
    changed_meta();
    return 0;
}

int do_getxattr(const char* path, const char* name, char* value, size_t size) {
    const Ino ino = resolve(path);
    if (ino == 0) return -ENOENT;
    const NodeMeta& node = state().live.at(ino);
    const auto it = node.xattrs.find(name);
    if (it == node.xattrs.end()) return -ENODATA;
    if (size == 0) return static_cast<int>(it->second.size());
    if (size < it->second.size()) return -ERANGE;
    std::memcpy(value, it->second.data(), it->second.size());
    return static_cast<int>(it->second.size());
}

int do_listxattr(const char* path, char* list, size_t size) {
    const Ino ino = resolve(path);
    if (ino == 0) return -ENOENT;
    std::string names;
    for (const auto& [name, value] : state().live.at(ino).xattrs) names += name + '\0';
    if (size == 0) return static_cast<int>(names.size());
    if (size < names.size()) return -ERANGE;
    std::memcpy(list, names.data(), names.size());
    return static_cast<int>(names.size());
}

int do_removexattr(const char* path, const char* name) {
    const Ino ino = resolve(path);
    if (ino == 0) return -ENOENT;
    NodeMeta& node = state().live.at(ino);
    if (!node.xattrs.contains(name)) return -ENODATA;
    if (meets_cut('Y', ino)) return -EIO;
    state().live.at(ino).xattrs.erase(name);
    changed_meta();
    return 0;
}

int do_opendir(const char* path, fuse_file_info* fi) {
    const Ino ino = resolve(path);
    if (ino == 0) return -ENOENT;
    if (!state().live.at(ino).directory) return -ENOTDIR;
    fi->fh = ino;
    return 0;
}

void* do_init(fuse_conn_info*, fuse_config* config) {
    // Every look is asked afresh: a cut changes the tree behind the
    // kernel's back.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->direct_io = 1;
    return nullptr;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = do_init;
    ops.getattr = do_getattr;
    ops.readdir = do_readdir;
    ops.opendir = do_opendir;
    ops.mkdir = do_mkdir;
    ops.unlink = do_unlink;
    ops.rmdir = do_rmdir;
    ops.rename = do_rename;
    ops.chmod = do_chmod;
    ops.chown = do_chown;
    ops.utimens = do_utimens;
    ops.truncate = do_truncate;
    ops.create = do_create;
    ops.open = do_open;
    ops.release = do_release;
    ops.read = do_read;
    ops.write = do_write;
    ops.fsync = do_fsync;
    ops.fsyncdir = do_fsyncdir;
    ops.fallocate = do_fallocate;
    ops.statfs = do_statfs;
    ops.setxattr = do_setxattr;
    ops.getxattr = do_getxattr;
    ops.listxattr = do_listxattr;
    ops.removexattr = do_removexattr;
    return ops;
}

bool take_number_option(const char* arg, const char* prefix, std::uint64_t& value) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(arg, prefix, length) != 0) return false;
    value = std::strtoull(arg + length, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    State& s = state();
    NodeMeta root;
    root.directory = true;
    root.mode = S_IFDIR | 0755;
    root.uid = ::getuid();
    root.gid = ::getgid();
    s.live[root_ino] = root;
    s.durable = s.live;

    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        std::uint64_t value = 0;
        if (take_number_option(argv[i], "--sector=", value) && value > 0) {
            s.sector = value;
        } else if (take_number_option(argv[i], "--xattr-max=", value)) {
            s.xattr_max = value;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Single-threaded, in the foreground; the kernel checks permissions.
    static char foreground[] = "-f";
    static char single[] = "-s";
    static char options_flag[] = "-o";
    static char options[] = "default_permissions,fsname=powercut,subtype=powercut";
    args.push_back(foreground);
    args.push_back(single);
    args.push_back(options_flag);
    args.push_back(options);
    const fuse_operations ops = operations();
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
