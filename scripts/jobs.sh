# The number of jobs the build and ctest run at once (sourced by test.sh and
# demo.sh): $KORVO_JOBS when it is set and not empty, else the number of
# processors.

# Prints the count, or one line on stderr and fails when KORVO_JOBS is not a
# positive whole number that ninja and ctest can take (they read an int).
korvo_jobs() {
  local given=${KORVO_JOBS:-}
  if [[ -z $given ]]; then
    nproc
    return
  fi
  if [[ ! $given =~ ^[1-9][0-9]{0,9}$ ]] || ((10#$given > 2147483647)); then
    echo "KORVO_JOBS must be a positive whole number (at most 2147483647), not \"$given\"" >&2
    return 1
  fi
  echo "$given"
}
