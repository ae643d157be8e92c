// Whether a file holds the record of an in-place pass cut short: its
// extended attribute, or the file beside it.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

namespace test_support {

inline bool has_pass_record(const std::string& path) {
    struct stat beside {};
    return ::getxattr(path.c_str(), "user.korv.record", nullptr, 0) >= 0 ||
           ::lstat((path + ".korv-record").c_str(), &beside) == 0;
}

}  // namespace test_support
