#!/usr/bin/env bash
# `cmake --install` into a private prefix, then the installed program as a
# user would run it: the sample linked in batch mode, the error log in the
# state folder (never beside an installed program), the output read through
# the installed extension. Nothing outside temporary folders is touched.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION GUI(ON|OFF)
set -euo pipefail
build=$1 source=$2 version=$3 gui=$4
tmp=$(mktemp -d /tmp/ovd-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
files=(bin/ovdlink lib/ovdlink/libovdlink.so share/man/man1/ovdlink.1.gz
       share/doc/ovdlink/README.md share/doc/ovdlink/examples/sample.ovd share/doc/ovdlink/examples/sample.sql
       share/doc/ovdlink/examples/systemd/ovdlink-sales.service share/doc/ovdlink/examples/systemd/ovdlink-sales.timer
       share/bash-completion/completions/ovdlink share/doc/ovdlink/copyright share/doc/ovdlink/changelog.gz)
[[ $gui == ON ]] && files+=(bin/ovdlink-gui share/man/man1/ovdlink-gui.1.gz
  share/doc/ovdlink-gui/copyright share/doc/ovdlink-gui/changelog.gz
  share/applications/ovdlink.desktop share/icons/hicolor/scalable/apps/ovdlink.svg share/mime/packages/ovdlink.xml)
for f in "${files[@]}"; do [[ -f $prefix/$f ]] || fail "$f not installed"; done
# A file manager opens *.ovd with the program: the entry names the type the
# type file gives the pattern, and starts the window program it comes with.
if [[ $gui == ON ]]; then
  grep -qx 'Exec=ovdlink-gui %f' "$prefix/share/applications/ovdlink.desktop" ||
    fail "the desktop entry does not start ovdlink-gui"
  grep -qx 'MimeType=application/x-ovdlink-definition;' "$prefix/share/applications/ovdlink.desktop" ||
    fail "the desktop entry declares no definition file type"
  grep -q 'type="application/x-ovdlink-definition"' "$prefix/share/mime/packages/ovdlink.xml" &&
    grep -q 'glob pattern="\*.ovd"' "$prefix/share/mime/packages/ovdlink.xml" ||
    fail "the type file does not give *.ovd its type"
fi

# The manual pages name the version --version prints, and groff finds nothing
# wrong in them; the changelog's newest entry is this version.
[[ $("$prefix/bin/ovdlink" --version) == "ovdlink $version" ]] || fail "--version is not $version"
pages=(ovdlink)
[[ $gui == ON ]] && pages+=(ovdlink-gui)
for page in "${pages[@]}"; do
  zcat "$prefix/share/man/man1/$page.1.gz" | head -n 1 | grep -qF "\"ovdlink $version\"" ||
    fail "the manual page $page does not name version $version"
  warnings=$(man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || fail "the manual page $page has faults: $warnings"
done
zcat "$prefix/share/doc/ovdlink/changelog.gz" | head -n 1 | grep -qF "ovdlink ($version)" ||
  fail "the changelog does not begin with version $version"

# The command-line program holds no window toolkit, and hands a window start
# to the window program installed beside it, or says that there is none.
! readelf -d "$prefix/bin/ovdlink" | grep -qE '\[lib(Qt|X|xcb|GL)' || fail "bin/ovdlink links Qt or X"
status=0
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$tmp" "$prefix/bin/ovdlink" 2>&1) || status=$?
if [[ $gui == ON ]]; then
  [[ $status -eq 2 && $said == *"no display to show the window on"* ]] ||
    fail "ovdlink did not hand the window start to ovdlink-gui (status $status): $said"
  mv "$prefix/bin/ovdlink-gui" "$tmp/ovdlink-gui"
fi
status=0
said=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" "$prefix/bin/ovdlink" 2>&1) || status=$?
[[ $status -eq 2 && $said == *"window is not installed (package ovdlink-gui)"* ]] ||
  fail "a window start without ovdlink-gui gave status $status: $said"

home=$tmp/home
mkdir -p "$home"
# The sample's data source is made as the installed examples/README tells a
# user without this repository: its database from sample.sql and OvdSample in
# the user's own ~/.odbc.ini. The driver comes from a private odbcinst.ini,
# whose own data source list is left empty.
examples=$prefix/share/doc/ovdlink/examples
grep -q 'License: Expat' "$prefix/share/doc/ovdlink/copyright" || fail "the copyright file names no licence"
eval "$("$source/scripts/odbc-config" "$tmp/odbc" OvdUnused "$tmp/unused.db")"
: >"$tmp/odbc/odbc.ini"
steps=$(grep -E '^ +(sqlite3 ~/ovdlink-sample\.db|printf .\[OvdSample\])' "$examples/README" |
  sed "s|/usr/share/doc/ovdlink/examples|$examples|")
[[ $(wc -l <<<"$steps") -eq 2 ]] || fail "examples/README lost its steps: $steps"
env -u ODBCINI HOME="$home" bash -euc "$steps"
# unixODBC finds a user's own file through the password database, not HOME:
# the test's user is named outright.
export ODBCINI=$home/.odbc.ini
run() { env -u OVD_ERROR_LOG -u XDG_STATE_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$@"; }

status=0
run "$prefix/bin/ovdlink" "$prefix/share/doc/ovdlink/examples/sample.ovd" /link "/output=$tmp/sample.mdb" ||
  status=$?
[[ $status -eq 0 ]] || fail "the batch run ended with status $status"
# The output tells a reader without the module which extension to load: the
# one installed with the program.
named=$(sqlite3 "$tmp/sample.mdb" "SELECT value FROM ovd_properties WHERE name = 'extension'")
[[ $named == "linked tables need the SQLite extension: .load $prefix/lib/ovdlink/libovdlink" ]] ||
  fail "the output names another extension: $named"
log=$home/.local/state/ovdlink/OVD_Error.txt
[[ -f $log ]] || fail "no error log at $log"
modes=$(stat -c '%a' "$(dirname "$log")" "$log" | tr '\n' ' ')
[[ $modes == "700 600 " ]] || fail "error log folder and file modes are $modes, not 700 600"
[[ ! -e $prefix/bin/OVD_Error.txt ]] || fail "an error log appeared beside the installed program"
help=$(run "$prefix/bin/ovdlink" --help)
grep -qxF "This run's log: $log" <<<"$help" || fail "--help does not name $log"

# The manual page's examples fit a terminal of 80 columns, and it carries its date.
wide=$(MANWIDTH=80 man -l "$prefix/share/man/man1/ovdlink.1.gz" 2>/dev/null | awk 'length > 80')
[[ -z $wide ]] || fail "manual page lines wider than 80 columns: $wide"
zcat "$prefix/share/man/man1/ovdlink.1.gz" | head -n 1 | grep -qE '^\.TH OVDLINK 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}"' ||
  fail "the manual page has no date"

# Bash completes the options, a data source name after --tables, and after a
# definition only what a batch run takes ("/l" is /link, not /lib).
completion=$(PATH="$prefix/bin:$PATH" bash -c '
  source "$1"
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _ovdlink; echo "${COMPREPLY[*]}"; }
  complete_words ovdlink --che
  complete_words ovdlink --tables OvdSa
  complete_words ovdlink sales.ovd --
  complete_words ovdlink sales.ovd /l
  complete_words ovdlink sales.ovd /link /o
  complete_words ovdlink --write-definition new.ovd --all
' bash "$prefix/share/bash-completion/completions/ovdlink")
expected=$'--check\nOvdSample\n--link --output --quiet --verbose\n/link\n/output=\n--all-tables'
[[ $completion == "$expected" ]] || fail "bash completion gives: $completion"

# A sanitizer build names its runtimes, which sqlite3 needs before it loads
# the instrumented extension.
host=(sqlite3)
[[ -n ${OVD_TEST_PRELOAD:-} ]] && host=(env "LD_PRELOAD=$OVD_TEST_PRELOAD" sqlite3)
rows=$("${host[@]}" -cmd ".load $prefix/lib/ovdlink/libovdlink" "$tmp/sample.mdb" 'SELECT count(*) FROM customers')
[[ $rows -gt 0 ]] || fail "no rows read through the installed extension"
echo "install test: ok ($rows customers read through $prefix/lib/ovdlink/libovdlink)"
