# Helpers for minimal Debian chroots (sourced by scripts/test and scripts/check-packages).
# A chroot is made once with debootstrap and kept under $KIV_CHROOT_DIR between runs.
# The mirror is the one the machine's own apt sources name.

KIV_CHROOT_DIR=${KIV_CHROOT_DIR:-/var/cache/kiv-chroots}

# Prints the Debian mirror of the machine's apt sources (deb822 or one-line format).
kiv_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ {for (i = 2; i <= NF; i++) if ($i !~ /security/) {print $i; exit}}' "$f")
    if [ -n "$uri" ]; then echo "$uri"; return; fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1 == "deb" && $0 ~ /debian/ && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/) {print $i; exit}}' "$f")
    if [ -n "$uri" ]; then echo "$uri"; return; fi
  done
  echo "http://deb.debian.org/debian"
}

# kiv_chroot_create DIR RELEASE PACKAGES...: makes DIR a minimal chroot of RELEASE (when it
# is not one yet) and installs PACKAGES in it.
kiv_chroot_create() {
  local dir=$1 release=$2
  shift 2
  local mirror
  mirror=$(kiv_mirror)
  if [ ! -f "$dir/.kiv-complete" ]; then
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    echo "chroot: debootstrap $release from $mirror into $dir"
    debootstrap --variant=minbase "$release" "$dir" "$mirror" >"$dir.log" 2>&1 ||
      { echo "chroot: debootstrap failed, see $dir.log" >&2; return 1; }
    # Packages only from the release itself; no recommends, no documentation.
    printf 'deb %s %s main\n' "$mirror" "$release" >"$dir/etc/apt/sources.list"
    # The mirror may be a frozen snapshot whose Release files are past their validity.
    printf 'APT::Install-Recommends "false";\nAcquire::Check-Valid-Until "false";\n' >"$dir/etc/apt/apt.conf.d/90kiv"
    printf 'path-exclude=/usr/share/doc/*\npath-include=/usr/share/doc/*/copyright\npath-exclude=/usr/share/man/*\n' \
      >"$dir/etc/dpkg/dpkg.cfg.d/90kiv"
    touch "$dir/.kiv-complete"
  fi
  if [ $# -ne 0 ]; then
    local missing
    missing=$(chroot "$dir" dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
      awk '$NF == "installed" {print $1}' | sort || true)
    if [ "$(printf '%s\n' "$@" | sort)" != "$missing" ]; then
      kiv_chroot_run "$dir" "" apt-get update -qq || return 1
      kiv_chroot_run "$dir" "" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null || return 1
    fi
  fi
}

# kiv_chroot_run DIR SRC COMMAND...: runs COMMAND inside DIR with /proc, /dev and /sys
# mounted and, when SRC is given, the directory SRC bind-mounted at /src; unmounts afterwards.
kiv_chroot_run() {
  local dir=$1 src=$2
  shift 2
  local mounts=()
  _kiv_mount() { mkdir -p "$dir$2"; mount "${@:3}" "$1" "$dir$2" && mounts=("$dir$2" "${mounts[@]}"); }
  _kiv_umount() { local m; for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done; }
  trap _kiv_umount RETURN
  _kiv_mount proc /proc -t proc
  _kiv_mount /dev /dev --bind
  _kiv_mount devpts /dev/pts -t devpts
  _kiv_mount sysfs /sys -t sysfs
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  if [ -n "$src" ]; then _kiv_mount "$src" /src --bind; fi
  local rc=0
  chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@" || rc=$?
  return $rc
}

# kiv_chroot_fresh DIR RELEASE: makes DIR a pristine minimal chroot of RELEASE, unpacked from a
# cached debootstrap archive (made on first use), with apt's package lists up to date.
kiv_chroot_fresh() {
  local dir=$1 release=$2
  local archive=$KIV_CHROOT_DIR/$release-base.tar
  if [ ! -f "$archive" ]; then
    local seed=$KIV_CHROOT_DIR/$release-base
    kiv_chroot_create "$seed" "$release" || return 1
    tar -C "$seed" -cf "$archive.part" . && mv "$archive.part" "$archive"
    rm -rf "$seed"
  fi
  mkdir -p "$dir"
  tar -C "$dir" -xf "$archive"
  kiv_chroot_run "$dir" "" apt-get update -qq
}
