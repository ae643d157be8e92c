// The file layer: names refused before the file system is asked, the
// case-blind lookup and the output that is the input's own file, errno to
// error numbers, full reads and writes, the in-memory double's own rules,
// and the same on the real file system in a scratch directory.
#include "platform/files.hpp"
#include "support/byte_pattern.hpp"
#include "support/fake_files.hpp"
#include "support/scratch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::FileStep;
using platform::OpenedFile;

// Copies every character of the string as one unsigned byte, the element type of the read and
// write buffers, so that EXPECT_EQ can compare a whole buffer with a literal.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------- refusals

TEST(FileNames, RefusedBeforeTheFileSystemIsAsked) {
    // The default for input comes last so that most rows can leave it out. Only the rows about an
    // empty stem name it, because there the verdict depends on the name the output was formed
    // from.
    struct Case {
        const char* name;
        std::string typed;
        bool output;
        int expected;
        std::string input = "X.TXT";  // what an output name was formed from
    };
    // The row with a NUL passes the length 3, since building the string from a plain literal would
    // stop at the NUL and leave the valid name "A". The hex escapes end at the dot, which is no
    // hex digit. In the last four rows nothing but an extension follows the directory, if there is
    // one: "DATA" turned into ".ENC" has lost its whole stem, and so has "DIR/.TXT" turned into
    // "DIR/.TAR.GZ".
    const std::vector<Case> cases = {
        {"empty input", "", false, 52},
        {"empty output", "", true, 52},
        {"asterisk", "A*.TXT", false, 64},
        {"question mark", "DATA.T?T", false, 64},
        {"question mark in output", "DATA.T?T", true, 64},
        {"tab", "DATA\tX.TXT", false, 64},
        {"byte 1", std::string("A\x01.TXT"), false, 64},
        {"byte 31", std::string("A\x1f.TXT"), true, 64},
        {"NUL inside", std::string("A\0B", 3), false, 64},
        {"carriage return", "DATA.TXT\r", false, 64},
        {"output with nothing before the dot", ".ENC", true, 64, "DATA"},
        {"output in a directory with nothing before the dot", "DIR/.ENC", true, 64, "DIR/DATA"},
        {"extension with a dot and nothing before it", ".X.Y", true, 64, "DATA"},
        {"two-dot extension in a directory", "DIR/.TAR.GZ", true, 64, "DIR/.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh double for each row starts the call counters at zero, so the checks below count
        // this row's calls alone.
        fake::FakeFiles files;
        // A default-made input is enough here, because the name has to be refused before the
        // input's identity could matter.
        const OpenedFile input{};
        const OpenedFile opened =
            c.output ? platform::open_output(files, c.typed, c.input, input) : platform::open_input(files, c.typed);
        EXPECT_EQ(platform::error_value(opened.error), c.expected);
        EXPECT_EQ(opened.fd.get(), -1);
        // The three counters are what proves the order: a name that was looked up first and
        // refused later could give the same error number, but it would leave a count here.
        EXPECT_EQ(files.calls.opens, 0);
        EXPECT_EQ(files.calls.exists, 0);
        EXPECT_EQ(files.calls.lists, 0);
    }
}

TEST(FileNames, NamesThatLinuxTakesAreNotRefused) {
    struct Case {
        const char* name;
        std::string typed;
        bool output;
        std::string input = "X.TXT";  // what an output name was formed from
    };
    // These rows mark the other side of the refusals. Bytes 1 to 31 are refused, while DEL (127)
    // and byte 200 pass. A leading dot is fine in an input. ".PROFILE.X.Y" passes as an output
    // because its input ".PROFILE.TXT" has the stem ".PROFILE", which the output keeps; the name
    // formed from the input decides, not the count of dots.
    const std::vector<Case> cases = {
        {"comma", "A,B.TXT", false},
        {"brackets", "[DRAFT].TXT", false},
        {"plus semicolon equals", "A+B;C=D.TXT", true},
        {"device-like name with colon", "COM1:X", false},
        {"DEL byte", std::string("A\x7f.TXT"), false},
        {"byte 200", std::string("A\xc8.TXT"), true},
        {"input with nothing before the dot", ".ENC", false},
        {"dot inside a directory name", "D.IR/X", true},
        {"blank inside and at the end", "MY FILE.TXT ", false},
        {"hidden input, extension with a dot", ".PROFILE.X.Y", true, ".PROFILE.TXT"},
        {"extension with a dot after a name", "DATA.TAR.GZ", true, "DATA.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        // Opening makes a missing file but not a missing directory, so "D.IR/X" needs its
        // directory beforehand or the row would end in error 76.
        files.add_directory("D.IR");
        const OpenedFile input{};
        const OpenedFile opened =
            c.output ? platform::open_output(files, c.typed, c.input, input) : platform::open_input(files, c.typed);
        EXPECT_EQ(platform::error_value(opened.error), 0);
        EXPECT_GE(opened.fd.get(), 0);
        EXPECT_EQ(opened.path, c.typed);
        // The double began with no files, so a file under exactly the typed name can only have
        // been made by this open.
        EXPECT_TRUE(files.has(c.typed));
    }
}

// ---------------------------------------------------------------- case lookup (fake)

TEST(FileNames, LookupWithoutRegardToCase) {
    // A row with an error leaves expected_path empty, and the loop does not look at the path then.
    struct Case {
        const char* name;
        std::vector<std::string> on_disk;  // files; a trailing '/' makes a directory
        std::string typed;
        int expected_error;
        std::string expected_path;
    };
    // In byte order capitals come before small letters, so of the three spellings "NOTES.txt"
    // wins: 'O' (0x4F) sorts before the 'o' (0x6F) of "Notes.txt", and 'N' before the 'n' of
    // "notes.TXT". Each part of a path is matched for itself, while ".", ".." and doubled slashes
    // stay in the result as typed. A missing last part is created, but a missing part before it is
    // error 76.
    const std::vector<Case> cases = {
        {"exact spelling first", {"NOTES.TXT", "notes.txt"}, "NOTES.TXT", 0, "NOTES.TXT"},
        {"lower case on disk", {"notes.txt"}, "NOTES.TXT", 0, "notes.txt"},
        {"mixed case on disk", {"Notes.Txt"}, "NOTES.TXT", 0, "Notes.Txt"},
        {"first match in byte order", {"notes.TXT", "Notes.txt", "NOTES.txt"}, "NOTES.TXT", 0, "NOTES.txt"},
        {"directory and file", {"docs/Notes.txt"}, "DOCS/NOTES.TXT", 0, "docs/Notes.txt"},
        {"exact directory, other-case file", {"DOCS/notes.txt"}, "DOCS/NOTES.TXT", 0, "DOCS/notes.txt"},
        {"missing file keeps the typed spelling", {"docs/"}, "DOCS/NEW.TXT", 0, "docs/NEW.TXT"},
        {"missing file in current directory", {"other.txt"}, "NEW.TXT", 0, "NEW.TXT"},
        {"dot components kept", {"docs/a.txt"}, "./DOCS/../DOCS/A.TXT", 0, "./docs/../docs/a.txt"},
        {"absolute name", {"/home/u/Data.txt"}, "/HOME/U/DATA.TXT", 0, "/home/u/Data.txt"},
        {"repeated slash", {"docs/a.txt"}, "DOCS//A.TXT", 0, "docs//a.txt"},
        {"no partial match", {"notes.txt.bak"}, "NOTES.TXT", 0, "NOTES.TXT"},
        {"missing directory", {"docs/"}, "NOPE/A.TXT", 76, ""},
        {"missing directory deeper", {"docs/"}, "DOCS/NOPE/A.TXT", 76, ""},
        {"a file used as a directory", {"plain.txt"}, "PLAIN.TXT/A.TXT", 76, ""},
        {"a directory as input", {"Sub/"}, "SUB", 75, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        for (const auto& entry : c.on_disk) {
            // The last character tells the two kinds of entry apart, so an entry must not be
            // empty: back() on an empty string is undefined.
            if (entry.back() == '/') {
                files.add_directory(entry);
            } else {
                files.add_file(entry, "x");
            }
        }
        const OpenedFile opened = platform::open_input(files, c.typed);
        EXPECT_EQ(platform::error_value(opened.error), c.expected_error);
        if (c.expected_error == 0) {
            EXPECT_GE(opened.fd.get(), 0);
            EXPECT_EQ(opened.path, c.expected_path);
            // In the rows where nothing matched, this shows that the file was created under the
            // path reported, with the directory in its spelling on disk and the new name as typed.
            EXPECT_TRUE(files.has(c.expected_path));
        } else {
            EXPECT_EQ(opened.fd.get(), -1);
            // The double lets a directory be opened for reading, so a refusal such as the one for
            // "SUB" must also give back any descriptor taken on the way.
            EXPECT_EQ(files.open_descriptors(), 0);
        }
    }
}

// The bystander file with content guards against a lookup that settles for some other file when
// nothing matches.
TEST(FileNames, MissingInputIsCreatedEmptyWithTheTypedSpelling) {
    fake::FakeFiles files;
    files.add_file("other.txt", "abc");
    const OpenedFile opened = platform::open_input(files, "DATA.TXT");
    // ASSERT stops the test here, since asking for the bytes of a file that was not made would
    // tell nothing about the real failure.
    ASSERT_EQ(platform::error_value(opened.error), 0);
    EXPECT_TRUE(files.has("DATA.TXT"));
    EXPECT_TRUE(files.bytes_of("DATA.TXT").empty());
    EXPECT_EQ(files.text_of("other.txt"), "abc");
}

TEST(FileNames, ANameNotTypedNeverLeadsWhereAnotherUserCouldPutIt) {
    struct Case {
        const char* name;
        std::string typed;
        int expected_error;
        std::string expected_path;
    };
    // Sub/ is the user's own; Open/ lets others write; Theirs/ is another
    // user's; in the current directory Mine.txt is the user's own,
    // Planted.txt and PAIR.txt another user's, Pair.txt the user's.
    const std::vector<Case> cases = {
        {"the user's own file in another case", "mine.txt", 0, "Mine.txt"},
        {"the user's own directory in another case", "sub/inner.txt", 0, "Sub/Inner.txt"},
        {"another user's file is not taken", "planted.txt", 0, "planted.txt"},
        {"the first match that is the user's", "pair.txt", 0, "Pair.txt"},
        {"another user's directory is not entered", "theirs/data.txt", 76, ""},
        {"typed exactly, another user's file is taken", "Theirs/Data.txt", 0, "Theirs/Data.txt"},
        {"nothing is matched where others may write", "Open/inner.txt", 0, "Open/inner.txt"},
        {"nor where another user may make names", "Theirs/DATA.TXT", 0, "Theirs/DATA.TXT"},
        {"typed exactly where others may write", "Open/Inner.txt", 0, "Open/Inner.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("Sub/Inner.txt", "x");
        files.add_file("Open/Inner.txt", "x");
        // Adding the file made its parent directory too, so the permissions and the owner of a
        // directory can only be changed after a file was added in it.
        files.set_permissions("Open", 0777);
        files.add_file("Theirs/Data.txt", "x");
        files.give_to_another_user("Theirs");
        files.add_file("Mine.txt", "x");
        files.add_file("Planted.txt", "x");
        files.give_to_another_user("Planted.txt");
        files.add_file("PAIR.txt", "x");
        // The owner is changed for this one spelling only; "Pair.txt", added next, remains the
        // user's own and is the match the lookup has to go on to.
        files.give_to_another_user("PAIR.txt");
        files.add_file("Pair.txt", "x");
        const OpenedFile opened = platform::open_input(files, c.typed);
        EXPECT_EQ(platform::error_value(opened.error), c.expected_error);
        if (c.expected_error == 0) {
            // The path alone tells the cases apart: taking the existing file and making a new one
            // both end without error, but under different spellings.
            EXPECT_EQ(opened.path, c.expected_path);
        }
    }
}

TEST(FileNames, TheOutputIsTheNameTypedOrTheInputsOwnFile) {
    // Each file's content is its own name, so one comparison at the end shows whether a file was
    // emptied or overwritten.
    struct Case {
        const char* name;
        std::vector<std::string> on_disk;  // the input first; each file holds its own name
        std::string typed_input;
        std::string typed_output;
        std::string expected_path;
        bool in_place;
    };
    // The order of choice is: an entry spelled exactly as typed, then the input's own file if the
    // name differs from it only in case, then a new file as typed. With "data.txt" alone on disk,
    // "data.TXT" is the input itself; with "data.TXT" beside it, that file is the output. An
    // output that exists in some other spelling, such as "Data.enc", is not taken over. The
    // input's own file counts even in a directory where others may write, since it is already open
    // and needs no search.
    const std::vector<Case> cases = {
        {"the default extension in upper case is the input", {"data.txt"}, "data.txt", "data.TXT", "data.txt", true},
        {"the input found in another case, in place", {"data.txt"}, "DATA.TXT", "DATA.TXT", "data.txt", true},
        {"a name spelled exactly beside the input",
         {"data.txt", "data.TXT"},
         "data.txt",
         "data.TXT",
         "data.TXT",
         false},
        {"the input's name in another case beside it",
         {"DATA.TXT", "data.txt"},
         "DATA.TXT",
         "data.txt",
         "data.txt",
         false},
        {"another spelling of the output is left alone",
         {"data.txt", "Data.enc"},
         "data.txt",
         "data.enc",
         "data.enc",
         false},
        {"another spelling in upper case too", {"data.txt", "data.enc"}, "data.txt", "DATA.ENC", "DATA.ENC", false},
        {"directories found like the input's",
         {"Sub/data.txt", "Sub/Data.enc"},
         "SUB/data.txt",
         "SUB/data.enc",
         "Sub/data.enc",
         false},
        {"the input where others may write",
         {"Open/data.txt"},
         "Open/data.txt",
         "Open/data.TXT",
         "Open/data.txt",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        for (const auto& name : c.on_disk) files.add_file(name, name);
        // The directory "Open" exists only in the row that put a file in it. Its permissions are
        // widened before the first open, so that both lookups meet the same directory.
        if (files.has("Open")) files.set_permissions("Open", 0777);
        const OpenedFile input = platform::open_input(files, c.typed_input);
        ASSERT_EQ(platform::error_value(input.error), 0);
        // This holds the rows to their rule that the input comes first. If another file were
        // opened, the in-place result below would compare the wrong pair.
        ASSERT_EQ(input.path, c.on_disk.front());
        const OpenedFile output = platform::open_output(files, c.typed_output, c.typed_input, input);
        ASSERT_EQ(platform::error_value(output.error), 0);
        EXPECT_EQ(output.path, c.expected_path);
        // Being in place is decided by the identity of the two open files, not by their paths,
        // since two spellings may lead to one file.
        EXPECT_EQ(output.identity == input.identity, c.in_place);
        for (const auto& name : c.on_disk) {
            EXPECT_EQ(files.text_of(name), name) << "opened, not emptied";
        }
    }
}

TEST(FileNames, OpenFailuresBecomeErrorNumbers) {
    struct Case {
        const char* name;
        bool output;
        int open_errno;  // scripted for the target; 0: none
        bool read_only;
        int expected;
    };
    // The rows without an errno rely on the double's own access rule, which refuses a read-only
    // file for writing but not for reading. The others script the failure. The same errno table is
    // tested without any file further down; here the number has to come through the whole open.
    const std::vector<Case> cases = {
        {"read-only file as output", true, 0, true, 75},
        {"read-only file as input", false, 0, true, 0},
        {"no descriptors left", false, EMFILE, false, 75},
        {"system file table full", true, ENFILE, false, 75},
        {"no access", false, EACCES, false, 75},
        {"no access to the output", true, EACCES, false, 75},
        {"locked", true, EAGAIN, false, 70},
        {"read-only file system", true, EROFS, false, 70},
        {"directory full when creating", true, ENOSPC, false, 67},
        {"device gone", false, ENXIO, false, 68},
        {"name too long", false, ENAMETOOLONG, false, 64},
        {"disk error", false, EIO, false, 57},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("other.txt", "abc");
        files.add_file("target.txt", "xyz", c.read_only);
        // The script is tied to this one name, so that opening other.txt as the input still works
        // in the rows about an output.
        if (c.open_errno != 0) files.fail_open("target.txt", c.open_errno);
        // Declared outside the branches so that both can fill it and its descriptor is still held
        // when the checks below look at it.
        OpenedFile opened;
        if (c.output) {
            const OpenedFile input = platform::open_input(files, "other.txt");
            ASSERT_EQ(platform::error_value(input.error), 0);
            opened = platform::open_output(files, "target.txt", "other.txt", input);
        } else {
            opened = platform::open_input(files, "target.txt");
        }
        EXPECT_EQ(platform::error_value(opened.error), c.expected);
        // The descriptor and the error must agree both ways: a valid descriptor without error, and
        // none with one.
        EXPECT_EQ(opened.fd.get() >= 0, c.expected == 0);
        // Holds for the successful row and the failures alike, because opening a file must leave
        // its bytes alone.
        EXPECT_EQ(files.text_of("target.txt"), "xyz");
    }
}

TEST(FileNames, InterruptedOpensAreRetried) {
    fake::FakeFiles files;
    files.add_file("a.txt", "abc");
    // With 1, each fresh call is interrupted and its repeat goes through. Two opens, each tried
    // twice, make the 4 counted below.
    files.eintr_every(1);
    const OpenedFile input = platform::open_input(files, "A.TXT");
    ASSERT_EQ(platform::error_value(input.error), 0);
    const OpenedFile output = platform::open_output(files, "A.ENC", "A.TXT", input);
    ASSERT_EQ(platform::error_value(output.error), 0);
    EXPECT_EQ(files.calls.opens, 4);
    // One descriptor for the input and one for the output: the interrupted tries must not have
    // left any behind.
    EXPECT_EQ(files.open_descriptors(), 2);
}

TEST(FileNames, DirectoryAsOutputIsRefused) {
    fake::FakeFiles files;
    files.add_file("a.txt", "abc");
    files.add_directory("Out");
    const OpenedFile input = platform::open_input(files, "A.TXT");
    ASSERT_EQ(platform::error_value(input.error), 0);
    const OpenedFile output = platform::open_output(files, "Out", "A.TXT", input);
    EXPECT_EQ(platform::error_value(output.error), 75);
    // Only the input's descriptor is left. The refused output must not hold one, and it must not
    // have cost the caller the input either.
    EXPECT_EQ(files.open_descriptors(), 1);
}

TEST(FileNames, SpecialFilesAndPlantedNamesAreRefused) {
    struct Case {
        // Exactly one of special and planted is set in each row, because a planted name is
        // otherwise a plain file and the refusal comes from the scripted result.
        const char* name;
        bool output;
        bool special;  // the target is a FIFO or device
        bool planted;  // the seam refuses it under the shared-directory rules
        int expected;
    };
    const std::vector<Case> cases = {
        {"device as input", false, true, false, 68},
        {"device as output", true, true, false, 68},
        {"planted input", false, false, true, 70},
        {"planted output", true, false, true, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("other.txt", "abc");
        if (c.special) files.add_special("target.txt");
        if (!c.special) files.add_file("target.txt", "xyz");
        // The double returns the scripted number negated, as it does for an errno. The constant is
        // already a result of the open call, so it is negated here to come out unchanged.
        if (c.planted) files.fail_open("target.txt", -platform::refused_in_shared_directory);
        // The input is declared outside the branch because its descriptor is closed when it goes
        // out of scope, and the count at the end expects it still open.
        OpenedFile input;
        OpenedFile opened;
        if (c.output) {
            input = platform::open_input(files, "other.txt");
            ASSERT_EQ(platform::error_value(input.error), 0);
            opened = platform::open_output(files, "target.txt", "other.txt", input);
        } else {
            opened = platform::open_input(files, "target.txt");
        }
        EXPECT_EQ(platform::error_value(opened.error), c.expected);
        EXPECT_EQ(opened.fd.get(), -1);
        // With an output the one descriptor left is the input's; a refused input leaves none.
        EXPECT_EQ(files.open_descriptors(), c.output ? 1 : 0);
    }
}

TEST(FileModes, NewOutputTakesTheInputsPermissions) {
    struct Case {
        const char* name;
        std::uint32_t input_permissions;
        bool output_exists;  // with mode 0604
        bool in_place;
        std::uint32_t expected;  // the output's permissions afterwards
    };
    // Only a file made by this open takes the input's permissions. 0604 is a mode that no input in
    // the table has, so a mode copied onto an existing output by mistake would show.
    const std::vector<Case> cases = {
        {"private input, new output", 0600, false, false, 0600},
        {"group-readable input, new output", 0640, false, false, 0640},
        {"existing output keeps its mode", 0600, true, false, 0604},
        {"in place the mode stays", 0640, false, true, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("data.txt", "abc");
        // The mode is set before the open, since the output can only take over what the input had
        // when it was opened.
        files.set_permissions("data.txt", c.input_permissions);
        if (c.output_exists) {
            files.add_file("data.ENC", "old");
            files.set_permissions("data.ENC", 0604);
        }
        const OpenedFile input = platform::open_input(files, "data.txt");
        ASSERT_EQ(platform::error_value(input.error), 0);
        // The in-place row gives the input's own name, so that no second file is made and the
        // expected mode is the one the input had before.
        const std::string output_name = c.in_place ? "data.txt" : "data.ENC";
        const OpenedFile output = platform::open_output(files, output_name, "data.txt", input);
        ASSERT_EQ(platform::error_value(output.error), 0);
        EXPECT_EQ(files.permissions_of(output_name), c.expected);
        // The permissions go from the input to the output and never back, so the input's must be
        // as they were set.
        EXPECT_EQ(files.permissions_of("data.txt"), c.input_permissions);
    }
}

TEST(FileLocks, InputSharedOutputExclusiveInPlaceConverted) {
    fake::FakeFiles files;
    files.add_file("data.txt", "abc");
    const OpenedFile input = platform::open_input(files, "DATA.TXT");
    ASSERT_EQ(platform::error_value(input.error), 0);
    // A reading lock lets other readers in and keeps writers out, which the second run further
    // down depends on.
    EXPECT_EQ(files.lock_of(input.fd.get()), platform::LockFor::reading);

    const OpenedFile output = platform::open_output(files, "DATA.ENC", "DATA.TXT", input);
    ASSERT_EQ(platform::error_value(output.error), 0);
    EXPECT_EQ(files.lock_of(output.fd.get()), platform::LockFor::writing);
    // Taking the output's lock must not convert the input's when the two are different files.
    EXPECT_EQ(files.lock_of(input.fd.get()), platform::LockFor::reading);

    // A second run may read the same input, but not write it or the output.
    const OpenedFile second = platform::open_input(files, "DATA.TXT");
    // Two reading locks on one file go together, so this input opens beside the first one.
    EXPECT_EQ(platform::error_value(second.error), 0);
    // The results in these lines are temporaries. Had an open wrongly succeeded, its descriptor
    // and lock would be gone at the end of the statement, so one line does not disturb the next.
    EXPECT_EQ(platform::error_value(platform::open_output(files, "DATA.ENC", "DATA.TXT", second).error), 70);
    // In place the second run would have to turn its reading lock into a writing one, which the
    // first run's reading lock forbids.
    EXPECT_EQ(platform::error_value(platform::open_output(files, "DATA.TXT", "DATA.TXT", second).error), 70);
    EXPECT_EQ(platform::error_value(platform::open_input(files, "DATA.ENC").error), 70);
}

TEST(FileLocks, InPlaceTheInputsLockBecomesExclusive) {
    fake::FakeFiles files;
    files.add_file("data.txt", "abc");
    const OpenedFile input = platform::open_input(files, "data.txt");
    ASSERT_EQ(platform::error_value(input.error), 0);
    const OpenedFile output = platform::open_output(files, "data.txt", "data.txt", input);
    ASSERT_EQ(platform::error_value(output.error), 0);
    // The lock is converted on the input's descriptor. Locks belong to single descriptors in the
    // double, so a writing lock asked for through the output's descriptor would clash with the one
    // the same run holds through its input.
    EXPECT_EQ(files.lock_of(input.fd.get()), platform::LockFor::writing);
    // Code that asks for the output's lock has to expect this: in place the output's descriptor
    // carries none, and the file stays guarded only as long as the input is open.
    EXPECT_EQ(files.lock_of(output.fd.get()), std::nullopt);
    EXPECT_EQ(platform::error_value(platform::open_input(files, "data.txt").error), 70);
    // The input and the output remain. The refused third open has given its descriptor back.
    EXPECT_EQ(files.open_descriptors(), 2);
}

TEST(FileLocks, HeldLocksAreRefusedAndUnlockableFilesAreNot) {
    struct Case {
        const char* name;
        platform::LockFor held;  // by another descriptor, on `held_on`
        std::string held_on;
        int lock_errno;      // every lock fails with it; 0: none
        std::string output;  // data.txt: in place
        int expected_input;
        int expected_output;
    };
    using platform::LockFor;
    // An input refused by its lock ends the row early, so its expected_output of 0 is not looked
    // at. A reading lock held elsewhere lets the input open but stops an output, be it the
    // separate file or the input itself. ENOLCK means the file system offers no locks, and the run
    // then goes on without them instead of failing.
    const std::vector<Case> cases = {
        {"input being written by another run", LockFor::writing, "data.txt", 0, "data.ENC", 70, 0},
        {"output being written by another run", LockFor::writing, "data.ENC", 0, "data.ENC", 0, 70},
        {"output being read by another run", LockFor::reading, "data.ENC", 0, "data.ENC", 0, 70},
        {"in place while another run reads", LockFor::reading, "data.txt", 0, "data.txt", 0, 70},
        {"no locks on this file system", LockFor::writing, "", ENOLCK, "data.txt", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("data.txt", "abc");
        files.add_file("data.ENC", "old");
        if (!c.held_on.empty()) {
            // The other run is played by a bare descriptor, opened and locked directly through the
            // double. It is not closed, so its lock lasts through the whole row.
            const int other = files.open(c.held_on, platform::OpenFor::reading_create, platform::default_permissions);
            ASSERT_EQ(files.lock(other, c.held), 0);
        }
        // Set after the other run has its lock, because from here on every lock call fails with
        // this errno.
        files.lock_errno(c.lock_errno);
        // Counts the other run's descriptor, if there is one, so that the later checks see only
        // what the opens under test have added.
        const int before = files.open_descriptors();
        const OpenedFile input = platform::open_input(files, "data.txt");
        EXPECT_EQ(platform::error_value(input.error), c.expected_input);
        if (input.error != platform::ErrorNumber::none) {
            EXPECT_EQ(files.open_descriptors(), before);
            continue;
        }
        const OpenedFile output = platform::open_output(files, c.output, "data.txt", input);
        EXPECT_EQ(platform::error_value(output.error), c.expected_output);
        // A success adds the input and the output. A refused output adds the input alone, so the
        // descriptor opened before the lock was tried must have been closed again.
        EXPECT_EQ(files.open_descriptors(), before + (c.expected_output == 0 ? 2 : 1));
        // A lock is taken only once the file is open, so a refusal comes after the open. The old
        // bytes show that nothing was emptied before the lock was held.
        EXPECT_EQ(files.text_of("data.ENC"), "old");
    }
}

// ---------------------------------------------------------------- errno table

TEST(FileErrors, ErrnoToErrorNumber) {
    struct Case {
        const char* name;
        FileStep step;
        int error;
        int expected;
    };
    // The step matters as much as the errno. ENOSPC is 67 when a name has to be made, 61 when
    // bytes have to be stored by a write or a close, and 75 on a read. EFBIG is 61 for a write or
    // truncate but 75 for an open. EROFS is 70 for open, write and truncate, yet 75 for a close.
    // What no rule covers becomes 75. EAGAIN and EWOULDBLOCK are the same number on Linux, and
    // both spellings are listed.
    const std::vector<Case> cases = {
        {"no error", FileStep::read, 0, 0},
        {"open missing", FileStep::open_input, ENOENT, 76},
        {"open not a directory", FileStep::open_output, ENOTDIR, 76},
        {"open name too long", FileStep::open_input, ENAMETOOLONG, 64},
        {"open link loop", FileStep::open_input, ELOOP, 64},
        {"open no access", FileStep::open_output, EACCES, 75},
        {"open not permitted", FileStep::open_output, EPERM, 75},
        {"open a directory for writing", FileStep::open_output, EISDIR, 75},
        {"open no descriptor", FileStep::open_input, EMFILE, 75},
        {"open system table full", FileStep::open_input, ENFILE, 75},
        {"open read-only file system", FileStep::open_output, EROFS, 70},
        {"open busy text", FileStep::open_output, ETXTBSY, 70},
        {"open busy", FileStep::open_output, EBUSY, 70},
        {"open lock", FileStep::open_input, EAGAIN, 70},
        {"open lock (would block)", FileStep::open_input, EWOULDBLOCK, 70},
        {"open no room for the entry", FileStep::open_output, ENOSPC, 67},
        {"open quota", FileStep::open_output, EDQUOT, 67},
        {"open no such device", FileStep::open_input, ENXIO, 68},
        {"open no device", FileStep::open_input, ENODEV, 68},
        {"open device error", FileStep::open_input, EIO, 57},
        {"open no medium", FileStep::open_input, ENOMEDIUM, 71},
        {"open wrong medium", FileStep::open_input, EMEDIUMTYPE, 72},
        {"open other", FileStep::open_input, EINVAL, 75},
        {"open too big", FileStep::open_input, EFBIG, 75},
        {"read device error", FileStep::read, EIO, 57},
        {"read lock", FileStep::read, EAGAIN, 70},
        {"read busy", FileStep::read, EBUSY, 70},
        {"read no medium", FileStep::read, ENOMEDIUM, 71},
        {"read wrong medium", FileStep::read, EMEDIUMTYPE, 72},
        {"read is a directory", FileStep::read, EISDIR, 75},
        {"read bad descriptor", FileStep::read, EBADF, 75},
        {"read no room is not disk full", FileStep::read, ENOSPC, 75},
        {"length device error", FileStep::length, EIO, 57},
        {"length other", FileStep::length, EOVERFLOW, 75},
        {"write no room", FileStep::write, ENOSPC, 61},
        {"write quota", FileStep::write, EDQUOT, 61},
        {"write too big", FileStep::write, EFBIG, 61},
        {"write device error", FileStep::write, EIO, 57},
        {"write read-only file system", FileStep::write, EROFS, 70},
        {"write busy text", FileStep::write, ETXTBSY, 70},
        {"write no medium", FileStep::write, ENOMEDIUM, 71},
        {"write wrong medium", FileStep::write, EMEDIUMTYPE, 72},
        {"write broken", FileStep::write, EPIPE, 75},
        {"truncate too big", FileStep::truncate, EFBIG, 61},
        {"truncate read-only file system", FileStep::truncate, EROFS, 70},
        {"truncate other", FileStep::truncate, EINVAL, 75},
        {"close device error", FileStep::close, EIO, 57},
        {"close no room", FileStep::close, ENOSPC, 61},
        {"close quota", FileStep::close, EDQUOT, 61},
        {"close other", FileStep::close, EBADF, 75},
        {"close read-only file system", FileStep::close, EROFS, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::error_value(platform::file_error_number(c.step, c.error)), c.expected);
    }
}

// ---------------------------------------------------------------- reads and writes (fake)

TEST(FileTransfer, ReadFully) {
    // The fault offset is optional rather than 0 for none, because offset 0 is a place where a
    // fault can be put.
    struct Case {
        const char* name;
        std::size_t file_size;
        std::int64_t offset;
        std::size_t count;
        std::size_t limit;  // read_limit; 0: none
        int eintr_every;
        std::optional<std::int64_t> fault_at;
        int fault_errno;
        int expected;
        std::size_t expected_got;
    };
    // The end of the file is no error: 256 bytes asked at offset 256 of 300 give 44. With a limit
    // of 7, 290 bytes take 41 reads of 7 and one of 3. With a fault at 100 and a limit of 30, the
    // reads give 30, 30, 30 and 10, and the next one fails, so 100 bytes are reported along with
    // the error. A fault with errno 0 is a read that returns nothing, which counts as the end of
    // the file.
    const std::vector<Case> cases = {
        {"whole file", 300, 0, 300, 0, 0, {}, 0, 0, 300},
        {"middle block", 300, 100, 50, 0, 0, {}, 0, 0, 50},
        {"up to the end", 300, 256, 256, 0, 0, {}, 0, 0, 44},
        {"at the end", 300, 300, 256, 0, 0, {}, 0, 0, 0},
        {"beyond the end", 300, 400, 10, 0, 0, {}, 0, 0, 0},
        {"nothing asked", 300, 0, 0, 0, 0, {}, 0, 0, 0},
        {"short reads are continued", 300, 3, 290, 7, 0, {}, 0, 0, 290},
        {"one byte at a time", 40, 0, 40, 1, 0, {}, 0, 0, 40},
        {"every read interrupted once", 300, 0, 300, 16, 1, {}, 0, 0, 300},
        {"every third call interrupted", 300, 0, 300, 16, 3, {}, 0, 0, 300},
        {"error inside the block keeps the bytes before", 300, 0, 256, 0, 0, 100, EIO, 57, 100},
        {"error at the block start", 300, 100, 50, 0, 0, 100, EIO, 57, 0},
        {"error after short reads", 300, 0, 256, 30, 1, 100, EAGAIN, 70, 100},
        {"error beyond the block", 300, 0, 100, 0, 0, 100, EIO, 0, 100},
        {"early end of file", 300, 0, 256, 0, 0, 50, 0, 0, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        const auto content = test_support::pattern_bytes(c.file_size);
        files.add_file("in", content);
        if (c.limit > 0) files.read_limit(c.limit);
        if (c.fault_at) files.fail_read_at_or_after(*c.fault_at, c.fault_errno);
        const int fd = files.open("in", platform::OpenFor::reading_create, platform::default_permissions);
        ASSERT_GE(fd, 0);
        // Switched on only after the open, because this open goes straight to the double and
        // nothing would repeat it.
        files.eintr_every(c.eintr_every);

        // One byte more than is asked for serves as a guard at the end. It also keeps data()
        // usable in the row that asks for nothing.
        std::vector<std::uint8_t> data(c.count + 1, 0xEE);
        // A start value that no row expects, so a read that forgets to set the count fails even
        // where 0 is right.
        std::size_t got = 12345;
        EXPECT_EQ(platform::error_value(platform::read_fully(files, fd, data.data(), c.count, c.offset, got)),
                  c.expected);
        // ASSERT, because the loop below uses got as its bound and a wrong count could lead past
        // the end of content.
        ASSERT_EQ(got, c.expected_got);
        for (std::size_t i = 0; i < got; ++i) {
            ASSERT_EQ(data[i], content[static_cast<std::size_t>(c.offset) + i]) << "byte " << i;
        }
        EXPECT_EQ(data[c.count], 0xEE);  // nothing written past what was asked
    }
}

TEST(FileTransfer, WriteFully) {
    struct Case {
        const char* name;
        std::size_t existing;  // bytes of the output before the write
        std::int64_t offset;
        std::size_t count;
        std::size_t limit;  // write_limit; 0: none
        int eintr_every;
        std::optional<std::int64_t> budget;
        std::optional<std::int64_t> fault_at;
        int fault_errno;
        int expected;
        std::size_t expected_put;
        std::size_t expected_size;
    };
    // The budget is room for growth only. Writing 256 bytes over 100 needs 156, so 156 just fits,
    // and bytes already there need nothing. When room runs out, what fitted stays written and is
    // counted: a budget of 100 with a limit of 30 takes 30, 30, 30 and 10 before error 61. A fault
    // with errno 0 is a write that takes no bytes; it has to end as disk full, since repeating it
    // might go on for ever.
    const std::vector<Case> cases = {
        {"new file", 0, 0, 300, 0, 0, {}, {}, 0, 0, 300, 300},
        {"over existing bytes", 500, 100, 50, 0, 0, {}, {}, 0, 0, 50, 500},
        {"growing an existing file", 120, 100, 50, 0, 0, {}, {}, 0, 0, 50, 150},
        {"nothing asked", 0, 0, 0, 0, 0, {}, {}, 0, 0, 0, 0},
        {"partial writes are retried", 0, 0, 300, 7, 0, {}, {}, 0, 0, 300, 300},
        {"interrupted writes are retried", 0, 0, 300, 16, 1, {}, {}, 0, 0, 300, 300},
        {"disk full inside the block", 0, 0, 256, 0, 0, 100, {}, 0, 61, 100, 100},
        {"disk full with partial writes", 0, 0, 256, 30, 1, 100, {}, 0, 61, 100, 100},
        {"disk full at the block start", 100, 100, 50, 0, 0, 0, {}, 0, 61, 0, 100},
        {"no room needed over existing bytes", 500, 0, 256, 0, 0, 0, {}, 0, 0, 256, 500},
        {"growth just fits", 100, 0, 256, 0, 0, 156, {}, 0, 0, 256, 256},
        {"write that takes nothing", 0, 0, 256, 0, 0, {}, 40, 0, 61, 40, 40},
        {"quota", 0, 0, 256, 0, 0, {}, 40, EDQUOT, 61, 40, 40},
        {"file too big", 0, 0, 256, 0, 0, {}, 40, EFBIG, 61, 40, 40},
        {"device error", 0, 0, 256, 0, 0, {}, 40, EIO, 57, 40, 40},
        {"lock", 0, 0, 256, 0, 0, {}, 40, EAGAIN, 70, 40, 40},
        {"read-only file system", 0, 0, 256, 0, 0, {}, 0, EROFS, 70, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        // Old bytes of one fixed value make it visible in the final loop if a write touched
        // anything outside its range.
        const std::vector<std::uint8_t> old(c.existing, 0xAA);
        files.add_file("out", old);
        if (c.limit > 0) files.write_limit(c.limit);
        if (c.budget) files.disk_budget(*c.budget);
        if (c.fault_at) files.fail_write_at_or_after(*c.fault_at, c.fault_errno);
        const int fd = files.open("out", platform::OpenFor::writing_create, platform::default_permissions);
        ASSERT_GE(fd, 0);
        // As in the read test, the bare open above must not meet an interrupt, so this comes after
        // it.
        files.eintr_every(c.eintr_every);

        const auto data = test_support::pattern_bytes(c.count);
        std::size_t put = 12345;
        EXPECT_EQ(platform::error_value(platform::write_fully(files, fd, data.data(), c.count, c.offset, put)),
                  c.expected);
        EXPECT_EQ(put, c.expected_put);
        const auto after = files.bytes_of("out");
        // The size has to be right before the loop, which takes its bound from it. It also shows
        // that a write inside the file does not shorten it: 50 bytes at 100 of 500 leave 500.
        ASSERT_EQ(after.size(), c.expected_size);
        const auto start = static_cast<std::size_t>(c.offset);
        for (std::size_t i = 0; i < after.size(); ++i) {
            // Uses the count reported and not the count asked for, so after a failure the bytes in
            // the file must agree with what write_fully said it had put. Growing 120 bytes by 50
            // at offset 100 makes bytes 100 to 149 new and the rest old.
            const bool written = i >= start && i < start + put;
            ASSERT_EQ(after[i], written ? data[i - start] : std::uint8_t{0xAA}) << "byte " << i;
        }
    }
}

TEST(FileTransfer, DiskBudgetIsSharedAcrossWrites) {
    // The block size must not matter: 100 bytes of room are 100 bytes
    // whether they are asked for in one write or in several.
    for (const std::size_t block : {std::size_t{1}, std::size_t{30}, std::size_t{256}}) {
        SCOPED_TRACE(block);
        fake::FakeFiles files;
        files.disk_budget(100);
        const int fd = files.open("out", platform::OpenFor::writing_create, platform::default_permissions);
        ASSERT_GE(fd, 0);
        const auto data = test_support::pattern_bytes(256);
        std::int64_t offset = 0;
        platform::ErrorNumber result = platform::ErrorNumber::none;
        std::size_t put = 0;
        // With blocks of 30 the offset goes 30, 60, 90, and the fourth write puts 10 and reports
        // disk full. With blocks of 1 the hundred and first write puts nothing. With 256 the first
        // write already stops at 100.
        while (result == platform::ErrorNumber::none && offset < 256) {
            const auto count = std::min(block, static_cast<std::size_t>(256 - offset));
            result = platform::write_fully(files, fd, data.data() + offset, count, offset, put);
            // Added even when the write failed, because the bytes put before the failure count
            // towards the 100.
            offset += static_cast<std::int64_t>(put);
        }
        EXPECT_EQ(result, platform::ErrorNumber::disk_full);
        EXPECT_EQ(offset, 100);
        EXPECT_EQ(files.bytes_of("out").size(), 100u);
    }
}

TEST(FileTransfer, LengthTruncateAndClose) {
    fake::FakeFiles files;
    files.add_file("f", test_support::pattern_bytes(500));
    const int fd = files.open("f", platform::OpenFor::writing_create, platform::default_permissions);
    ASSERT_GE(fd, 0);

    files.eintr_every(1);
    std::int64_t length = -1;
    EXPECT_EQ(platform::error_value(platform::file_length(files, fd, length)), 0);
    EXPECT_EQ(length, 500);
    // Interrupts are turned off again so that the scripted failures below are the only
    // disturbance.
    files.eintr_every(0);

    files.length_errno(EIO);
    length = -1;
    EXPECT_EQ(platform::error_value(platform::file_length(files, fd, length)), 57);
    // On a failure the caller's variable is left as it was, so a caller must look at the error
    // before using the length.
    EXPECT_EQ(length, -1);
    files.length_errno(0);

    EXPECT_EQ(platform::error_value(platform::truncate_file(files, fd, 300)), 0);
    EXPECT_EQ(files.bytes_of("f").size(), 300u);
    files.truncate_errno(EFBIG);
    EXPECT_EQ(platform::error_value(platform::truncate_file(files, fd, 200)), 61);
    // The refused truncate to 200 leaves the file at the 300 bytes of the one before, so a failure
    // does not shorten it in part.
    EXPECT_EQ(files.bytes_of("f").size(), 300u);
}

TEST(FileTransfer, CloseFailures) {
    struct Case {
        const char* name;
        int close_errno;
        int expected;
    };
    // On Linux the descriptor is gone even when close reports EINTR, so that row counts as a
    // success. ENOSPC and EDQUOT can turn up this late because some file systems store written
    // data only on close, and then they mean the same as on a write.
    const std::vector<Case> cases = {
        {"works", 0, 0},           {"interrupted counts as closed", EINTR, 0},
        {"device error", EIO, 57}, {"no room for delayed writes", ENOSPC, 61},
        {"quota", EDQUOT, 61},     {"other", EBADF, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        // Scripted before the open, which it does not affect; 0 leaves the close working.
        files.fail_close(c.close_errno);
        const int fd = files.open("out", platform::OpenFor::writing_create, platform::default_permissions);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform::error_value(platform::close_file(files, fd)), c.expected);
        EXPECT_EQ(files.calls.closes, 1);  // never retried
        // The descriptor is released in the failing rows too. A second close could hit a number
        // that has since been given to another file.
        EXPECT_EQ(files.open_descriptors(), 0);
    }
}

// ---------------------------------------------------------------- the fake itself
// The coder and reliability tests lean on these behaviours of FakeFiles.

TEST(FakeFilesDouble, DescriptorsOfOneFileShareItsBytes) {
    fake::FakeFiles files;
    files.add_file("f", "0123456789");
    const int in = files.open("f", platform::OpenFor::reading_create, platform::default_permissions);
    // The other spelling "./f" has to lead to the same file, not to a new one beside it.
    const int out = files.open("./f", platform::OpenFor::writing_create, platform::default_permissions);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    const auto abc = bytes("abc");
    // Three bytes at offset 8 of a file of 10 replace "89" and add one, which makes the length 11
    // seen through the other descriptor.
    EXPECT_EQ(files.write_at(out, abc.data(), abc.size(), 8), 3);
    EXPECT_EQ(files.length(in), 11);
    std::vector<std::uint8_t> back(11);
    EXPECT_EQ(files.read_at(in, back.data(), back.size(), 0), 11);
    EXPECT_EQ(back, bytes("01234567abc"));
    platform::FileIdentity a;
    platform::FileIdentity b;
    EXPECT_EQ(files.identify(in, a), 0);
    EXPECT_EQ(files.identify(out, b), 0);
    // In-place detection compares these identities, so two descriptors of one file must give equal
    // ones, whatever spelling opened them.
    EXPECT_EQ(a, b);
}

TEST(FakeFilesDouble, OpenAndAccessRules) {
    struct Case {
        const char* name;
        std::string path;
        platform::OpenFor mode;
        int expected;  // 0: opens; else the errno
    };
    const auto reading = platform::OpenFor::reading_create;
    const auto writing = platform::OpenFor::writing_create;
    // The double returns the errno negated, as the checks below expect. It opens a directory for
    // reading but not for writing, so error 75 for a directory as input has to be raised by the
    // layer above. A scripted failure needs no existing file and is found under any spelling that
    // leads to the same path.
    const std::vector<Case> cases = {
        {"existing file", "d/f", reading, 0},
        {"created in an existing directory", "d/new", writing, 0},
        {"missing directory", "nope/new", reading, ENOENT},
        {"a file as a directory", "d/f/x", reading, ENOTDIR},
        {"directory for reading", "d", reading, 0},
        {"directory for writing", "d", writing, EISDIR},
        {"read-only file for writing", "d/ro", writing, EACCES},
        {"read-only file for reading", "d/ro", reading, 0},
        {"scripted failure", "d/bad", reading, EMFILE},
        {"scripted failure under another spelling", "./d/../d/bad", writing, EMFILE},
        {"empty name", "", reading, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeFiles files;
        files.add_file("d/f", "x");
        // The last argument makes the file read-only; that stops an open for writing alone.
        files.add_file("d/ro", "x", true);
        files.fail_open("d/bad", EMFILE);
        const int fd = files.open(c.path, c.mode, platform::default_permissions);
        if (c.expected == 0) {
            EXPECT_GE(fd, 0);
            // Asked with the spelling that was opened, which covers both the file that was made
            // and the plain directory.
            EXPECT_TRUE(files.has(c.path));
        } else {
            EXPECT_EQ(fd, -c.expected);
            EXPECT_EQ(files.open_descriptors(), 0);
        }
    }
}

TEST(FakeFilesDouble, FailingEveryOpenCreatesNothing) {
    fake::FakeFiles files;
    files.fail_open("", ENOSPC);
    // The failure must come before the creation, or an open that reports no room would leave an
    // empty file behind.
    EXPECT_EQ(files.open("new", platform::OpenFor::writing_create, platform::default_permissions), -ENOSPC);
    EXPECT_FALSE(files.has("new"));
}

TEST(FakeFilesDouble, DescriptorsKeepTheirDirection) {
    fake::FakeFiles files;
    files.add_file("f", "abc");
    const int in = files.open("f", platform::OpenFor::reading_create, platform::default_permissions);
    const int out = files.open("f", platform::OpenFor::writing_create, platform::default_permissions);
    std::uint8_t byte = 'z';
    // Linux likewise answers EBADF to a write on a read-only descriptor and to a read on a
    // write-only one, but EINVAL to a truncate. The double keeps the difference, so code that
    // mixes up its two descriptors fails here as it would there.
    EXPECT_EQ(files.write_at(in, &byte, 1, 0), -EBADF);
    EXPECT_EQ(files.read_at(out, &byte, 1, 0), -EBADF);
    EXPECT_EQ(files.truncate(in, 0), -EINVAL);
    // Set after both opens. It concerns descriptors for writing only, since it is there that a
    // late failure to store data can come up.
    files.fail_close(EIO);
    EXPECT_EQ(files.close(in), 0);  // only the output's close fails
    EXPECT_EQ(files.close(out), -EIO);
    // EBADF on the second try proves that the first close released the descriptor although it
    // reported EIO.
    EXPECT_EQ(files.close(out), -EBADF);  // closed all the same
    EXPECT_EQ(files.text_of("f"), "abc");
}

TEST(FakeFilesDouble, InterruptsComeEveryNthCallOnce) {
    fake::FakeFiles files;
    files.add_file("f", "abcdef");
    const int fd = files.open("f", platform::OpenFor::reading_create, platform::default_permissions);
    // Set after the open, so the count of calls begins with the first read of the loop.
    files.eintr_every(3);
    std::vector<std::int64_t> results;
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) results.push_back(files.read_at(fd, &byte, 1, 0));
    // Calls 3 and 7 are interrupted, not 3 and 6: the repeat straight after an interrupt goes
    // through and is not counted. That is why even an interval of 1 lets a retrying caller get on.
    const std::vector<std::int64_t> expected = {1, 1, -EINTR, 1, 1, 1, -EINTR, 1};
    EXPECT_EQ(results, expected);
}

TEST(FakeFilesDouble, DiskBudgetCoversAllFiles) {
    fake::FakeFiles files;
    files.disk_budget(10);
    const int a = files.open("a", platform::OpenFor::writing_create, platform::default_permissions);
    const int b = files.open("b", platform::OpenFor::writing_create, platform::default_permissions);
    const auto data = test_support::pattern_bytes(8);
    // Takes 8 of the 10 bytes of room, so the same write to the other file gets only 2. The next
    // one fails outright, because a write that can take nothing reports ENOSPC rather than 0.
    EXPECT_EQ(files.write_at(a, data.data(), data.size(), 0), 8);
    EXPECT_EQ(files.write_at(b, data.data(), data.size(), 0), 2);
    EXPECT_EQ(files.write_at(b, data.data(), data.size(), 2), -ENOSPC);
    EXPECT_EQ(files.write_at(a, data.data(), data.size(), 0), 8);  // no growth, no room needed
}

TEST(FakeFilesDouble, ListsOnlyTheDirectChildren) {
    fake::FakeFiles files;
    files.add_file("top.txt", "");
    files.add_file("d/b.txt", "");
    files.add_file("d/A.txt", "");
    files.add_file("d/sub/deep.txt", "");
    // The double lists names in falling byte order, the reverse of what the lookup prefers, so a
    // lookup that simply took the first match listed would fail its own test. A subdirectory shows
    // up once by its own name, without what is in it.
    const std::vector<std::string> in_d = {"sub", "b.txt", "A.txt"};
    EXPECT_EQ(files.list_directory("d"), in_d);
    const std::vector<std::string> at_top = {"top.txt", "d"};
    EXPECT_EQ(files.list_directory("."), at_top);
    // A plain file and a missing directory give an empty list instead of an error, so a caller
    // cannot tell them from an empty directory by this call.
    EXPECT_TRUE(files.list_directory("top.txt").empty());
    EXPECT_TRUE(files.list_directory("nope").empty());
}

// ---------------------------------------------------------------- the real file system

class SystemFilesTest : public ::testing::Test {
protected:
    // Before the directory goes with its contents.
    void TearDown() override { kept.clear(); }

    std::string at(const std::string& name) const { return dir / name; }

    void make_file(const std::string& name, const std::string& text) const { test_support::write_file(at(name), text); }

    // A file that cannot be read gives "" just as an empty one does, so a test that needs the file
    // to exist has to check that separately.
    std::string read_file(const std::string& name) const { return test_support::read_file(at(name)).value_or(""); }

    // Opened files are closed by TearDown.
    const OpenedFile& keep(OpenedFile opened) { return kept.emplace_back(std::move(opened)); }

    // Declared before kept, so it is destroyed after it: members go in reverse order, and the
    // files are closed before the directory is removed in any case.
    test_support::ScratchDir dir;
    std::deque<OpenedFile> kept;
};

TEST_F(SystemFilesTest, LookupWithoutRegardToCase) {
    make_file("notes.txt", "hello");
    std::filesystem::create_directory(at("Sub"));
    make_file("Sub/Inner.txt", "inner");
    struct Case {
        const char* name;
        std::string typed;
        int expected_error;
        std::string expected_path;  // relative to the directory
    };
    // All rows work in one directory and in this order, so a later row sees the files an earlier
    // one made.
    const std::vector<Case> cases = {
        {"file found in upper case", "NOTES.TXT", 0, "notes.txt"},
        {"file found as spelled", "notes.txt", 0, "notes.txt"},
        {"directory and file found", "SUB/INNER.TXT", 0, "Sub/Inner.txt"},
        {"missing file made as typed", "DATA.TXT", 0, "DATA.TXT"},
        {"missing file made in a found directory", "SUB/NEW.TXT", 0, "Sub/NEW.TXT"},
        {"missing directory", "NOPE/A.TXT", 76, ""},
        {"a file as a directory", "NOTES.TXT/A.TXT", 76, ""},
        {"a directory as input", "SUB", 75, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every opened input stays open and locked to the end of the test. "notes.txt" can still
        // be opened twice, since reading locks do not shut each other out.
        const OpenedFile& opened = keep(platform::open_input(platform::system_files(), at(c.typed)));
        EXPECT_EQ(platform::error_value(opened.error), c.expected_error);
        if (c.expected_error == 0) {
            EXPECT_EQ(opened.path, at(c.expected_path));
            EXPECT_TRUE(std::filesystem::exists(at(c.expected_path)));
        } else {
            EXPECT_EQ(opened.fd.get(), -1);
        }
    }
    EXPECT_EQ(read_file("notes.txt"), "hello");
    // An empty result would also come from a missing file; that DATA.TXT is there was shown by its
    // row in the loop.
    EXPECT_EQ(read_file("DATA.TXT"), "");
    // The lookup must have used notes.txt, and not made a second file in the typed spelling beside
    // it.
    EXPECT_FALSE(std::filesystem::exists(at("NOTES.TXT")));
    EXPECT_FALSE(std::filesystem::exists(at("NOPE")));
}

TEST_F(SystemFilesTest, LinksAreFollowedOneAtATime) {
    make_file("real.txt", "real");
    std::filesystem::create_directory(at("Sub"));
    make_file("Sub/Inner.txt", "inner");
    std::filesystem::create_symlink("real.txt", at("one.txt"));
    std::filesystem::create_symlink("one.txt", at("two.txt"));
    std::filesystem::create_symlink(at("real.txt"), at("absolute.txt"));
    std::filesystem::create_symlink("Sub", at("dirlink"));
    // Leads up out of the scratch directory and back in by the directory's own name, so the ".."
    // in a link has to be followed from where the link stands.
    std::filesystem::create_symlink("../" + std::filesystem::path(dir.path()).filename().string() + "/real.txt",
                                    at("up.txt"));
    // The two links point at each other, so following them has no end and must be cut off, with
    // the same 64 that ELOOP gives.
    std::filesystem::create_symlink("loop.b", at("loop.a"));
    std::filesystem::create_symlink("loop.a", at("loop.b"));
    // The target does not exist yet, though its directory does; opening the link has to make the
    // file at the far end.
    std::filesystem::create_symlink("Sub/made.txt", at("dangling.txt"));
    struct Case {
        const char* name;
        std::string typed;
        int expected_error;
        std::string holds;  // what the opened file reads
    };
    const std::vector<Case> cases = {
        {"a chain of links", "two.txt", 0, "real"},
        {"an absolute link", "absolute.txt", 0, "real"},
        {"a link to a directory on the way", "dirlink/Inner.txt", 0, "inner"},
        {"a link through ..", "up.txt", 0, "real"},
        {"a loop of links", "loop.a", 64, ""},
        {"a link to a missing name makes it", "dangling.txt", 0, ""},
        {"a file named as a directory", "real.txt/", 76, ""},
        {"a directory by its dot", "Sub/.", 75, ""},
    };
    auto& files = platform::system_files();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenedFile& opened = keep(platform::open_input(files, at(c.typed)));
        EXPECT_EQ(platform::error_value(opened.error), c.expected_error);
        // A refused name has no descriptor, so there is nothing to read back.
        if (c.expected_error != 0) continue;
        // Larger than any of the contents, so that surplus bytes would be read and would fail the
        // comparison.
        std::vector<std::uint8_t> back(16);
        std::size_t got = 0;
        ASSERT_EQ(platform::error_value(platform::read_fully(files, opened.fd.get(), back.data(), back.size(), 0, got)),
                  0);
        EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(got)), c.holds);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(at("Sub/made.txt")));
    // The file was made at the link's target, and the link itself is still a link, not replaced by
    // a file.
    EXPECT_TRUE(std::filesystem::is_symlink(at("dangling.txt")));
}

TEST_F(SystemFilesTest, OutputSpelledLikeTheInputIsTheSameFile) {
    make_file("data.txt", "0123456789");
    auto& files = platform::system_files();
    // Typed in capitals while the disk has small letters, so the output below has to be recognised
    // as the file the lookup found, not as a new DATA.TXT.
    const OpenedFile& input = keep(platform::open_input(files, at("DATA.TXT")));
    ASSERT_EQ(platform::error_value(input.error), 0);
    const OpenedFile& output = keep(platform::open_output(files, at("DATA.TXT"), at("DATA.TXT"), input));
    ASSERT_EQ(platform::error_value(output.error), 0);
    EXPECT_EQ(output.path, at("data.txt"));
    EXPECT_EQ(output.identity, input.identity);

    // Opening for writing did not empty it, and a write shows through the
    // input's descriptor.
    std::int64_t length = 0;
    ASSERT_EQ(platform::error_value(platform::file_length(files, input.fd.get(), length)), 0);
    EXPECT_EQ(length, 10);
    const auto abc = bytes("abc");
    std::size_t put = 0;
    // Three bytes at offset 2 replace "234" and leave the length at 10. Reading them back through
    // the input's own descriptor proves that both lead to one file.
    ASSERT_EQ(platform::error_value(platform::write_fully(files, output.fd.get(), abc.data(), abc.size(), 2, put)), 0);
    EXPECT_EQ(put, 3u);
    std::vector<std::uint8_t> back(10);
    std::size_t got = 0;
    ASSERT_EQ(platform::error_value(platform::read_fully(files, input.fd.get(), back.data(), back.size(), 0, got)), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(back, bytes("01abc56789"));
}

TEST_F(SystemFilesTest, OutputFilesAndTheirFailures) {
    make_file("in.txt", "x");
    std::filesystem::create_directory(at("Out"));
    auto& files = platform::system_files();
    const OpenedFile& input = keep(platform::open_input(files, at("IN.TXT")));
    ASSERT_EQ(platform::error_value(input.error), 0);
    struct Case {
        const char* name;
        std::string path;
        int expected;
        // Kept without the directory, unlike path, because the loop passes it through at().
        std::string formed_from = "IN.TXT";
    };
    const std::vector<Case> cases = {
        {"new output", at("IN.ENC"), 0},
        {"directory as output", at("Out"), 75},
        {"missing directory", at("NOPE/IN.ENC"), 76},
        {"nothing before the dot", at(".ENC"), 64, "DATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeping each output also keeps its lock, which does not matter here since every row has
        // a path of its own.
        const OpenedFile& output = keep(platform::open_output(files, c.path, at(c.formed_from), input));
        EXPECT_EQ(platform::error_value(output.error), c.expected);
        EXPECT_EQ(output.fd.get() >= 0, c.expected == 0);
    }
    EXPECT_TRUE(std::filesystem::exists(at("IN.ENC")));
    // The refused name must leave no trace on the disk either.
    EXPECT_FALSE(std::filesystem::exists(at(".ENC")));
}

TEST_F(SystemFilesTest, TruncateAndClose) {
    make_file("f", "0123456789");
    auto& files = platform::system_files();
    // With a default-made input there is no file that the output could be in place with, so this
    // is the plain way to get a descriptor for writing on an existing file.
    OpenedFile output = platform::open_output(files, at("f"), at("IN"), OpenedFile{});
    ASSERT_EQ(platform::error_value(output.error), 0);
    EXPECT_EQ(platform::error_value(platform::truncate_file(files, output.fd.get(), 4)), 0);
    // Takes the descriptor out of its owner, which would otherwise close it again at the end of
    // the test. Closing by hand is needed to see the error number.
    const int fd = output.fd.release();
    EXPECT_EQ(platform::error_value(platform::close_file(files, fd)), 0);
    EXPECT_EQ(read_file("f"), "0123");
    // Works as a check only because nothing is opened in between: the kernel hands out the lowest
    // free number, and a new file could have got this one.
    EXPECT_EQ(platform::error_value(platform::close_file(files, fd)), 75);  // already closed: EBADF
}

TEST(SystemFiles, WritingToAFullDeviceIsDiskFull) {
    // The device is opened here, past the refusal of devices as files, to
    // see the kernel's ENOSPC through write_fully.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    auto& files = platform::system_files();
    const auto data = test_support::pattern_bytes(256);
    // Preset to a value that is not expected, so that the 0 below must have been set by
    // write_fully.
    std::size_t put = 99;
    EXPECT_EQ(platform::error_value(platform::write_fully(files, fd, data.data(), data.size(), 0, put)), 61);
    EXPECT_EQ(put, 0u);
    // The descriptor has no owner here, so it is closed by hand. The failed write must not make
    // the close fail as well.
    EXPECT_EQ(platform::error_value(platform::close_file(files, fd)), 0);
}

TEST(SystemFiles, DevicesAreRefusedAsFiles) {
    struct Case {
        const char* name;
        const char* path;
        bool output;
    };
    const std::vector<Case> cases = {
        {"full device as output", "/dev/full", true},
        {"null device as output", "/dev/null", true},
        {"endless device as input", "/dev/zero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A system without one of these devices passes over that row and still runs the others.
        if (!std::filesystem::exists(c.path)) continue;
        auto& files = platform::system_files();
        // The real kernel has to lead to the same 68 that the double gives for its special files.
        // Reading /dev/zero would never come to an end, so it has to be stopped at the open.
        const OpenedFile opened = c.output ? platform::open_output(files, c.path, "DATA.TXT", OpenedFile{})
                                           : platform::open_input(files, c.path);
        EXPECT_EQ(platform::error_value(opened.error), 68);
        EXPECT_EQ(opened.fd.get(), -1);
    }
}

}  // namespace
