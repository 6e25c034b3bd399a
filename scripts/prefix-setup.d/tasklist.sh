# Sourced after a fresh test prefix exists (BUILD and WINEPREFIX set). Puts our stand-in
# tasklist.exe into the prefix's system32 in place of Wine's placeholder; the override
# tasklist.exe=n in WINEDLLOVERRIDES makes Wine run it instead of its built-in stub,
# which prints nothing.
qv_install_tasklist() {
  local src="$BUILD/bin/support/tasklist.exe"
  if [ ! -f "$src" ]; then
    echo "tasklist.sh: $src is not built; running tests will see no processes" >&2
    return 0
  fi
  cp "$src" "$WINEPREFIX/drive_c/windows/system32/tasklist.exe"
}
qv_install_tasklist
