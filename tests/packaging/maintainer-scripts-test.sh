#!/usr/bin/env bash
# The Debian package's postinst and postrm: where udev runs (its control socket
# exists) they have it reload the rules and re-apply them to USB devices, even if
# udevadm fails; where it does not run (a container, a chroot) or udevadm is
# missing they do nothing. Always silent, always exit 0.
#   maintainer-scripts-test.sh PACKAGING_DEBIAN_DIR
set -uo pipefail

scripts=$(cd "$1" && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
# A udevadm that records its calls and fails, as it does when udev is busy.
mkdir "$folder/bin"
cat >"$folder/bin/udevadm" <<EOS
#!/bin/sh
echo "\$*" >>"$folder/calls"
exit 1
EOS
chmod +x "$folder/bin/udevadm"

# "udev runs" is tried in a mount namespace of its own, with a control socket on
# a private /run: the machine's own /run is never touched.
if unshare -m true 2>/dev/null; then
  namespace=(unshare -m)
elif unshare -r -m true 2>/dev/null; then
  namespace=(unshare -r -m)
else
  namespace=()
  echo "no private mount namespace here: only the cases without udev are tried"
fi

reload=$'control --reload-rules\ntrigger --subsystem-match=usb --action=change'
failures=0
check() {
  local udev=$1 path=$2 want=$3
  shift 3
  local output status
  rm -f "$folder/calls"
  if [[ $udev == running ]]; then
    output=$("${namespace[@]}" sh -c '
      mount -t tmpfs tmpfs /run && mkdir /run/udev &&
      perl -MIO::Socket::UNIX -e "IO::Socket::UNIX->new(Local => q(/run/udev/control), Listen => 1) or die" &&
      PATH=$0 exec sh "$@"' "$path" "$scripts/$@" 2>&1)
  else
    output=$(PATH=$path sh "$scripts/$@" 2>&1)
  fi
  status=$?
  local calls
  calls=$(cat "$folder/calls" 2>/dev/null)
  if ((status != 0)) || [[ -n $output || $calls != "$want" ]]; then
    echo "FAIL: $* (udev $udev, PATH=$path) ended $status, said '$output', called udevadm '$calls'"
    failures=$((failures + 1))
  else
    echo "ok:   $* (udev $udev, PATH=$path)"
  fi
}

with_udevadm="$folder/bin:/usr/bin:/bin"
without_udevadm="/usr/bin:/bin"
if [[ ! -S /run/udev/control ]] && ! command -v udevadm >/dev/null; then
  for path in "$with_udevadm" "$without_udevadm"; do
    for args in "postinst configure" "postrm remove" "postrm purge" "postrm upgrade 0.3.0"; do
      # shellcheck disable=SC2086
      check absent "$path" "" $args
    done
  done
fi
if ((${#namespace[@]} > 0)); then
  check running "$with_udevadm" "$reload" postinst configure
  check running "$with_udevadm" "" postinst abort-upgrade 0.3.0
  check running "$with_udevadm" "$reload" postrm remove
  check running "$with_udevadm" "$reload" postrm purge
  check running "$with_udevadm" "" postrm upgrade 0.3.0
  check running "$without_udevadm" "" postinst configure
fi
((failures == 0))
