// The timing line of a real run, "It took N seconds.", for tests that
// compare what a run showed. N is the run's own whole seconds, and how
// many depends on the machine (a loaded processor, a disk busy with
// another program's writes): a test accepts any N from 0 to the whole
// seconds it measured itself around the run, and no other.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace test_support {

// "It took <seconds> seconds."
std::string timing_line(long seconds);

// The whole seconds gone since it was made, on the steady clock, rounded
// down as the programs round theirs. Made before a run starts and read
// after it ended, it is at least the figure the run can show.
class RunClock {
public:
    long whole_seconds() const;

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The timing line to expect from a run that lasted at most `most_seconds`
// whole seconds and showed `shown` (a row, a screen, the bytes it wrote):
// the line `shown` holds, when its figure is one such a run can show;
// otherwise a line no run prints ("It took 0 to 3 seconds."), so that the
// comparison fails and shows what was expected.
std::string expected_timing_line(std::string_view shown, long most_seconds);

}  // namespace test_support
