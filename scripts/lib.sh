# Shared by the scripts: one line per step, and a step's own output only
# when it fails.
step() {
  local title=$1
  shift
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/pennant-step.XXXXXX")
  local started=$SECONDS
  printf '%s ... ' "$title"
  if "$@" >"$log" 2>&1; then
    printf 'done (%d s)\n' $((SECONDS - started))
    rm -f "$log"
  else
    local status=$?
    printf 'FAILED (exit %d)\n' "$status"
    cat "$log" >&2
    rm -f "$log"
    return "$status"
  fi
}
