# What scripts/test.sh makes of a ctest log (sourced by it, and by the test
# of tests/scripts). ctest runs with --output-on-failure.

# Prints the log without its "Start" and passing lines: the output of every
# test that did not pass, then ctest's summary. A log without a summary
# (ctest itself failed) is printed whole.
summarize_ctest() {
  if ! grep -qE "^[0-9]+% tests passed" "$1"; then
    cat "$1"
    return
  fi
  awk '
    /^[0-9]+% tests passed/ { summary = 1 }
    summary { print; next }
    /^ *Start +[0-9]+: / { shown = 0; next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { shown = ($0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /\*\*\*Skipped/) }
    shown { print }
  ' "$1" | sed '/^$/d'
}

# Adds the counts of a ctest log to the totals passed, skipped and failed
# (a log without a summary counts as one failure). ctest counts a skipped
# test as passed; here it is skipped.
count_ctest() {
  local line total bad skip
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$1" | tail -1)
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  skip=$(awk '/^The following tests did not run:/ { list = 1; next }
              list && /^[^ \t]/ { list = 0 }
              list && /\(Skipped\)$/ { n++ }
              END { print n + 0 }' "$1")
  passed=$((passed + total - bad - skip))
  skipped=$((skipped + skip))
  failed=$((failed + bad))
}
