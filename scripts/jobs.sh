# The number of jobs the build and ctest run at once (sourced by test.sh and
# demo.sh): $KORVO_JOBS when it is set and not empty, else the number of
# processors.

# A value as a message shows it, as korvo-host's messages do: up to 200
# characters whole, a longer one as its first and last 80 characters around
# "[... N characters left out ...]"; control characters written out ("\n",
# "\r", "\t", else "\x1b" and the like), so that the message stays one line.
korvo_shown() {
  local text=$1 code char hex
  if ((${#text} > 200)); then
    text="${text:0:80}[... $((${#text} - 160)) characters left out ...]${text: -80}"
  fi
  text=${text//$'\n'/\\n}
  text=${text//$'\r'/\\r}
  text=${text//$'\t'/\\t}
  for ((code = 1; code < 128; code++)); do
    ((code >= 32 && code < 127)) && continue
    printf -v hex '%02x' "$code"
    printf -v char "\\x$hex"
    text=${text//"$char"/\\x$hex}
  done
  printf '%s' "$text"
}

# Prints the count, or one line on stderr and fails when KORVO_JOBS is not a
# positive whole number that ninja and ctest can take (they read an int).
korvo_jobs() {
  local given=${KORVO_JOBS:-}
  if [[ -z $given ]]; then
    nproc
    return
  fi
  if [[ ! $given =~ ^[1-9][0-9]{0,9}$ ]] || ((10#$given > 2147483647)); then
    echo "KORVO_JOBS must be a positive whole number (at most 2147483647), not \"$(korvo_shown "$given")\"" >&2
    return 1
  fi
  echo "$given"
}
