# Shared by the scripts: one line per step, and a step's own output only
# when it fails. Where steps run side by side (the test command's set-up
# beside its build), PENNANT_STEP_LINES=whole prints each line whole as its
# step ends, so that the lines of two steps never mix.
step() {
  local title=$1
  shift
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/pennant-step.XXXXXX")
  local started=$SECONDS head=""
  if [ "${PENNANT_STEP_LINES:-}" = whole ]; then
    head="$title ... "
  else
    printf '%s ... ' "$title"
  fi
  if "$@" >"$log" 2>&1; then
    printf '%sdone (%d s)\n' "$head" $((SECONDS - started))
    rm -f "$log"
  else
    local status=$?
    printf '%sFAILED (exit %d)\n' "$head" "$status"
    cat "$log" >&2
    rm -f "$log"
    return "$status"
  fi
}
