#!/usr/bin/env bash
# The install tests: install_test.sh <case>, run by CTest (label install) with
# the build's facts in the environment (see CMakeLists.txt beside this file).
#   tree              cmake --install into a fresh prefix: what lands where, with which mode
#   consumer          a CMake project and a pkg-config build outside the tree use the
#                     installed package
#   headers           every header the tree case installed compiles alone
#   package           cpack -G DEB into $DEB_DIR (the setup of the next three)
#   package_contents  the two .debs' files, modes, fields, and the tool's --version
#   lintian           lintian -I --pedantic finds no error or warning; every other tag is named in README
#   package_root      both packages install, upgrade, remove and purge in a throw-away root
#   units             systemd-analyze verify accepts the installed units
#   man_page          the man page renders without warnings, has its sections and names every option
# Exit 77 means skipped (a tool the case needs is missing). A sanitizer build
# makes no package: the four package cases skip there, and so do headers and
# consumer.
set -euo pipefail

case_name="$1"
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WORK_DIR:?}" "${DEB_DIR:?}" "${VERSION:?}" "${LIBDIR:?}" \
  "${BINDIR:?}" "${BUILD_TYPE:?}" "${SHARED_LIBS:?}" "${DIRECTORY_HOST:?}" "${CXX_COMPILER:?}" "${CMAKE:?}" "${CPACK:?}"
work="$WORK_DIR/$case_name"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The library modules, each installed as libprojects_sync_<module> with its
# headers under include/projects_sync/<module>/ (but for those under internal/).
modules=(core horal sql quarn records http nimbra unit_directory)
tool_package=projects-sync
dev_package=libprojects-sync-dev

# The headers an installation should hold, relative to include/projects_sync.
public_headers() { (cd "$SOURCE_DIR/src" && find "${modules[@]}" -name '*.h' -not -path '*/internal/*' | sort); }

install_into() {
  "$CMAKE" --install "$BUILD_DIR" --prefix "$1" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install into $1"; }
}

# check_modes <root> <listing>: each "<mode> <path>" line of the listing names
# a file under root that has that mode.
check_modes() {
  local root="$1" mode path actual
  while read -r mode path; do
    [[ -z "$mode" ]] && continue
    [[ -e "$root/$path" ]] || fail "missing: $path"
    actual="$(stat -c %a "$root/$path")"
    [[ "$actual" == "$mode" ]] || fail "$path has mode $actual, not $mode"
  done <<<"$2"
}

# The files of each package (of both when no package is named), with their
# modes, relative to the prefix; headers and libraries are listed apart.
expected_files() {
  local package="${1:-}"
  if [[ "$package" != "$dev_package" ]]; then
    cat <<EOF
755 $BINDIR/projects_sync
644 share/man/man1/projects_sync.1.gz
644 share/projects-sync/project_and_roles.conf.example
644 share/doc/projects-sync/copyright
644 share/doc/projects-sync/changelog.gz
644 lib/systemd/system/projects-sync.service
644 lib/systemd/system/projects-sync.timer
EOF
  fi
  if [[ "$package" != "$tool_package" ]]; then
    cat <<EOF
644 $LIBDIR/cmake/ProjectsSync/ProjectsSyncConfig.cmake
644 $LIBDIR/cmake/ProjectsSync/ProjectsSyncConfigVersion.cmake
644 $LIBDIR/cmake/ProjectsSync/ProjectsSyncTargets.cmake
644 $LIBDIR/cmake/ProjectsSync/ProjectsSyncTargets-${BUILD_TYPE,,}.cmake
644 $LIBDIR/pkgconfig/projects_sync.pc
644 share/doc/$dev_package/copyright
644 share/doc/$dev_package/changelog.gz
EOF
  fi
}

# The library files one module installs.
library_files() {
  local m="$1" major="${VERSION%%.*}"
  if [[ "$SHARED_LIBS" == ON ]]; then
    printf '%s\n' "libprojects_sync_$m.so" "libprojects_sync_$m.so.$major" "libprojects_sync_$m.so.$VERSION"
  else
    printf '%s\n' "libprojects_sync_$m.a"
  fi
}

# The value of one key of a unit file.
unit_value() { sed -n "s/^$2=//p" "$1"; }

# check_service <service file> <tool>: the service runs <tool> for the changed
# units, past a unit that fails, and only once the configuration is written.
check_service() {
  local exec option
  read -r -a exec <<<"$(unit_value "$1" ExecStart)"
  [[ "${exec[0]}" == "$2" ]] || fail "ExecStart runs ${exec[0]}, not $2"
  for option in --changed-only --keep-going; do
    [[ " ${exec[*]:1} " == *" $option "* ]] || fail "ExecStart lacks $option: ${exec[*]}"
  done
  [[ "$(unit_value "$1" ConditionPathExists)" == /etc/projects-sync/project_and_roles.conf ]] ||
    fail "the service has no ConditionPathExists= on the configuration"
}

# Whether the tool's source handles command-line options: a tool that takes
# none reads its configuration whatever its arguments are.
takes_options() { grep -qF -- '"--version"' "$SOURCE_DIR"/src/projects_sync/*.cpp; }

# check_consumer_programs <folder>: the consumer's two programs in <folder>
# decode, build a select and reach the transport.
check_consumer_programs() {
  local out
  out="$("$1/units_and_statement")" || fail "units_and_statement: $out"
  echo "$out"
  grep -qxF "units: 1, first: FIN 1000" <<<"$out" || fail "unit list not decoded"
  grep -qxF "rows: 0, arguments: 1" <<<"$out" || fail "select not run with its argument"
  grep -qE '^statement: SELECT `unit`\.`id`, .* FROM `unit` +WHERE \(`PersNumber` = \?\)' <<<"$out" ||
    fail "not the select of the unit view"

  out="$("$1/directory_client")" || fail "directory_client: $out"
  echo "$out"
  grep -qF "127.0.0.1:1" <<<"$out" || fail "the directory client's error does not name the address"
}

# check_pkg_config_build <pkg-config folder> <out folder>: the consumer's
# programs built with g++ -std=c++23 and pkg-config's flags alone.
check_pkg_config_build() {
  local pc_dir="$1" out="$2" flags program
  command -v pkg-config >/dev/null || fail "no pkg-config"
  flags="$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs projects_sync)" || fail "pkg-config projects_sync"
  echo "pkg-config: $flags"
  mkdir -p "$out"
  for program in units_and_statement directory_client; do
    # shellcheck disable=SC2086 # the flags are words
    "$CXX_COMPILER" -std=c++23 "$SOURCE_DIR/tests/install/consumer/$program.cpp" -o "$out/$program" $flags \
      >"$out/$program.log" 2>&1 || { cat "$out/$program.log" >&2; fail "build $program with pkg-config's flags"; }
  done
  check_consumer_programs "$out"
}

# The third-party headers that cost most of a header's compile (the JSON
# library's about 2.5 s, fmt's half a second), each set precompiled once. A
# header that reaches them anyway, directly or through ours, reads them first
# and precompiled: that changes only their order, never whether it compiles
# for want of an include of its own (the headers it includes are each checked
# alone too).
precompiled=(nlohmann/json.hpp fmt/core.h)

# precompiled_set <include folder> <header>: the name of the set of
# $precompiled that <header> reaches ("-" for none).
precompiled_set() {
  local deps name set=""
  deps="$(echo "#include <projects_sync/$2>" | "$CXX_COMPILER" -std=c++23 -M -I"$1" -x c++ -)" ||
    fail "$2: an include is not found"
  for name in "${precompiled[@]}"; do
    [[ "$deps " != *"/$name"[[:space:]]* ]] || set+="${set:++}${name//[\/.]/_}"
  done
  echo "${set:--}"
}

# check_headers_alone <include folder>: every installed header includes ours
# as "projects_sync/..." and only installed ones, and compiles on its own
# with only <include folder> on the path.
check_headers_alone() {
  local include="$1" header included set name
  while read -r header; do
    while read -r included; do
      [[ "$included" == projects_sync/* ]] || fail "$header includes \"$included\", not by its projects_sync/ path"
      [[ -f "$include/$included" ]] || fail "$header includes $included, which is not installed"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$include/projects_sync/$header")
    set="$(precompiled_set "$include" "$header")" || exit 1
    echo "$header $set"
  done <<<"$(public_headers)" >"$work/sets"
  mkdir -p "$work/pch"
  for set in $(cut -d' ' -f2 "$work/sets" | sort -u | grep -vx -- -); do
    for name in "${precompiled[@]}"; do
      [[ "+$set+" != *"+${name//[\/.]/_}+"* ]] || echo "#include <$name>"
    done >"$work/pch/$set.h"
    "$CXX_COMPILER" -std=c++23 -x c++-header "$work/pch/$set.h" -o "$work/pch/$set.h.gch" ||
      fail "precompile $set"
  done
  xargs -P "${INSTALL_TEST_JOBS:-2}" -n 2 sh -c 'first=""; [ "$5" = - ] || first="-include $1/$5.h"
    echo "#include <projects_sync/$4>" | "$2" -std=c++23 -fsyntax-only -Winvalid-pch $first -I"$3" -x c++ - ||
      { echo "FAIL: $4 does not compile alone" >&2; exit 255; }' sh "$work/pch" "$CXX_COMPILER" "$include" <"$work/sets" ||
    fail "installed headers do not compile alone"
}

case "$case_name" in
tree)
  prefix="$work/prefix"
  install_into "$prefix"
  check_modes "$prefix" "$(expected_files)"
  [[ "$(readlink -f "$prefix/share/doc/projects-sync/project_and_roles.conf.example")" == \
     "$(readlink -f "$prefix/share/projects-sync/project_and_roles.conf.example")" ]] ||
    fail "the documents' example is not a link to share/projects-sync's"

  # Only the tool: no test, benchmark or loopback build of it.
  [[ "$(ls "$prefix/$BINDIR")" == projects_sync ]] || fail "bin holds: $(ls "$prefix/$BINDIR" | tr '\n' ' ')"

  want="$(for m in "${modules[@]}"; do library_files "$m"; done | sort)"
  have="$(cd "$prefix/$LIBDIR" && find . -maxdepth 1 \( -type f -o -type l \) -printf '%P\n' | sort)"
  [[ "$have" == "$want" ]] || fail "libraries differ:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"

  # Every public header of the library modules, in its folder, and nothing else.
  want="$(public_headers)"
  have="$(cd "$prefix/include/projects_sync" && find . -type f -printf '%P\n' | sort)"
  [[ "$have" == "$want" ]] || fail "headers differ (< source, > installed):"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
  [[ "$(ls "$prefix/include")" == projects_sync ]] || fail "include holds: $(ls "$prefix/include")"
  # Each installed header says what its source says, but for the spelling
  # of our headers' includes.
  while read -r header; do
    diff <(sed -E 's,^(#include ")projects_sync/,\1,' "$prefix/include/projects_sync/$header") "$SOURCE_DIR/src/$header" >/dev/null ||
      fail "installed $header differs from its source by more than its includes"
  done <<<"$want"

  check_service "$prefix/lib/systemd/system/projects-sync.service" "$prefix/$BINDIR/projects_sync"

  # The example names this build's directory section and holds no secret.
  example="$prefix/share/projects-sync/project_and_roles.conf.example"
  grep -qxF "[$DIRECTORY_HOST]" "$example" || fail "example has no section [$DIRECTORY_HOST]"
  for key in password application_credential_secret api1_key; do
    ! grep -q "^$key *=" "$example" || fail "example holds $key itself"
  done
  [[ "$(sed -n "s/^application_credential_id = //p" "$example")" == CHANGE-ME* ]] ||
    fail "example's application_credential_id is not a placeholder"
  ;;

consumer)
  # What a consumer finds and links does not depend on the sanitizers (and
  # a sanitizer build's libraries ship nowhere): their builds leave this to
  # the plain one.
  [[ -z "${SANITIZE:-}" ]] || { echo "SKIP: the plain build's libraries are the ones consumers use" >&2; exit 77; }
  # Moved after installing: the package must find itself wherever it lies.
  install_into "$work/staged"
  mv "$work/staged" "$work/prefix"
  configure() {
    "$CMAKE" -S "$SOURCE_DIR/tests/install/consumer" -B "$1" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DPROJECTS_SYNC_VERSION="$2" >"$1.log" 2>&1
  }
  configure "$work/build" "$VERSION" || { cat "$work/build.log" >&2; fail "configure the consumer"; }
  "$CMAKE" --build "$work/build" -j"${INSTALL_TEST_JOBS:-2}" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "build the consumer"; }

  check_consumer_programs "$work/build"

  # Built by hand the way a Makefile would, with the flags of projects_sync.pc.
  check_pkg_config_build "$work/prefix/$LIBDIR/pkgconfig" "$work/pkg-config"

  # The version file refuses the next major version.
  next="$((${VERSION%%.*} + 1)).0"
  if configure "$work/build-next" "$next"; then fail "find_package(ProjectsSync $next) accepted $VERSION"; fi
  grep -q "ProjectsSyncConfig.cmake, version: $VERSION" "$work/build-next.log" ||
    { cat "$work/build-next.log" >&2; fail "refused $next for another reason"; }
  ;;

headers)
  # Each header of the tree case's installation alone, with nothing but its
  # include/ on the path: a header that needs one that is not installed fails
  # here. What a header includes does not depend on the sanitizers, so their
  # builds leave this to the plain one.
  [[ -z "${SANITIZE:-}" ]] || { echo "SKIP: the plain build compiles the headers alone" >&2; exit 77; }
  check_headers_alone "$WORK_DIR/tree/prefix/include"
  ;;

package)
  # What ships is the plain build's package, made and checked there; making
  # one of a sanitizer build runs none of our code, and it took a minute.
  [[ -z "${SANITIZE:-}" ]] || { echo "SKIP: a sanitizer build is no package to ship" >&2; exit 77; }
  rm -rf "$DEB_DIR"
  (cd "$BUILD_DIR" && "$CPACK" -G DEB -B "$DEB_DIR") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail cpack; }
  ls "$DEB_DIR"/*.deb
  ;;

package_contents)
  [[ -z "${SANITIZE:-}" ]] || { echo "SKIP: a sanitizer build is no package to ship" >&2; exit 77; }
  arch="$(dpkg --print-architecture)"
  tool_deb="$DEB_DIR/${tool_package}_${VERSION}_$arch.deb"
  dev_deb="$DEB_DIR/${dev_package}_${VERSION}_$arch.deb"
  have="$(cd "$DEB_DIR" && ls -- *.deb)"
  [[ "$have" == "$(printf '%s\n' "$(basename "$dev_deb")" "$(basename "$tool_deb")")" ]] || fail "the .debs are: $have"

  # package_files <package>: "<mode> <path under /usr>" of each file and link
  # <package> should hold.
  package_files() {
    local m lib
    expected_files "$1" | sed 's/^755 /-rwxr-xr-x /; s/^644 /-rw-r--r-- /'
    for m in "${modules[@]}"; do
      for lib in $(library_files "$m"); do
        # Shared objects run the tool; archives and the .so link are for builds.
        if [[ "$lib" == *.a || "$lib" == *.so ]]; then
          [[ "$1" == "$dev_package" ]] || continue
        else
          [[ "$1" == "$tool_package" ]] || continue
        fi
        [[ "$lib" == *.a || "$lib" == *.so.$VERSION ]] && echo "-rw-r--r-- $LIBDIR/$lib" || echo "lrwxrwxrwx $LIBDIR/$lib"
      done
    done
    if [[ "$1" == "$tool_package" ]]; then
      echo "lrwxrwxrwx share/doc/projects-sync/project_and_roles.conf.example"
    else
      public_headers | sed 's,^,-rw-r--r-- include/projects_sync/,'
    fi
  }
  for package in "$tool_package" "$dev_package"; do
    deb="$DEB_DIR/${package}_${VERSION}_$arch.deb"
    [[ "$(dpkg-deb -f "$deb" Package)" == "$package" ]] || fail "$deb is named $(dpkg-deb -f "$deb" Package)"
    [[ "$(dpkg-deb -f "$deb" Version)" == "$VERSION" ]] || fail "$package has version $(dpkg-deb -f "$deb" Version)"
    dpkg-deb -c "$deb" >"$work/$package.contents"
    if grep -vE '^(d|-|l)[rwx-]{9} root/root ' "$work/$package.contents"; then fail "entries above of $package are not root's"; fi
    # Exactly these files, with these modes: none missing, none in the other package.
    want="$(package_files "$package" | sort -k2)"
    have="$(awk '$1 !~ /^d/ { sub("^\\./usr/", "", $6); print $1, $6 }' "$work/$package.contents" | sort -k2)"
    [[ "$have" == "$want" ]] || fail "$package's files differ (< wanted, > packaged):"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
  done
  [[ "$(dpkg-deb -f "$tool_deb" Section)" == admin && "$(dpkg-deb -f "$dev_deb" Section)" == libdevel ]] ||
    fail "sections are $(dpkg-deb -f "$tool_deb" Section) and $(dpkg-deb -f "$dev_deb" Section)"

  # depends_names <deb>: the package names of its Depends, alternatives included.
  depends_names() { dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//'; }
  # The tool's computed from its libraries, plus what postinst uses; the
  # libraries' those of what their headers and archives need.
  for dep in adduser libc6 libcurl4 libstdc++6; do
    depends_names "$tool_deb" | grep -qxF "$dep" || fail "$tool_package's Depends lacks $dep"
  done
  for dep in libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libmariadb-dev libutf8proc-dev libsimdjson-dev; do
    depends_names "$dev_deb" | grep -qxF "$dep" || fail "$dev_package's Depends lacks $dep"
  done
  dpkg-deb --ctrl-tarfile "$tool_deb" | tar -t | sort >"$work/control-files"
  for script in postinst prerm postrm; do
    grep -qxF "./$script" "$work/control-files" || fail "$tool_package has no $script"
  done
  deb="$tool_deb"

  dpkg-deb -x "$deb" "$work/root"
  check_service "$work/root/usr/lib/systemd/system/projects-sync.service" /usr/bin/projects_sync
  # Run where no configuration is, so that a tool ignoring its arguments
  # fails instead of syncing.
  mkdir "$work/empty"
  status=0
  out="$(cd "$work/empty" && timeout 20 "$work/root/usr/bin/projects_sync" --version </dev/null 2>&1)" || status=$?
  echo "$out"
  if takes_options; then
    ((status == 0)) || fail "projects_sync --version exited $status"
    grep -qF "$VERSION" <<<"$out" || fail "--version does not print $VERSION"
  else
    # The unpacked tool loads and gets as far as looking for its configuration.
    ((status == 2)) && [[ "$out" == "projects_sync: open project_and_roles.conf: No such file or directory" ]] ||
      fail "the unpacked tool exited $status"
    echo "NOTE: this tool takes no options; checked that the unpacked tool starts"
  fi
  ;;

lintian)
  command -v lintian >/dev/null || exit 77
  # What ships is the plain build: a sanitizer build has no hardening flags.
  [[ -z "${SANITIZE:-}" ]] || { echo "SKIP: a sanitizer build is no package to ship" >&2; exit 77; }
  set +e
  lintian -I --pedantic --fail-on none --tag-display-limit 0 "$DEB_DIR"/*.deb >"$work/lintian.log" 2>&1
  status=$?
  set -e
  cat "$work/lintian.log"
  ((status == 0)) || fail "lintian exited $status"
  if grep -E '^(E|W): ' "$work/lintian.log"; then fail "lintian reports the errors or warnings above"; fi
  # Any other tag left in place is named, with why, in README's Install section.
  for tag in $(sed -n 's/^[A-Z]: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.log" | sort -u); do
    grep -qF "\`$tag\`" "$SOURCE_DIR/README.md" || fail "lintian tag $tag is not named in README"
  done
  ;;

package_root)
  # Programs built in the root link the installed libraries without the
  # sanitizers' runtime.
  [[ -z "${SANITIZE:-}" ]] || { echo "SKIP: a sanitizer build is no package to install" >&2; exit 77; }
  # The root sees the host's /usr, /etc and /var through overlays whose
  # changes land in a tmpfs, inside a mount namespace of its own: dpkg checks
  # the packages' dependencies against the host's, the maintainer scripts run
  # chrooted in it, and the host is left as it was. Root, or a user namespace
  # that may mount overlays, is needed; without them the case is skipped.
  command -v unshare >/dev/null && command -v chroot >/dev/null || exit 77
  namespace=(unshare --mount --fork)
  [[ "$(id -u)" == 0 ]] || namespace=(unshare --user --map-root-user --mount --fork)
  "${namespace[@]}" true 2>/dev/null || { echo "SKIP: no mount namespace" >&2; exit 77; }
  status=0
  "${namespace[@]}" bash "${BASH_SOURCE[0]}" package_root_inside || status=$?
  exit "$status"
  ;;

package_root_inside)
  # Run by package_root in its namespace.
  arch="$(dpkg --print-architecture)"
  mkdir "$work/t"
  mount -t tmpfs tmpfs "$work/t"
  root="$work/t/root"
  mkdir -p "$root"/{dev,proc,run,tmp}
  for dir in usr etc var; do
    mkdir -p "$work/t/upper/$dir" "$work/t/overlay-work/$dir" "$root/$dir"
    mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/t/upper/$dir,workdir=$work/t/overlay-work/$dir" "$root/$dir" ||
      { echo "SKIP: cannot mount an overlay of /$dir" >&2; exit 77; }
  done
  for link in bin sbin lib lib32 lib64; do
    [[ -L "/$link" ]] && ln -s "$(readlink "/$link")" "$root/$link"
  done
  mount --rbind /dev "$root/dev"
  mount --rbind /proc "$root/proc"
  in_root() { chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
  in_root touch /usr/bin/.writable 2>/dev/null || { echo "SKIP: the root's /usr is not writable" >&2; exit 77; }
  rm "$root/usr/bin/.writable"
  cp "$DEB_DIR/${tool_package}_${VERSION}_$arch.deb" "$DEB_DIR/${dev_package}_${VERSION}_$arch.deb" "$root/tmp/"
  debs=("/tmp/${tool_package}_${VERSION}_$arch.deb" "/tmp/${dev_package}_${VERSION}_$arch.deb")

  # systemd seems to run: a systemctl ahead on the PATH notes what it is asked
  # to do to units and answers is-enabled from the links; what works on
  # files (preset with --root) goes to the real one.
  mkdir -p "$root/run/systemd/system"
  # A container's policy-rc.d that forbids starting services is not the root's.
  rm -f "$root/usr/sbin/policy-rc.d"
  cat >"$root/usr/local/sbin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>/var/log/systemctl.calls
case " $* " in
  *" is-enabled "*) for unit; do :; done
    if [ -e "/etc/systemd/system/timers.target.wants/$unit" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  *" is-active "*) exit 3 ;;
  *" start "*|*" stop "*|*" restart "*|*" daemon-reload "*|*" list-units "*) ;;
  *) exec /usr/bin/systemctl "$@" ;;
esac
EOF
  chmod 755 "$root/usr/local/sbin/systemctl"
  calls="$root/var/log/systemctl.calls"
  link="$root/etc/systemd/system/timers.target.wants/projects-sync.timer"
  dpkg_in_root() { in_root dpkg "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }; }
  installed() { [[ "$(in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]; }

  # Install.
  dpkg_in_root -i "${debs[@]}"
  installed "$tool_package" && installed "$dev_package" || fail "not both installed"
  in_root getent passwd projects-sync >/dev/null || fail "no user projects-sync"
  [[ "$(in_root stat -c '%a %U %G' /etc/projects-sync)" == "750 root projects-sync" ]] || fail "/etc/projects-sync: $(in_root stat -c '%a %U %G' /etc/projects-sync)"
  [[ -L "$link" && -e "$root$(readlink "$link")" ]] || fail "the timer is not enabled on installation"
  grep -qE '(^| )start projects-sync\.timer$' "$calls" || fail "the timer was not started: $(cat "$calls")"
  if grep -E '(start|restart) .*projects-sync\.service' "$calls"; then fail "a sync was started on installation"; fi

  # A build against the installed -dev package: pkg-config and find_package,
  # from their default paths.
  cp -r "$SOURCE_DIR/tests/install/consumer" "$root/tmp/consumer"
  flags="$(in_root pkg-config --cflags --libs projects_sync)" || fail "pkg-config finds no projects_sync"
  for program in units_and_statement directory_client; do
    # shellcheck disable=SC2086 # the flags are words
    in_root g++ -std=c++23 "/tmp/consumer/$program.cpp" -o "/tmp/$program" $flags >"$work/$program.log" 2>&1 ||
      { cat "$work/$program.log" >&2; fail "build $program in the root"; }
  done
  check_consumer_programs "$root/tmp"

  # Upgrade: the same version over itself restarts the timer and keeps it enabled.
  : >"$calls"
  dpkg_in_root -i "${debs[@]}"
  installed "$tool_package" && installed "$dev_package" || fail "not both installed after the upgrade"
  [[ -L "$link" ]] || fail "the upgrade lost the timer's link"
  grep -qE '(^| )restart projects-sync\.timer$' "$calls" || fail "the upgrade did not restart the timer: $(cat "$calls")"

  # Remove, with the administrator's configuration in place: units stop, the
  # files go, the configuration stays.
  echo "; the administrator's" >"$root/etc/projects-sync/project_and_roles.conf"
  : >"$calls"
  dpkg_in_root -r "$tool_package" "$dev_package"
  grep -qE '(^| )stop projects-sync\.timer projects-sync\.service$' "$calls" || fail "remove did not stop the units: $(cat "$calls")"
  [[ ! -e "$root/usr/bin/projects_sync" && ! -e "$root/usr/include/projects_sync" ]] || fail "remove left the files"
  [[ -f "$root/etc/projects-sync/project_and_roles.conf" ]] || fail "remove took the configuration"

  # Purge: no link or state of the timer is left; the configuration stays.
  dpkg_in_root -P "$tool_package" "$dev_package"
  installed "$tool_package" || installed "$dev_package" && fail "still installed after purge"
  left="$(find "$root/etc/systemd" "$root/var/lib/systemd" -name '*projects-sync*' 2>/dev/null)"
  [[ -z "$left" ]] || fail "purge left: $left"
  dangling="$(find "$root/etc" -xtype l -lname '*projects-sync*' 2>/dev/null)"
  [[ -z "$dangling" ]] || fail "purge left dangling links: $dangling"
  left="$(find "$root/usr" -name '*projects_sync*' -o -name '*projects-sync*' 2>/dev/null)"
  [[ -z "$left" ]] || fail "purge left files: $left"
  [[ -f "$root/etc/projects-sync/project_and_roles.conf" ]] || fail "purge took the administrator's configuration"
  ;;

units)
  command -v systemd-analyze >/dev/null || exit 77
  prefix="$work/prefix"
  install_into "$prefix"
  units=("$prefix/lib/systemd/system/projects-sync.service" "$prefix/lib/systemd/system/projects-sync.timer")
  # verify reports bad lines without failing: every line naming our units counts.
  verify() {
    set +e
    systemd-analyze verify --man=no "$@" >"$work/verify.log" 2>&1
    local status=$?
    set -e
    ! grep 'projects-sync' "$work/verify.log" && ((status == 0))
  }
  verify "${units[@]}" || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
  # The same check sees a broken unit (so that a silent verify is no pass).
  mkdir "$work/broken"
  sed 's/^Type=oneshot$/Type=one-shot/' "${units[0]}" >"$work/broken/projects-sync.service"
  if verify "$work/broken/projects-sync.service"; then fail "verify passed a unit with Type=one-shot"; fi
  ;;

man_page)
  command -v man >/dev/null || exit 77
  page="$BUILD_DIR/packaging/projects_sync.1"
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [[ -z "$warnings" ]] || fail "man warns: $warnings"
  text="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)"
  # The options the page was written for, and every option --help lists.
  options="--config --dry-run --changed-only --report-stale --disable-stale --max-disable --jobs --help --version"
  if takes_options; then
    mkdir "$work/empty"
    help="$(cd "$work/empty" && timeout 20 "$BUILD_DIR/bin/projects_sync" --help </dev/null 2>&1)" ||
      fail "projects_sync --help exited $?: $help"
    listed="$(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u)"
    [[ -n "$listed" ]] || fail "--help lists no option: $help"
    options+=" $listed"
  fi
  # Each option heads an entry of OPTIONS.
  entries="$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text" | sed -n 's/^ \{1,\}\(--[a-z][a-z-]*\).*/\1/p')"
  for option in $options; do
    grep -qxF -- "$option" <<<"$entries" || fail "the man page's OPTIONS do not list $option"
  done
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "CONFIGURATION FILE" OUTPUT "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -qxF "$heading" <<<"$text" || fail "the man page has no section $heading"
  done
  for text_wanted in CURL_CA_BUNDLE "(default 10)" "(default 1)" "projects_sync $VERSION" "HOST/api/1/units.json"; do
    grep -qF -- "$text_wanted" <<<"$text" || fail "the man page does not say $text_wanted"
  done
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
