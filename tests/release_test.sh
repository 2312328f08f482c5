#!/usr/bin/env bash
# The Linux release packages that cpack makes, checked as a user gets them: the .deb (its
# metadata and contents, and an install into a throw-away root) and the static program of the
# .tar.gz (in a root that holds nothing but the program and the example).
#
#   release_test.sh deb-contents <cpack> <build> <out> <static:0|1>
#   release_test.sh deb-install  <cpack> <build> <out> <static:0|1>
#   (release_test.sh apt-overlay - - <folder> <deb>: its part in a mount namespace of its own)
#   release_test.sh static       <cpack> <build> <out> <source> <libdw:0|1>
#   release_test.sh lintian      <cpack> <build> <out>
#
# Exit status 77 (a skip for ctest) with the reason on standard output where the machine cannot
# do what a check needs; never a pass without the check.
set -euo pipefail
what=$1 cpack=$2 build=$3 out=$4
SKIP=77

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit $SKIP; }

# The part of deb-install that runs in a mount namespace of its own (apt_in_overlay) leaves its
# folder to its caller: it is removed after the namespace, with every mount in it, is gone.
if [[ $what != apt-overlay ]]; then
    rm -rf "$out"
    mkdir -p "$out"
    trap 'rm -rf "$out"' EXIT
fi

# Makes the archive of one cpack generator in $out and prints its path.
make_package() {
    local generator=$1 pattern=$2 log
    if ! log=$("$cpack" --config "$build/CPackConfig.cmake" -G "$generator" -B "$out/cpack" 2>&1); then
        fail "cpack -G $generator failed:"$'\n'"$log"
    fi
    local found=("$out"/cpack/$pattern)
    [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || fail "expected one $pattern, found: ${found[*]}"
    echo "${found[0]}"
}

# Runs a command with its root folder set to $1 and its working folder to $2 (inside that root):
# as root directly, otherwise in a user namespace where this user is root. Skips where neither
# works.
run_in_root() {
    local root=$1 wd=$2
    shift 2
    if [[ $(id -u) -eq 0 ]]; then
        unshare --root="$root" --wd="$wd" "$@"
    elif unshare --map-root-user true 2>/dev/null; then
        unshare --map-root-user --root="$root" --wd="$wd" "$@"
    else
        skip "neither root nor a user namespace here: no run in a root of its own"
    fi
}

# The metadata of the .deb, and every path it installs with its owner and mode.
deb_contents() {
    local static=$1
    command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (Debian: dpkg)"
    local deb
    deb=$(make_package DEB 'kivron_*.deb')
    [[ $(basename "$deb") == kivron_1.0_amd64.deb ]] || fail "package file named $(basename "$deb")"
    local field want
    for field in Package=kivron Version=1.0 Architecture=amd64 Section=science Priority=optional \
                 "Maintainer=kivRON developers <kivron@example.org>"; do
        want=${field#*=}
        [[ $(dpkg-deb -f "$deb" "${field%%=*}") == "$want" ]] ||
            fail "${field%%=*} is '$(dpkg-deb -f "$deb" "${field%%=*}")', not '$want'"
    done
    [[ $(dpkg-deb -f "$deb" Description | head -1) == "Interpolated XYZ files"* ]] ||
        fail "no summary line in Description"
    [[ $(dpkg-deb -f "$deb" Description | wc -l) -ge 3 ]] || fail "no long Description"
    [[ $(dpkg-deb -f "$deb" Installed-Size) -gt 0 ]] || fail "no Installed-Size"
    # The static program needs no other package.
    if [[ $static == 1 ]]; then
        for field in Depends Pre-Depends Recommends; do
            [[ -z $(dpkg-deb -f "$deb" "$field") ]] ||
                fail "$field: $(dpkg-deb -f "$deb" "$field")"
        done
    fi

    # Every entry: owner root/root, mode 0755 for the program and the folders, 0644 otherwise;
    # nothing outside /usr.
    local listing
    listing=$(dpkg-deb -c "$deb")
    local expected=(
        "-rwxr-xr-x root/root ./usr/bin/kivRON"
        "-rw-r--r-- root/root ./usr/share/man/man1/kivRON.1.gz"
        "-rw-r--r-- root/root ./usr/share/doc/kivron/README.md"
        "-rw-r--r-- root/root ./usr/share/doc/kivron/copyright"
        "-rw-r--r-- root/root ./usr/share/doc/kivron/THIRD-PARTY-NOTICES.txt.gz"
        "lrwxrwxrwx root/root ./usr/bin/kivron"
        "lrwxrwxrwx root/root ./usr/share/man/man1/kivron.1.gz"
        "-rw-r--r-- root/root ./usr/share/doc/kivron/changelog.gz"
        "-rw-r--r-- root/root ./usr/share/doc/kivron/examples/README.md"
        "-rw-r--r-- root/root ./usr/share/lintian/overrides/kivron"
    )
    local file entries
    entries=$(awk '{print $1, $2, $6}' <<<"$listing")
    for file in "${expected[@]}"; do
        grep -qxF -e "$file" <<<"$entries" || fail "no '$file' in the package; it holds:"$'\n'"$listing"
    done
    local bad
    bad=$(awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
               ($1 ~ /^-/ && $1 != "-rw-r--r--" && $6 != "./usr/bin/kivRON") ||
               ($6 !~ /^\.\/usr\// && $6 != "./")' <<<"$listing")
    [[ -z $bad ]] || fail "entries with another owner, mode or place:"$'\n'"$bad"

    # The files themselves: the example, a manual page that man reads, a changelog that gunzip
    # reads, a machine-readable copyright file.
    local x=$out/extracted
    dpkg-deb -x "$deb" "$x"
    for file in kivRON.ini hcn.xyz ts.xyz hnc.xyz neb.inp; do
        [[ -f $x/usr/share/doc/kivron/examples/hcn-isomerisation/$file ]] ||
            fail "no example file $file"
    done
    gzip -t "$x/usr/share/man/man1/kivRON.1.gz" "$x/usr/share/doc/kivron/changelog.gz" ||
        fail "a compressed file is broken"
    [[ $(zcat "$x/usr/share/doc/kivron/changelog.gz" | head -1) == "kivron (1.0) "* ]] ||
        fail "the changelog is not the package's"
    [[ $(head -1 "$x/usr/share/doc/kivron/copyright") == \
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "the copyright file is not in Debian's format"
    zcat "$x/usr/share/man/man1/kivRON.1.gz" | grep -q '^\.SH EXIT STATUS' ||
        fail "the manual page has no EXIT STATUS section"
    [[ $(readlink "$x/usr/bin/kivron") == kivRON &&
       $(readlink "$x/usr/share/man/man1/kivron.1.gz") == kivRON.1.gz ]] ||
        fail "kivron is not a second name of the program and its manual page"
    licence_of_deb "$deb" "$x/usr/share/doc/kivron" "$static"
    echo "kivron_1.0_amd64.deb: metadata and $(wc -l <<<"$listing") entries as expected"
}

# The licences of the .deb: a copyright file that gives kivRON's licence and, for the static
# program, a paragraph for every Debian source package named in Built-Using and no other; a
# Built-Using field with the installed version of each, glibc and GCC's runtime among them; and
# the notices of each in THIRD-PARTY-NOTICES.txt.gz.
licence_of_deb() {
    local deb=$1 doc=$2 static=$3
    grep -q '^License: Expat$' "$doc/copyright" || fail "no licence of kivRON in the copyright file"
    # In the machine-readable form every licence that a Files paragraph names, alone or in an
    # "a or b" choice, has its text: in that paragraph or in a paragraph of its own; and every
    # paragraph of its own is named. (lintian checks this for source packages only.)
    local unmatched
    unmatched=$(awk '
        /^$/ { files = 0; next }
        /^Files:/ { files = 1 }
        /^License:/ {
            name = substr($0, 10)
            if (files) { n = split(name, choice, / or /); for (i = 1; i <= n; i++) used[choice[i]] = 1 }
            else { texts[name] = 1 }
            last = name; inline = files; next
        }
        /^ / && inline && last != "" { texts[last] = 1 }
        END {
            for (name in used) if (!(name in texts)) print "no text for " name
            for (name in texts) if (!(name in used)) print "no Files paragraph names " name
        }' "$doc/copyright")
    [[ -z $unmatched ]] || fail "the copyright file's licences:"$'\n'"$unmatched"
    [[ $static == 1 ]] || return 0
    local built_using
    built_using=$(dpkg-deb -f "$deb" Built-Using)
    [[ -n $built_using ]] || fail "the static program's package has no Built-Using field"
    local named=() entry source version installed notices
    installed=$(dpkg-query -W -f='${source:Package} ${source:Version}\n')
    notices=$(zcat "$doc/THIRD-PARTY-NOTICES.txt.gz")
    IFS=',' read -ra entries <<<"$built_using"
    for entry in "${entries[@]}"; do
        [[ $entry =~ ^\ ?([a-z0-9][a-z0-9.+-]+)\ \(=\ ([^\)]+)\)$ ]] ||
            fail "Built-Using entry '$entry' is not 'source (= version)'"
        source=${BASH_REMATCH[1]} version=${BASH_REMATCH[2]}
        named+=("$source")
        # The version of the source package that one of its installed binary packages names.
        grep -qxF "$source $version" <<<"$installed" ||
            fail "Built-Using names $source $version, which no installed package was built from"
        grep -qxF "$source $version (Debian source package)" <<<"$notices" ||
            fail "no notices of $source $version in THIRD-PARTY-NOTICES.txt.gz"
    done
    local paragraphs wanted
    paragraphs=$(sed -n 's|^Files: embedded/\([^/]*\)/\*$|\1|p' "$doc/copyright" | sort)
    wanted=$(printf '%s\n' "${named[@]}" | sort)
    [[ $paragraphs == "$wanted" ]] ||
        fail "the copyright file names the embedded sources"$'\n'"$paragraphs"$'\n'"Built-Using names"$'\n'"$wanted"
    grep -qx glibc <<<"$wanted" && grep -qx 'gcc-[0-9]*' <<<"$wanted" ||
        fail "Built-Using lacks the C library or GCC's runtime: $built_using"
}

# apt-get install of the .deb for real, in a copy-on-write view of this Debian system: an overlay
# over / whose changes go to a tmpfs, in this mount namespace only (run by unshare --mount), so the
# machine itself is never changed. Then man kivRON, and the installed program on the example.
apt_in_overlay() {
    local deb=$1 dir=$out
    mkdir -p "$dir/layer" "$dir/merged"
    mount -t tmpfs tmpfs "$dir/layer" || skip "no tmpfs can be mounted here"
    mkdir "$dir/layer/upper" "$dir/layer/work"
    mount -t overlay overlay \
          -o "lowerdir=/,upperdir=$dir/layer/upper,workdir=$dir/layer/work" "$dir/merged" ||
        skip "no overlay file system can be mounted here"
    local m=$dir/merged
    mount -t proc proc "$m/proc"
    mount -t tmpfs tmpfs "$m/dev"
    : >"$m/dev/null"
    mount --bind /dev/null "$m/dev/null"
    mount -t tmpfs tmpfs "$m/tmp"
    cp "$deb" "$m/tmp/"
    local log
    if ! log=$(chroot "$m" env DEBIAN_FRONTEND=noninteractive \
                   apt-get install -y "/tmp/$(basename "$deb")" 2>&1); then
        # Another apt-get or dpkg of this machine at work leaves its state in the view.
        grep -Eq 'dpkg was interrupted|Could not get lock|Unable to acquire' <<<"$log" &&
            skip "the machine's package system was busy:"$'\n'"$log"
        fail "apt-get install failed:"$'\n'"$log"
    fi
    [[ $(chroot "$m" dpkg -s kivron | grep '^Status:') == "Status: install ok installed" ]] ||
        fail "apt-get did not install kivron:"$'\n'"$log"
    ! grep -q '^Setting up ' <<<"$(grep -v '^Setting up kivron ' <<<"$log")" ||
        fail "apt-get installed other packages with it:"$'\n'"$log"
    local page
    page=$(chroot "$m" env LC_ALL=C MANWIDTH=80 man -P cat kivRON 2>&1) ||
        fail "man kivRON failed:"$'\n'"$page"
    grep -q 'kivRON, kivron - interpolate the initial path' <<<"$page" || fail "man kivRON gave:"$'\n'"$page"
    [[ $(chroot "$m" env LC_ALL=C MANWIDTH=80 man -P cat kivron 2>&1) == "$page" ]] ||
        fail "man kivron is not the page of kivRON"
    chroot "$m" sh -c 'cp -r /usr/share/doc/kivron/examples/hcn-isomerisation /tmp/job &&
                       cd /tmp/job && kivRON --no-pause </dev/null >/dev/null && test -s BAND.txt' ||
        fail "the installed kivRON did not run the example"
}

# A new folder on a mount whose mounts propagate to no other namespace (not shared: private or
# a slave), for the overlay's mounts where / cannot be made private: below /dev/shm, which a
# chroot's maker binds from the host as a slave. Fails where there is none.
private_folder() {
    [[ -d /dev/shm && -r /proc/self/mountinfo ]] || return 1
    # The mount of /dev/shm is the last one listed at that point (the one on top); its optional
    # fields come between the sixth field and "-".
    local optional
    optional=$(awk '$5 == "/dev/shm" { o = ""; for (i = 7; $i != "-"; i++) o = o " " $i; last = o }
                    END { print last }' /proc/self/mountinfo)
    [[ -n $(awk '$5 == "/dev/shm"' /proc/self/mountinfo) && $optional != *shared:* ]] || return 1
    mktemp -d /dev/shm/kivron-overlay.XXXXXX
}

# The .deb installed as a user installs it: apt-get install for real (apt_in_overlay), with man
# kivRON afterwards; and, as on a system that holds nothing else, with dpkg into an empty root,
# where the installed program runs and the package is removed again.
deb_install() {
    local static=$1
    command -v dpkg >/dev/null || skip "dpkg is not installed"
    [[ $(id -u) -eq 0 ]] || skip "installing a package, even into a root of its own, needs root"
    local deb
    deb=$(make_package DEB 'kivron_*.deb')
    local unchecked="" probe namespace=() overlay=$out/overlay
    if ! command -v apt-get >/dev/null; then
        unchecked+="apt-get is not installed. "
    elif unshare --mount true 2>/dev/null; then
        namespace=(unshare --mount --propagation private --fork)
    elif ! probe=$(unshare --mount true 2>&1) && unshare --mount --propagation unchanged true &&
         overlay=$(private_folder); then
        # In a chroot / is no mount point, so a new namespace cannot make it private. The
        # overlay's mounts then go below a folder whose mount propagates to no other namespace.
        namespace=(unshare --mount --propagation unchanged --fork)
    else
        unchecked+="no mount namespace of its own here for apt-get install in an overlay"
        unchecked+=" (unshare --mount: ${probe:-failed}; no folder on a mount that propagates"
        unchecked+=" nowhere). "
    fi
    if [[ ${#namespace[@]} -gt 0 ]]; then
        local log status=0
        log=$("${namespace[@]}" bash "$0" apt-overlay - - "$overlay" "$deb" 2>&1) || status=$?
        # The namespace and its mounts are gone: only the empty folders are left.
        [[ $overlay == "$out"/* ]] || rm -rf --one-file-system "$overlay"
        case $status in
            0) ;;
            "$SKIP") unchecked+="$log " ;;
            *) fail "apt-get install in an overlay of this system:"$'\n'"$log" ;;
        esac
    fi

    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $static == 1 ]] ||
        skip "${unchecked}This build's program is linked dynamically${depends:+ (its package depends on '$depends')}," \
             "and an empty root holds none of its libraries (the static release of preset default" \
             "depends on nothing)"
    local root=$out/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/tmp"
    : >"$root/var/lib/dpkg/status"
    local log
    log=$(dpkg --root="$root" --log=/dev/null -i "$deb" 2>&1) || fail "dpkg -i failed:"$'\n'"$log"
    [[ $(dpkg --root="$root" -s kivron | grep '^Status:') == "Status: install ok installed" ]] ||
        fail "dpkg does not list kivron as installed"
    local version
    version=$(run_in_root "$root" / /usr/bin/kivRON --version) || fail "the installed program did not run"
    [[ $version == $'kivRON 1.0\r' ]] || fail "the installed kivRON --version printed '$version'"
    version=$(run_in_root "$root" / /usr/bin/kivron --version) || fail "the installed kivron did not run"
    [[ $version == $'kivRON 1.0\r' ]] || fail "the installed kivron --version printed '$version'"
    dpkg --root="$root" --log=/dev/null -r kivron >/dev/null 2>&1 || fail "dpkg -r failed"
    [[ ! -e $root/usr/bin/kivRON && ! -L $root/usr/bin/kivron &&
       ! -e $root/usr/share/man/man1/kivRON.1.gz ]] ||
        fail "files left after dpkg -r"
    [[ -z $unchecked ]] || skip "$unchecked"
    echo "kivron_1.0_amd64.deb: apt-get install and man kivRON in an overlay of this system;" \
         "dpkg -i, run and dpkg -r in an empty root"
}

# The program of the .tar.gz: linked statically, it runs with --version and on the bundled
# example in a root that holds nothing but itself and the example's files (no C library, no
# loader, no /proc, no /dev), and leaves there the bytes and status that the build's program
# leaves in an ordinary folder after ENTER. Its stack trace still names kivRON's routines and
# source lines (outside that root, where /proc shows it its own mappings).
static_release() {
    local source=$1 libdw=$2
    local tgz
    tgz=$(make_package TGZ 'kivRON-*.tar.gz')
    mkdir -p "$out/unpacked"
    tar -xzf "$tgz" -C "$out/unpacked"
    local program
    program=$out/unpacked/$(basename "$tgz" .tar.gz)/bin/kivRON
    [[ -x $program ]] || fail "no bin/kivRON in $(basename "$tgz")"
    [[ $("$(dirname "$program")/kivron" --version) == $'kivRON 1.0\r' ]] ||
        fail "bin/kivron is not the program"
    # libdw's debuginfod client, which would dlopen() a shared library, is not linked in.
    local symbols
    symbols=$(nm "$program")
    ! grep -q ' __libdwfl_debuginfod_init$' <<<"$symbols" ||
        fail "bin/kivRON holds libdw's debuginfod client"
    local headers
    headers=$(readelf -lW "$program")
    ! grep -q 'INTERP' <<<"$headers" || fail "bin/kivRON asks for a program interpreter"
    ! readelf -dW "$program" | grep -q '(NEEDED)' ||
        fail "bin/kivRON needs shared libraries: $(readelf -dW "$program" | grep '(NEEDED)')"

    local example=$source/examples/hcn-isomerisation inputs=(kivRON.ini hcn.xyz ts.xyz hnc.xyz)
    local root=$out/root reference=$out/reference file
    mkdir -p "$root/job" "$reference"
    cp "$program" "$root/kivRON"
    for file in "${inputs[@]}"; do
        cp "$example/$file" "$root/job/"
        cp "$example/$file" "$reference/"
    done
    local version
    version=$(run_in_root "$root" / /kivRON --version </dev/null) || fail "kivRON --version failed in $root"
    [[ $version == $'kivRON 1.0\r' ]] || fail "kivRON --version printed '$version' in $root"
    local status=0 want_status=0
    run_in_root "$root" /job /kivRON --no-pause </dev/null >"$out/console" 2>"$out/errors" || status=$?
    (cd "$reference" && echo | "$build/kivRON" >"$out/reference-console" 2>&1) || want_status=$?
    [[ $status -eq $want_status && $status -eq 0 ]] ||
        fail "status $status in $root (ordinary folder: $want_status); errors:"$'\n'"$(cat "$out/errors")"
    [[ ! -s $out/errors ]] || fail "errors in $root:"$'\n'"$(cat "$out/errors")"
    cmp "$out/console" "$out/reference-console" || fail "another console output in $root"
    local written=0
    for file in "$reference"/*; do
        cmp "$file" "$root/job/$(basename "$file")" || fail "$(basename "$file") differs in $root"
        written=$((written + 1))
    done
    [[ $(ls "$root/job" | wc -l) -eq $written ]] || fail "other files in $root/job: $(ls "$root/job")"
    [[ $written -gt ${#inputs[@]} ]] || fail "the example wrote no file"

    if [[ $libdw == 1 ]]; then
        local broken=$out/broken
        mkdir -p "$broken"
        printf 'a.xyz:1\nb.xyz:3\n' >"$broken/kivRON.ini"
        printf '2\nfirst\nH 0 0 0\nH 0 0 0.74\n' >"$broken/a.xyz"
        printf '2\nshort\nH 0 0 0\n' >"$broken/b.xyz"
        status=0
        (cd "$broken" && "$program" --no-pause </dev/null >/dev/null 2>"$out/trace") || status=$?
        [[ $status -eq 24 ]] || fail "the short structure ended with status $status, not 24"
        grep -Eq '^kivRON +[0-9A-F]{16}  read_free +[0-9]+  input\.cpp' "$out/trace" ||
            fail "no routine and line of kivRON's own frames in the trace:"$'\n'"$(cat "$out/trace")"
    fi
    echo "bin/kivRON: static ($(stat -c %s "$program") bytes), ran in a root of its own; trace checked: $libdw"
}

# Debian's package checker on the .deb: no error and no warning (the deliberate findings are
# overridden in the package itself, each with its reason).
deb_lintian() {
    command -v lintian >/dev/null || skip "lintian is not installed (Debian: lintian)"
    local deb findings
    deb=$(make_package DEB 'kivron_*.deb')
    findings=$(lintian --fail-on error,warning "$deb" 2>&1) ||
        fail "lintian $(basename "$deb"):"$'\n'"$findings"
    echo "lintian $(basename "$deb"): no error or warning"
}

case $what in
    deb-contents) deb_contents "$5" ;;
    lintian) deb_lintian ;;
    deb-install) deb_install "$5" ;;
    apt-overlay) apt_in_overlay "$5" ;;
    static) static_release "$5" "$6" ;;
    *) echo "usage: $0 deb-contents|deb-install|static|lintian ..." >&2; exit 2 ;;
esac
