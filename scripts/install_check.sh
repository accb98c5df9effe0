#!/usr/bin/env bash
# Checks an installed vexdrift as a lab and an analysis group use it.
#
#   scripts/install_check.sh PREFIX                 a tree from `make install PREFIX=...`
#   scripts/install_check.sh [PREFIX] --deb DEB...  also the Debian packages: lintian,
#                                                   their fields, the tree they unpack to
#
# The manual pages' sources render from the checkout under their programs'
# names. A tree: exactly the files that belong there, nothing pointing back into
# this checkout, no RPATH; the programs run from another directory; the
# manual pages render without warnings and name every option of --help; a
# small consumer builds against the package with find_package and with
# pkg-config and reads back the datasets it wrote with the library; the system's
# python3 imports the Python module from the tree and gets the cache's movies.
# Every check runs; the status is 1 when any failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(vexdrift VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
programs=(vexdrift vexdrift2 vexdrift-inspect)
# The Python module, built for the system's python3.
python=/usr/bin/python3
python_module=_vexdrift$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
consumer="$root/tests/fixtures/consumer"

passed=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # check DESCRIPTION COMMAND...: runs the command, its output kept for a failure
    local what=$1
    shift
    local log="$work/check.log"
    if "$@" >"$log" 2>&1; then
        echo "ok   $what"
        passed=$((passed + 1))
    else
        echo "FAIL $what"
        sed 's/^/     | /' "$log" | head -n 40
        failed=$((failed + 1))
    fi
}

# Runs a program in a fresh directory with no display and no input; its
# standard output goes to DIR/out, standard error to DIR/err.
run_in() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY "$@" </dev/null >out 2>err)
}

expect_status() {  # expect_status STATUS COMMAND...
    local want=$1
    shift
    "$@"
    local got=$?
    [ "$got" -eq "$want" ] || { echo "status $got, expected $want"; return 1; }
}

# --- the installed tree ----------------------------------------------------

check_files() {  # the tree holds exactly what belongs to it
    local prefix=$1 libdir=$2 pydir=$3 with_docs=$4
    local expected=(
        "$pydir/vexdrift/__init__.py" "$pydir/vexdrift/__init__.pyi" "$pydir/vexdrift/py.typed"
        "$pydir/vexdrift/$python_module"
        bin/vexdrift bin/vexdrift2 bin/vexdrift-inspect
        include/vexdrift/tool.h
        "$libdir/libvexdrift-tool.a"
        "$libdir/pkgconfig/vexdrift.pc"
        "$libdir/cmake/vexdrift/vexdrift-config.cmake"
        "$libdir/cmake/vexdrift/vexdrift-config-version.cmake"
        "$libdir/cmake/vexdrift/vexdrift-targets.cmake"
        share/man/man1/vexdrift.1.gz share/man/man1/vexdrift2.1.gz share/man/man1/vexdrift-inspect.1.gz
        share/doc/vexdrift/vexdrift.toml.example
    )
    if [ "$with_docs" = yes ]; then
        local package
        for package in vexdrift vexdrift-dev python3-vexdrift; do
            expected+=("share/doc/$package/copyright" "share/doc/$package/changelog.Debian.gz")
        done
    fi
    local ok=0 file
    for file in "${expected[@]}"; do
        [ -f "$prefix/$file" ] || { echo "missing: $file"; ok=1; }
    done
    # The per-configuration part of the exported targets is named after the
    # build type; everything else must be on the list.
    while IFS= read -r file; do
        case " ${expected[*]} " in *" $file "*) continue ;; esac
        [[ "$file" == "$libdir"/cmake/vexdrift/vexdrift-targets-*.cmake ]] && continue
        echo "not expected: $file"
        ok=1
    done < <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
    return $ok
}

no_path_into_checkout() {
    local prefix=$1
    ! grep -rIlF "$root" "$prefix"
}

no_rpath() {
    local prefix=$1 program dynamic ok=0
    for program in "${programs[@]}"; do
        dynamic=$(readelf -d "$prefix/bin/$program") || { echo "$program is no dynamic ELF program"; ok=1; continue; }
        if grep -E 'R(UN)?PATH' <<<"$dynamic"; then ok=1; fi
        if ldd "$prefix/bin/$program" | grep 'not found'; then ok=1; fi
    done
    local module
    module=$(find "$prefix" -name "$python_module")
    if readelf -d "$module" | grep -E 'R(UN)?PATH'; then ok=1; fi
    if ldd "$module" | grep 'not found'; then ok=1; fi
    return $ok
}

version_line() {  # PROGRAM --version: one line, "NAME VERSION", status 0
    local prefix=$1 program=$2 dir="$work/version-$2"
    expect_status 0 run_in "$dir" "$prefix/bin/$program" --version || return 1
    [ "$(cat "$dir/out")" = "$program $version" ] || { echo "printed:"; cat "$dir/out"; return 1; }
}

cache_entries_made() {  # both entries of the single argument 0, complete
    local dir=$1 name
    for name in stima-0-6-0-1.00-0-0 stimb-0-6-0-1.00-0-0; do
        [ -f "$dir/$name/descriptor" ] && [ "$(stat -c %s "$dir/$name/data31")" -eq 62500 ] ||
            { echo "no complete $name in $dir"; ls -l "$dir"; return 1; }
    done
}

# Without a display the window cannot open: the cache is stored in the
# current directory and the program stops with status 1 after saying why.
start_without_display() {
    local prefix=$1 dir="$work/start"
    expect_status 1 run_in "$dir" "$prefix/bin/vexdrift" 0 || { cat "$dir/out" "$dir/err"; return 1; }
    grep -q '^VEXDRIFT - fMRI Motion boundary stimuli' "$dir/out" || { cat "$dir/out"; return 1; }
    grep -qi "window" "$dir/out" "$dir/err" || { cat "$dir/out" "$dir/err"; return 1; }
    cache_entries_made "$dir"
}

prepare_without_display() {
    local prefix=$1 dir="$work/prepare"
    expect_status 0 run_in "$dir" "$prefix/bin/vexdrift" --prepare 0 || { cat "$dir/out" "$dir/err"; return 1; }
    cache_entries_made "$dir"
}

# The viewer reads the entries the installed vexdrift wrote (libpng at work).
inspect_frames() {
    local prefix=$1 dir="$work/start"
    expect_status 0 run_in "$dir" "$prefix/bin/vexdrift-inspect" --png frames stima-0-6-0-1.00-0-0 ||
        { cat "$dir/out" "$dir/err"; return 1; }
    local count
    count=$(find "$dir/frames" -name 'stima-0-6-0-1.00-0-0-*.png' | wc -l)
    [ "$count" -eq 32 ] || { echo "$count frames written"; return 1; }
    file -b "$dir/frames/stima-0-6-0-1.00-0-0-000.png" | grep -q '^PNG image data, 250 x 250, 8-bit grayscale'
}

# The system's python3 imports the module from the tree, not from the
# checkout, and gets the movies the installed vexdrift stored (after
# prepare_without_display).
python_module_imports() {
    local prefix=$1 pydir=$2 dir="$work/prepare"
    (cd "$dir" && env -u DISPLAY PYTHONPATH="$prefix/$pydir" PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" <<'PY'
import sys
import numpy as np
import vexdrift
assert vexdrift.__file__.startswith(sys.argv[1]), vexdrift.__file__
a, b = vexdrift.synthesize(0)
assert a.shape == (32, 250, 250) and a.dtype == np.uint8
assert np.array_equal(a, vexdrift.read_dataset("stima-0-6-0-1.00-0-0"))
assert np.array_equal(b, vexdrift.read_dataset("stimb-0-6-0-1.00-0-0"))
assert "exptno" in vexdrift.synthesize.__doc__
print("python3 imports", vexdrift.__file__)
PY
    )
}

manual_page_renders() {  # as lintian renders it: any groff or man warning counts
    local page=$1
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
    local text section ok=0
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES 'EXIT STATUS' EXAMPLES; do
        grep -qx "$section" <<<"$text" || { echo "no section $section"; ok=1; }
    done
    return $ok
}

# Every option the program's --help names is described in its page, as
# the tag of a paragraph of its own (the line after .TP or .TQ): an option
# only mentioned in passing, or whose .TP is missing so that it runs into
# the paragraph before it, does not count.
manual_page_has_help_options() {
    local prefix=$1 program=$2 dir="$work/help-$2"
    expect_status 0 run_in "$dir" "$prefix/bin/$program" --help || return 1
    local options option tags ok=0
    options=$(grep -oE -- '--[a-z][a-z-]*[a-z]' "$dir/out" | sort -u)
    [ -n "$options" ] || { echo "--help names no option:"; cat "$dir/out"; return 1; }
    tags=$(manual_page_tags "$prefix/share/man/man1/$program.1.gz")
    for option in $options; do
        grep -qxF -- "$option" <<<"$tags" || { echo "$option has no paragraph of its own (.TP) in the manual page"; ok=1; }
    done
    return $ok
}

# The options that tag a paragraph of the page (gzipped or not), one a line.
manual_page_tags() {
    zcat -f "$1" | sed 's/\\-/-/g' | awk '/^\.(TP|TQ)/ { tag = 1; next } tag { print; tag = 0 }' |
        grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u
}

consumer_runs() {  # BINARY: writes and reads back its datasets in a fresh directory
    local binary=$1 dir
    dir=$(mktemp -d -p "$work")
    expect_status 0 run_in "$dir" "$binary" || { cat "$dir/out" "$dir/err"; return 1; }
    grep -qx 'vexdrift consumer: both datasets read back unchanged' "$dir/out"
}

consumer_with_find_package() {
    local prefix=$1 build="$work/consumer-cmake"
    rm -rf "$build"
    cmake -S "$consumer" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" || return 1
    # The package found must be the one in this tree, not one installed elsewhere.
    local found
    found=$(sed -n 's/^vexdrift_DIR:PATH=//p' "$build/CMakeCache.txt")
    [[ "$found" == "$prefix"/* ]] || { echo "found vexdrift in $found"; return 1; }
    cmake --build "$build" || return 1
    consumer_runs "$build/consumer"
}

consumer_with_pkg_config() {
    local prefix=$1 libdir=$2 build="$work/consumer-pkg-config"
    rm -rf "$build"
    mkdir -p "$build"
    # Only this tree's .pc file, not the system's.
    PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" PKG_CONFIG_PATH='' make -C "$consumer" OUT="$build" || return 1
    consumer_runs "$build/consumer"
}

check_tree() {  # check_tree PREFIX WITH_DEBIAN_DOCS
    local prefix=$1 with_docs=$2 libdir program
    libdir=$(cd "$prefix" && find . -name libvexdrift-tool.a -printf '%h\n' | sed 's|^\./||' | head -n 1)
    [ -n "$libdir" ] || libdir=lib
    local pydir
    pydir=$(cd "$prefix" && find . -path '*/vexdrift/__init__.py' -printf '%h\n' | sed 's|^\./||; s|/vexdrift$||' | head -n 1)
    [ -n "$pydir" ] || pydir=lib/python3/dist-packages
    echo "== installed tree $prefix (library in $libdir, Python module in $pydir)"
    check "exactly the installed files" check_files "$prefix" "$libdir" "$pydir" "$with_docs"
    check "no path into $root" no_path_into_checkout "$prefix"
    check "programs without RPATH, every library found" no_rpath "$prefix"
    for program in "${programs[@]}"; do
        check "$program --version prints \"$program $version\"" version_line "$prefix" "$program"
    done
    check "vexdrift 0 without a display: cache stored here, status 1" start_without_display "$prefix"
    check "vexdrift --prepare 0 without a display: cache stored here, status 0" prepare_without_display "$prefix"
    check "vexdrift-inspect writes PNG frames of the stored movie" inspect_frames "$prefix"
    check "python3 imports the module and gets the stored movies" python_module_imports "$prefix" "$pydir"
    for program in "${programs[@]}"; do
        check "manual page of $program renders cleanly, all sections" \
            manual_page_renders "$prefix/share/man/man1/$program.1.gz"
        check "manual page of $program names every option of --help" \
            manual_page_has_help_options "$prefix" "$program"
    done
    check "consumer built with find_package(vexdrift) runs" consumer_with_find_package "$prefix"
    check "consumer built with pkg-config runs" consumer_with_pkg_config "$prefix" "$libdir"
}

# --- the Debian packages ---------------------------------------------------

lintian_clean() {  # no errors; the tags it reports go to $work/lintian
    local deb=$1
    lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1
    local status=$?
    cat "$work/lintian"
    return $status
}

only_under_usr() {
    local deb=$1
    # But the vexdrift package's rule for real-time priority, a conffile.
    ! dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' |
        grep -vxE '\./(etc/|etc/security/|etc/security/limits\.d/|etc/security/limits\.d/vexdrift\.conf)'
}

fields_of() {  # fields_of DEB: the control fields a package must carry
    local deb=$1 field ok=0
    for field in Package Version Architecture Maintainer Section Priority Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "no $field"; ok=1; }
    done
    [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || { dpkg-deb -f "$deb" Version; ok=1; }
    return $ok
}

runtime_dependencies() {  # computed from the programs: SDL2, libpng, giflib
    local deb=$1 depends library ok=0
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for library in libsdl2 libpng libgif; do
        grep -q "$library" <<<"$depends" || { echo "no $library"; ok=1; }
    done
    return $ok
}

python_dependencies() {
    local deb=$1 depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    grep -q 'python3-numpy' <<<"$depends" && grep -q 'python3 (>= ' <<<"$depends"
}

realtime_group() {  # the limits rule, marked a conffile, and the group the postinst makes
    local deb=$1 ok=0 rule
    rule=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/security/limits.d/vexdrift.conf) || { echo "no limits rule"; return 1; }
    for line in '@vexdrift - rtprio 50' '@vexdrift - memlock unlimited'; do
        grep -qxF -- "$line" <<<"$rule" || { echo "limits rule lacks: $line"; ok=1; }
    done
    dpkg-deb -I "$deb" conffiles | grep -qxF /etc/security/limits.d/vexdrift.conf || { echo "not a conffile"; ok=1; }
    dpkg-deb -I "$deb" postinst | grep -q 'addgroup --quiet --system vexdrift' || { echo "postinst makes no group"; ok=1; }
    grep -q adduser <<<"$(dpkg-deb -f "$deb" Depends)" || { echo "no dependency on adduser"; ok=1; }
    return $ok
}

check_debs() {
    local deb unpacked="$work/unpacked"
    mkdir -p "$unpacked"
    for deb in "$@"; do
        echo "== $(basename "$deb")"
        check "lintian finds no error" lintian_clean "$deb"
        grep -v 'running with root privileges' "$work/lintian" | sed 's/^/     lintian: /'
        check "everything under /usr, but the limits rule" only_under_usr "$deb"
        check "control fields, version $version-1" fields_of "$deb"
        if [ "$(dpkg-deb -f "$deb" Package)" = vexdrift ]; then
            check "dependencies computed from the programs" runtime_dependencies "$deb"
            check "the vexdrift group's real-time rule and postinst" realtime_group "$deb"
        fi
        if [ "$(dpkg-deb -f "$deb" Package)" = python3-vexdrift ]; then
            check "python3-vexdrift depends on python3 and python3-numpy" python_dependencies "$deb"
        fi
        dpkg-deb -x "$deb" "$unpacked"
    done
    check_tree "$unpacked/usr" yes
}

usage() {
    echo "usage: $0 PREFIX | [PREFIX] --deb DEB..." >&2
    exit 2
}

prefix=
if [ $# -gt 0 ] && [ "$1" != --deb ]; then
    prefix=$(cd "$1" && pwd) || exit 2
    shift
    # A path into the checkout must stand out, so the tree must lie outside it.
    case "$prefix/" in "$root"/*)
        echo "$0: install outside the checkout, not in $prefix" >&2
        exit 2
        ;;
    esac
fi
debs=()
if [ $# -gt 0 ]; then
    [ "$1" = --deb ] && [ $# -gt 1 ] || usage
    shift
    debs=("$@")
fi
[ -n "$prefix" ] || [ ${#debs[@]} -gt 0 ] || usage

# What the checks run, before any of them.
. "$root/scripts/need.sh"
present=0
need "" cmake make pkg-config c++ readelf || present=1
need package file man || present=1
[ ${#debs[@]} -eq 0 ] || need package lintian dpkg-deb || present=1
[ "$present" -eq 0 ] || exit 1

echo "== manual pages in the checkout"
for page in "$root"/docs/man/*.1; do
    check "man ./docs/man/${page##*/} renders cleanly, all sections" manual_page_renders "$page"
done
[ -z "$prefix" ] || check_tree "$prefix" no
[ ${#debs[@]} -eq 0 ] || check_debs "${debs[@]}"

echo "install check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
