# Sourced after a fresh test prefix exists (BUILD and WINEPREFIX set). A small drive for
# the tests that need a drive to run full: a 16 MiB tmpfs at $BUILD/small-drive, seen in
# the prefix as Q: and named to the tests by QV_SMALL_DRIVE. Unmounted when the run
# ends. Mounting needs root (CI runs as root); without it QV_SMALL_DRIVE stays unset and
# the tests that need the drive fail, saying so.
QV_SMALL_DRIVE_DIR="$BUILD/small-drive"
qv_unmount_small_drive() {
  # wineserver -k does not wait for every Wine process to go: detach lazily if still busy.
  umount "$QV_SMALL_DRIVE_DIR" 2>/dev/null || umount -l "$QV_SMALL_DRIVE_DIR" 2>/dev/null || true
}
qv_setup_small_drive() {
  mkdir -p "$QV_SMALL_DRIVE_DIR"
  # One left mounted by a run that was killed is replaced, so every run starts empty.
  if mountpoint -q "$QV_SMALL_DRIVE_DIR"; then qv_unmount_small_drive; fi
  if ! mount -t tmpfs -o size=16m,mode=0777 quorvi-small-drive "$QV_SMALL_DRIVE_DIR" 2>/dev/null; then
    echo "small-drive.sh: cannot mount a tmpfs (not root?); the small-drive tests will fail" >&2
    return 0
  fi
  QV_EXIT_HOOKS+=(qv_unmount_small_drive)
  ln -sfn "$QV_SMALL_DRIVE_DIR" "$WINEPREFIX/dosdevices/q:"
  export QV_SMALL_DRIVE='Q:'
}
qv_setup_small_drive
