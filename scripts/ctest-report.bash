# Sourced by the scripts that build and run ctest (scripts/test,
# scripts/test-under-load, scripts/valgrind): a build log without make's
# progress, a ctest run shown as one line when it passes and as its failed
# cases when it does not. The caller sets all_passed and all_skipped to 0
# before its first run; each summary adds its counts to them.

# Lines longer than this are cut in what a failure shows.
export KORV_CUT=240

# A build log without make's progress lines, long lines cut.
show_build_log() {
  grep -Ev '^\[ *[0-9]+%\] (Building|Linking|Built target|Generating)|^(Consolidate|Scanning|gmake)' "$1" |
    awk -v cut="$KORV_CUT" '{ if (length($0) > cut) $0 = substr($0, 1, cut) " ...[" length($0) - cut " characters cut]"; print }' |
    head -n 200
  echo "(whole log: $1)"
}

# The output of the failed cases in a log of ctest --output-on-failure, and
# ctest's closing lines. A long line is shown around its first difference
# from the nearest other long line of the same case, or from its start.
show_failures() {
  awk -v cut="$KORV_CUT" -v logfile="$1" '
    function first_difference(a, b,   lo, hi, mid) {
      lo = 0; hi = length(a) < length(b) ? length(a) : length(b)
      while (lo < hi) {
        mid = int((lo + hi + 1) / 2)
        if (substr(a, 1, mid) == substr(b, 1, mid)) lo = mid; else hi = mid - 1
      }
      return lo + 1
    }
    function shown(line, at,   from, text) {
      if (length(line) <= cut) return line
      from = at - int(cut / 3); if (from < 1) from = 1
      text = substr(line, from, cut)
      if (from > 1) text = substr(line, 1, 16) "...[" from - 17 " characters cut]..." text
      if (from + cut <= length(line)) text = text " ...[" length(line) - from - cut + 1 " characters cut]"
      return text
    }
    function flush(   i, k, at, partner) {
      for (i = 1; i <= n; i++) {
        at = 1
        if (length(lines[i]) > cut) {
          partner = 0
          for (k = 1; k <= 3 && !partner; k++) {
            if (i + k <= n && length(lines[i + k]) > cut) partner = i + k
            else if (i - k >= 1 && length(lines[i - k]) > cut) partner = i - k
          }
          if (partner) at = first_difference(lines[i], lines[partner])
        }
        if (i <= 150) print shown(lines[i], at)
      }
      if (n > 150) print "... " n - 150 " lines more in " logfile
      n = 0
    }
    /^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / || /^[0-9]+% tests passed/ { if (failing) flush(); failing = 0 }
    /^[0-9]+% tests passed/ { closing = 1 }
    closing { print shown($0, 1); next }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / && /\*\*\*/ && !/\*\*\*Skipped/ { failing = 1 }
    # gtest'"'"'s frame around a case says nothing the case does not.
    failing && /^(Running main\(\) from|Note: Google Test filter|\[(==========|----------)\]|\[  PASSED  \] 0 tests|\[  FAILED  \] [0-9]+ tests?, listed below| *[0-9]+ FAILED TESTS?$|\[  FAILED  \] [^ ]+$|$)/ { next }
    failing { lines[++n] = $0 }
  ' "$1"
  echo "(whole log: $1)"
}

# ctest's closing line, the skipped count, the time: one line; then a
# line for each skipped case with the reason it gave (from ctest's
# LastTest.log, which holds every case's output).
summary() {
  local log=$1 name=$2 took=$3 closing skipped
  closing=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  printf '%-22s %s (%s skipped), %s\n' "$name" "$closing" "$skipped" "$took"
  local total=${closing##* out of }
  ((all_passed += total - skipped, all_skipped += skipped)) || true
  ((skipped == 0)) || awk '
    FNR == NR { if (/\(Skipped\)$/) { sub(/^[ \t]*[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); wanted[$0] = 1 }; next }
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
    reason_next { if (test in wanted && !(test in said)) { said[test] = 1; print "  skipped " test ": " $0 }; reason_next = 0; next }
    /: Skipped$/ { reason_next = 1 }
  ' "$log" "$(dirname "$log")/Testing/Temporary/LastTest.log"
}

# One ctest run into its log, its line or its failures; returns ctest's
# status (124 when CTEST_LIMIT, in seconds, is set and ran out). The
# time so far of this preset (its build) comes first.
run_ctest() {
  local preset=$1 name=$2 log=$3 before=$4
  shift 4
  local started=$SECONDS status=0
  local limit=()
  [ -z "${CTEST_LIMIT:-}" ] || limit=(timeout --kill-after=30 "$CTEST_LIMIT")
  "${limit[@]}" ctest --preset "$preset" --output-on-failure "$@" >"$log" 2>&1 || status=$?
  if ((status == 0)); then
    summary "$log" "$name" "${before}tests $((SECONDS - started)) s"
  else
    echo "== $name: FAILED"
    show_failures "$log"
  fi
  return "$status"
}
