# Sourced by the scripts a person runs (deps, tests, demo, start-up benchmark): one line on
# the terminal for each phase, with its time, while the phase's own output (the build
# log, apt-get, Wine's set-up) goes to a log file; when a phase fails, the end of that log
# is shown. QV_LOG names the file and is exported, so that a script started from here
# writes to the same log. Without QV_LOG a phase's output goes to the terminal as before.

# qv_log_start <file>: starts an empty log (its folder is made) and names it.
qv_log_start() {
  mkdir -p "$(dirname "$1")"
  : >"$1"
  export QV_LOG="$1"
}

# qv_say <text>: one line on the terminal and in the log.
qv_say() {
  echo "$*"
  if [ -n "${QV_LOG:-}" ]; then echo "$*" >>"$QV_LOG"; fi
}

qv_elapsed() {
  local s=$(($SECONDS - $1))
  if ((s < 60)); then echo "${s} s"; else echo "$((s / 60)) min $((s % 60)) s"; fi
}

# qv_phase <title> <command...>: runs the command (a shell function runs in this shell,
# so what it exports stays) and returns its status. The command runs in a list context,
# where `set -e` does not apply: a function given here returns its failures itself.
qv_phase() {
  local title="$1" start=$SECONDS rc=0
  shift
  if [ -z "${QV_LOG:-}" ]; then
    echo "$title"
    "$@" || rc=$?
    return "$rc"
  fi
  printf '%s ... ' "$title"
  echo "== $title" >>"$QV_LOG"
  "$@" >>"$QV_LOG" 2>&1 || rc=$?
  if ((rc == 0)); then
    echo "done ($(qv_elapsed "$start"))" | tee -a "$QV_LOG"
  else
    local end
    end="$(tail -n 40 "$QV_LOG")"
    echo "failed (exit status $rc, after $(qv_elapsed "$start")); the end of $QV_LOG:" | tee -a "$QV_LOG"
    sed 's/^/  | /' <<<"$end"
  fi
  return "$rc"
}

# qv_link_count <build folder>: how many programs and libraries the build folder makes.
qv_link_count() {
  ninja -C "$1" -t targets all 2>/dev/null | grep -c '_LINKER__' || true
}
