#!/usr/bin/env bash
# Test photos and ICC profiles that no one here made, taken from Debian packages and
# unpacked outside the repository. Only with --test. The tests look for them in
# $LQ_FIXTURES, else in $HOME/.cache/lumaquill-fixtures.
set -euo pipefail
[ "${LQ_WANT_TEST:-0}" = 1 ] || exit 0

dest=${LQ_FIXTURES:-$HOME/.cache/lumaquill-fixtures}
pkgs=(golang-github-rwcarlsen-goexif-dev opencv-doc colord-data icc-profiles-free)
stamp="$dest/.unpacked"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${pkgs[*]}" ]; then exit 0; fi

mkdir -p "$dest"
work=$(mktemp -d)
chmod 755 "$work"  # apt-get download runs as _apt
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  if ! apt-get download -q "${pkgs[@]}"; then
    apt-get -q -o DPkg::Lock::Timeout=300 update
    apt-get download -q "${pkgs[@]}"
  fi
)
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dest"
done
printf '%s' "${pkgs[*]}" > "$stamp"
echo "photos: test photos in $dest"
