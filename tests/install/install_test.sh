#!/usr/bin/env bash
# The install tests: install_test.sh <case>, run by CTest (label install) with
# the build's facts in the environment (see CMakeLists.txt beside this file).
#   tree              cmake --install into a fresh prefix: what lands where, with which mode
#   consumer          a CMake project outside the tree uses the installed package
#   package           cpack -G DEB into $DEB_DIR (the setup of the next two)
#   package_contents  the .deb's files, modes, fields, and its tool's --version
#   lintian           lintian finds no error; every warning is named in README
#   units             systemd-analyze verify accepts the installed units
#   man_page          the man page renders without warnings, has its sections and names every option
# Exit 77 means skipped (a tool the case needs is missing).
set -euo pipefail

case_name="$1"
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WORK_DIR:?}" "${DEB_DIR:?}" "${VERSION:?}" "${LIBDIR:?}" \
  "${BINDIR:?}" "${SHARED_LIBS:?}" "${DIRECTORY_HOST:?}" "${CXX_COMPILER:?}" "${CMAKE:?}" "${CPACK:?}"
work="$WORK_DIR/$case_name"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The library modules, each installed as libprojects_sync_<module> with its
# headers under include/projects_sync/<module>/.
modules=(core horal sql quarn records http nimbra unit_directory)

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

expected_files() {
  local lib="$1"
  cat <<EOF
755 $BINDIR/projects_sync
644 $lib/cmake/ProjectsSync/ProjectsSyncConfig.cmake
644 $lib/cmake/ProjectsSync/ProjectsSyncConfigVersion.cmake
644 $lib/cmake/ProjectsSync/ProjectsSyncTargets.cmake
644 share/man/man1/projects_sync.1.gz
644 share/doc/projects-sync/project_and_roles.conf.example
644 share/doc/projects-sync/copyright
644 share/doc/projects-sync/changelog.gz
644 lib/systemd/system/projects-sync.service
644 lib/systemd/system/projects-sync.timer
EOF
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

# Whether the tool's source handles command-line options: a tool that takes
# none reads its configuration whatever its arguments are.
takes_options() { grep -qF -- '"--version"' "$SOURCE_DIR"/src/projects_sync/*.cpp; }

case "$case_name" in
tree)
  prefix="$work/prefix"
  install_into "$prefix"
  check_modes "$prefix" "$(expected_files "$LIBDIR")"

  # Only the tool: no test, benchmark or loopback build of it.
  [[ "$(ls "$prefix/$BINDIR")" == projects_sync ]] || fail "bin holds: $(ls "$prefix/$BINDIR" | tr '\n' ' ')"

  want="$(for m in "${modules[@]}"; do library_files "$m"; done | sort)"
  have="$(cd "$prefix/$LIBDIR" && find . -maxdepth 1 \( -type f -o -type l \) -printf '%P\n' | sort)"
  [[ "$have" == "$want" ]] || fail "libraries differ:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"

  # Every header of the library modules, in its folder, and nothing else.
  want="$(cd "$SOURCE_DIR/src" && find "${modules[@]}" -name '*.h' | sort)"
  have="$(cd "$prefix/include/projects_sync" && find . -type f -printf '%P\n' | sort)"
  [[ "$have" == "$want" ]] || fail "headers differ (< source, > installed):"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
  [[ "$(ls "$prefix/include")" == projects_sync ]] || fail "include holds: $(ls "$prefix/include")"

  service="$prefix/lib/systemd/system/projects-sync.service"
  [[ "$(unit_value "$service" ExecStart | cut -d" " -f1)" == "$prefix/$BINDIR/projects_sync" ]] ||
    fail "ExecStart is $(unit_value "$service" ExecStart), not the installed tool"

  # The example names this build's directory section and holds no secret.
  example="$prefix/share/doc/projects-sync/project_and_roles.conf.example"
  grep -qxF "[$DIRECTORY_HOST]" "$example" || fail "example has no section [$DIRECTORY_HOST]"
  for key in password api1_key; do
    [[ "$(sed -n "s/^$key = //p" "$example")" == CHANGE-ME ]] || fail "example's $key is not the placeholder"
  done
  ;;

consumer)
  # Moved after installing: the package must find itself wherever it lies.
  install_into "$work/staged"
  mv "$work/staged" "$work/prefix"
  # Libraries built with sanitizers need their runtime in the consumer too.
  sanitize=()
  [[ -z "${SANITIZE:-}" ]] || sanitize=(-DCMAKE_CXX_FLAGS="-fsanitize=$SANITIZE")
  configure() {
    "$CMAKE" -S "$SOURCE_DIR/tests/install/consumer" -B "$1" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DPROJECTS_SYNC_VERSION="$2" "${sanitize[@]}" >"$1.log" 2>&1
  }
  configure "$work/build" "$VERSION" || { cat "$work/build.log" >&2; fail "configure the consumer"; }
  "$CMAKE" --build "$work/build" -j"${INSTALL_TEST_JOBS:-2}" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "build the consumer"; }

  out="$("$work/build/units_and_statement")" || fail "units_and_statement: $out"
  echo "$out"
  grep -qxF "units: 1, first: FIN 1000" <<<"$out" || fail "unit list not decoded"
  grep -qxF "rows: 0, arguments: 1" <<<"$out" || fail "select not run with its argument"
  grep -qE '^statement: SELECT `unit`\.`id`, .* FROM `unit` +WHERE \(`PersNumber` = \?\)' <<<"$out" ||
    fail "not the select of the unit view"

  out="$("$work/build/directory_client")" || fail "directory_client: $out"
  echo "$out"
  grep -qF "127.0.0.1:1" <<<"$out" || fail "the directory client's error does not name the address"

  # The version file refuses the next major version.
  next="$((${VERSION%%.*} + 1)).0"
  if configure "$work/build-next" "$next"; then fail "find_package(ProjectsSync $next) accepted $VERSION"; fi
  grep -q "ProjectsSyncConfig.cmake, version: $VERSION" "$work/build-next.log" ||
    { cat "$work/build-next.log" >&2; fail "refused $next for another reason"; }
  ;;

package)
  rm -rf "$DEB_DIR"
  (cd "$BUILD_DIR" && "$CPACK" -G DEB -B "$DEB_DIR") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail cpack; }
  ls "$DEB_DIR"/*.deb
  ;;

package_contents)
  debs=("$DEB_DIR"/*.deb)
  ((${#debs[@]} == 1)) && [[ -f "${debs[0]}" ]] || fail "not one .deb in $DEB_DIR"
  deb="${debs[0]}"
  [[ "$(basename "$deb")" == "projects-sync_${VERSION}_$(dpkg --print-architecture).deb" ]] || fail "named $(basename "$deb")"
  [[ "$(dpkg-deb -f "$deb" Package)" == projects-sync ]] || fail "package name"
  [[ "$(dpkg-deb -f "$deb" Version)" == "$VERSION" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  # Computed from the tool's libraries, plus what postinst uses.
  names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
  for dep in adduser libc6 libcurl4 libstdc++6; do
    grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep"
  done

  # Listed as dpkg will install them: owner, mode, path under /usr.
  dpkg-deb -c "$deb" >"$work/contents"
  while read -r mode path; do
    [[ -z "$mode" ]] && continue
    grep -qE "^$mode root/root .* \./usr/$path$" "$work/contents" || fail "no $mode root/root ./usr/$path in the package"
  done <<<"$(expected_files "$LIBDIR" | sed 's/^755 /-rwxr-xr-x /; s/^644 /-rw-r--r-- /')"
  grep -qE '^-rw-r--r-- root/root .* \./usr/include/projects_sync/records/unit\.h$' "$work/contents" || fail "no headers"
  if grep -vE '^(d|-|l)[rwx-]{9} root/root ' "$work/contents"; then fail "entries above are not root's"; fi

  dpkg-deb -x "$deb" "$work/root"
  [[ "$(unit_value "$work/root/usr/lib/systemd/system/projects-sync.service" ExecStart | cut -d" " -f1)" == /usr/bin/projects_sync ]] ||
    fail "the packaged service does not start /usr/bin/projects_sync"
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
  debs=("$DEB_DIR"/*.deb)
  set +e
  lintian --fail-on none --tag-display-limit 0 "${debs[0]}" >"$work/lintian.log" 2>&1
  status=$?
  set -e
  cat "$work/lintian.log"
  ((status == 0)) || fail "lintian exited $status"
  if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
  # A warning left in place is named, with why, in README's Install section.
  for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.log" | sort -u); do
    grep -qF "$tag" "$SOURCE_DIR/README.md" || fail "lintian warning $tag is not named in README"
  done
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
