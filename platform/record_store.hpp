// Where the record of an in-place pass is kept, and its bytes read and
// made durable: an extended attribute of the file itself (it travels with
// the file and needs no name of its own), or, where the file system has
// no room for one, a file beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RecordPlace : std::uint8_t {
    attribute,  // the extended attribute record_attribute of the file
    beside,     // the file named as the file with record_suffix added, in its folder
};

inline constexpr const char* record_attribute = "user.korv.record";
inline constexpr std::string_view record_suffix = ".korv-record";
// The file beside holds two slots of this many bytes; each record goes to
// the one the last did not, so a write torn by a power cut leaves the
// other whole.
inline constexpr std::size_t record_slot_bytes = std::size_t{1} << 20;

struct FoundRecord {
    // The attribute's value, or the slots of the file beside; empty when
    // neither is there.
    std::vector<std::vector<std::uint8_t>> candidates;
    RecordPlace place = RecordPlace::attribute;
    int error = 0;  // -EIO: the device failed the read, so whether one is there is not known
};

// The seam, so that the pass can be tested without a disk. Every failure
// is the negated errno the system gave.
class RecordStore {
public:
    virtual ~RecordStore() = default;
    // The record of the file open as `fd`, whose name as found is `path`.
    // A file beside that is not the user's own (another owner, a link, a
    // second name, not a file of bytes) is no record.
    [[nodiscard]] virtual FoundRecord find(int fd, const std::string& path) = 0;
    // Writes `bytes` to `place` and waits until they are on the disk: 0,
    // or -errno. Beside, into slot `sequence` % 2; the file is made
    // exclusively, the user's own (mode 0600), when it is missing.
    [[nodiscard]] virtual int keep(int fd, const std::string& path, RecordPlace place,
                                   std::span<const std::uint8_t> bytes, std::uint64_t sequence) = 0;
    // Makes `place` ready to take records of up to `bytes` bytes, with
    // none in it yet, so that the first keep() there is no slower than the
    // next: 0, or -errno. The attribute is given a value of that size that
    // is no record (not synced: a cut leaves it or nothing, and neither is
    // a record); the file beside is made as keep() makes it, both slots
    // written, and it and its folder synced. A file beside that is there
    // already and the user's own is taken as it is. drop() takes either
    // away.
    [[nodiscard]] virtual int prepare(int fd, const std::string& path, RecordPlace place, std::size_t bytes) = 0;
    // Removes the record from `place` and waits until that is on the
    // disk: 0 (also when there was none), or -errno.
    [[nodiscard]] virtual int drop(int fd, const std::string& path, RecordPlace place) = 0;
};

// The real one: POSIX calls.
RecordStore& system_record_store();

}  // namespace platform
