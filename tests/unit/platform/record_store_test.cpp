// The record store on the real file system: the attribute of the file, or
// the file beside it with its two slots, made and read only as the user's
// own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/record_store.hpp"
#include "support/scratch.hpp"

namespace {

using platform::RecordPlace;
using Bytes = std::vector<std::uint8_t>;

// Runs the system's record store against a fresh file in a scratch directory, handing each call
// both the open descriptor and the path. The tests keep, prepare, find and drop records in the two
// places, the attribute and the file beside, and check what find() returns as well as what is on
// disk. Members are built in the order declared, so scratch must stay before path and path before
// side.
class RecordStoreTest : public testing::Test {
protected:
    void SetUp() override {
        test_support::write_file(path, "the file's own bytes");
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    platform::RecordStore& store = platform::system_record_store();
    test_support::ScratchDir scratch;
    std::string path = scratch / "notes.txt";
    std::string side = path + std::string(platform::record_suffix);
    int fd = -1;
};

TEST_F(RecordStoreTest, NothingKeptIsNoRecord) {
    const platform::FoundRecord found = store.find(fd, path);
    EXPECT_TRUE(found.candidates.empty());
    EXPECT_EQ(found.error, 0);
    // Dropping what was never there succeeds, in either place, so a caller need not look first.
    EXPECT_EQ(store.drop(fd, path, RecordPlace::attribute), 0);
    EXPECT_EQ(store.drop(fd, path, RecordPlace::beside), 0);
}

TEST_F(RecordStoreTest, TheAttributeIsKeptReplacedAndDropped) {
    const Bytes first = {1, 2, 3};
    const int kept = store.keep(fd, path, RecordPlace::attribute, first, 1);
    // Errors come back as negative errno values. Lack of support skips the test; any other failure
    // is caught by the assertion below.
    if (kept == -ENOTSUP || kept == -EOPNOTSUPP) GTEST_SKIP() << "this file system keeps no user attributes";
    ASSERT_EQ(kept, 0);
    // Far longer than the first record's 3 bytes, so the comparison below also shows that the
    // length was replaced along with the content.
    const Bytes second(3000, 9);
    ASSERT_EQ(store.keep(fd, path, RecordPlace::attribute, second, 2), 0);
    platform::FoundRecord found = store.find(fd, path);
    ASSERT_EQ(found.candidates.size(), 1U);
    EXPECT_EQ(found.place, RecordPlace::attribute);
    EXPECT_EQ(found.candidates[0], second);
    EXPECT_EQ(test_support::read_file(path), "the file's own bytes");

    ASSERT_EQ(store.drop(fd, path, RecordPlace::attribute), 0);
    EXPECT_TRUE(store.find(fd, path).candidates.empty());
}

TEST_F(RecordStoreTest, TheFileBesideTakesEachRecordInTheOtherSlot) {
    const Bytes first(100, 1);
    const Bytes second(200, 2);
    const Bytes third(50, 3);
    ASSERT_EQ(store.keep(fd, path, RecordPlace::beside, first, 1), 0);
    struct stat info {};
    ASSERT_EQ(::stat(side.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The file has room for both slots as soon as one record of 100 bytes is kept.
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), 2 * platform::record_slot_bytes);
    ASSERT_EQ(store.keep(fd, path, RecordPlace::beside, second, 2), 0);
    ASSERT_EQ(store.keep(fd, path, RecordPlace::beside, third, 3), 0);

    const platform::FoundRecord found = store.find(fd, path);
    EXPECT_EQ(found.place, RecordPlace::beside);
    // Three records leave two candidates, the newest and the one before it: number 2 is found at
    // index 0, and number 3 at index 1 in place of number 1.
    ASSERT_EQ(found.candidates.size(), 2U);
    // Slot 0 had 2, then 3 over it; slot 1 has 1.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), found.candidates[0].begin()));
    // Only the first 50 bytes are compared, because a candidate from the file beside can be longer
    // than the record kept in it.
    EXPECT_TRUE(std::equal(third.begin(), third.end(), found.candidates[1].begin()));

    ASSERT_EQ(store.drop(fd, path, RecordPlace::beside), 0);
    // The file itself is gone, not merely emptied.
    EXPECT_FALSE(test_support::read_file(side));
    EXPECT_TRUE(store.find(fd, path).candidates.empty());
}

// A place made ready holds no record and takes the first one as it takes
// any; drop() takes it away unused.
TEST_F(RecordStoreTest, APlaceMadeReadyHoldsNoRecordUntilOneIsKept) {
    const Bytes record(300, 7);
    ASSERT_EQ(store.prepare(fd, path, RecordPlace::beside, record.size()), 0);
    struct stat info {};
    ASSERT_EQ(::stat(side.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), 2 * platform::record_slot_bytes);
    platform::FoundRecord found = store.find(fd, path);
    // Prepared slots do come back as candidates, each a full slot of zeros, so a list that is not
    // empty does not yet mean that a record was kept.
    ASSERT_EQ(found.candidates.size(), 2U);
    for (const Bytes& slot : found.candidates) EXPECT_EQ(slot, Bytes(platform::record_slot_bytes, 0));
    // Made ready again, it is taken as it is.
    ASSERT_EQ(store.keep(fd, path, RecordPlace::beside, record, 1), 0);
    // Preparing over a kept record must not zero it: the 300 bytes kept as number 1 are still
    // found at index 1 afterwards.
    ASSERT_EQ(store.prepare(fd, path, RecordPlace::beside, record.size()), 0);
    found = store.find(fd, path);
    ASSERT_EQ(found.candidates.size(), 2U);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), found.candidates[1].begin()));
    ASSERT_EQ(store.drop(fd, path, RecordPlace::beside), 0);
    EXPECT_FALSE(test_support::read_file(side));

    // The half on the file beside has already been checked by now, so a skip here gives up only
    // the attribute's half.
    const int ready = store.prepare(fd, path, RecordPlace::attribute, record.size());
    if (ready == -ENOTSUP || ready == -EOPNOTSUPP) GTEST_SKIP() << "this file system keeps no user attributes";
    ASSERT_EQ(ready, 0);
    found = store.find(fd, path);
    ASSERT_EQ(found.candidates.size(), 1U);
    // The attribute has no slots: it gives one candidate of exactly the size asked for, 300 zeros.
    EXPECT_EQ(found.candidates[0], Bytes(record.size(), 0));
    ASSERT_EQ(store.drop(fd, path, RecordPlace::attribute), 0);
    EXPECT_TRUE(store.find(fd, path).candidates.empty());
    EXPECT_EQ(test_support::read_file(path), "the file's own bytes");
}

// A name beside that is not the user's own file is no record, and nothing
// is written through it.
TEST_F(RecordStoreTest, ANameBesideThatIsNotTheUsersFileIsLeftAlone) {
    const std::string target = scratch / "elsewhere";
    test_support::write_file(target, "kept");
    ASSERT_EQ(::symlink(target.c_str(), side.c_str()), 0);
    // The link leads to a readable file of the same user, so following it would give a candidate
    // here.
    EXPECT_TRUE(store.find(fd, path).candidates.empty());
    EXPECT_NE(store.keep(fd, path, RecordPlace::beside, Bytes(10, 1), 1), 0);
    EXPECT_NE(store.prepare(fd, path, RecordPlace::beside, 10), 0);
    // Drop reports success yet leaves the link in place, as the unlink() below relies on.
    EXPECT_EQ(store.drop(fd, path, RecordPlace::beside), 0);
    EXPECT_EQ(test_support::read_file(target), "kept");
    ASSERT_EQ(::unlink(side.c_str()), 0);

    // A second name of another file.
    ASSERT_EQ(::link(target.c_str(), side.c_str()), 0);
    // A hard link looks like a regular file of the user's own; what sets it apart is its link
    // count of 2.
    EXPECT_TRUE(store.find(fd, path).candidates.empty());
    EXPECT_NE(store.keep(fd, path, RecordPlace::beside, Bytes(10, 1), 1), 0);
    EXPECT_NE(store.prepare(fd, path, RecordPlace::beside, 10), 0);
    // Both names share one content, so a write through the name beside would show up here.
    EXPECT_EQ(test_support::read_file(target), "kept");
}

}  // namespace
