#!/usr/bin/env bash
# Fails when a build used something from the system that no package list installs, so that a new
# machine would not build. What the build used:
#   - every header the compiler read (Ninja's dependency log),
#   - every library on a link line (full paths and -l names),
#   - every CMake package folder, library and build program found at configure time (CMakeCache).
# Each such file is mapped to the Debian package that owns it (dpkg's file lists, the path as used
# and with symbolic links resolved). A package is covered when a list names it, when a listed
# package depends on it (recursively, as installed), or when its priority is required or
# important (every Debian machine has those). Prints each uncovered package with one file that
# needs it, and each file that no package owns (installed by hand); exit 1 if there is any.
#
#   check-packages.sh [--used] BUILD_DIR [LIST_FILE...]
# BUILD_DIR is a configured and built Ninja build folder. LIST_FILEs default to
# scripts/packages.d/*.txt: one package a line as its first word, '#' starts a comment.
# --used also prints every package the build used, why it is covered, and one file of it.
# Exit codes: 0 covered, 1 something is not, 2 bad use (no such build, no dependency log).
set -euo pipefail
export LC_ALL=C

show_used=0
if [ "${1:-}" = "--used" ]; then
    show_used=1
    shift
fi
if [ $# -lt 1 ]; then
    echo "usage: check-packages.sh [--used] BUILD_DIR [LIST_FILE...]" >&2
    exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath -e -- "$1" 2>/dev/null) || { echo "check-packages: no folder $1" >&2; exit 2; }
shift
if [ $# -gt 0 ]; then lists=("$@"); else lists=("$here"/packages.d/*.txt); fi
cache=$build/CMakeCache.txt
if [ ! -f "$build/build.ninja" ] || [ ! -f "$cache" ]; then
    echo "check-packages: $build is not a configured Ninja build folder" >&2
    exit 2
fi
if [ ! -f "$build/.ninja_deps" ]; then
    echo "check-packages: $build has no dependency log yet; build it first" >&2
    exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cache_value() {  # the value of a CMakeCache entry, whatever its type
    sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1
}
source_dir=$(cache_value CMAKE_HOME_DIRECTORY)
ninja=$(cache_value CMAKE_MAKE_PROGRAM)
[ -x "$ninja" ] || ninja=ninja
for tool in deps commands; do
    if ! "$ninja" -C "$build" -t "$tool" >"$tmp/$tool" 2>"$tmp/error"; then
        echo "check-packages: ninja -t $tool failed in $build:" >&2
        cat "$tmp/error" >&2
        exit 2
    fi
done

# --- What the build used: absolute paths, one a line -----------------------------------------
{
    # Headers: the dependency lines of each object are indented below it.
    awk '/^    \// {print $1}' "$tmp/deps"

    tr ' ' '\n' <"$tmp/commands" >"$tmp/words"
    # Libraries named by full path on link lines.
    grep -E '^/.*\.(so|a)(\.[0-9]+)*$' "$tmp/words" || true
    # Libraries named by -l: the first match in -L folders, then in the compiler's own.
    mapfile -t names < <(sed -n 's/^-l\(.\{1,\}\)$/\1/p' "$tmp/words" | sort -u)
    if [ ${#names[@]} -gt 0 ]; then
        cxx=$(cache_value CMAKE_CXX_COMPILER)
        if [ -z "$cxx" ]; then  # a toolchain file names the compiler outside the cache
            cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
                "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n 1)
        fi
        {
            sed -n 's/^-L\(\/.*\)$/\1/p' "$tmp/words"
            "$cxx" -print-search-dirs 2>/dev/null | sed -n 's/^libraries: =//p' | tr ':' '\n'
        } >"$tmp/libdirs"
        for name in "${names[@]}"; do
            while read -r dir; do
                if [ -e "$dir/lib$name.so" ]; then echo "$dir/lib$name.so" && break; fi
                if [ -e "$dir/lib$name.a" ]; then echo "$dir/lib$name.a" && break; fi
            done <"$tmp/libdirs"
        done
    fi

    # CMake package folders: the package's configuration file stands for its package.
    sed -n 's/^[A-Za-z0-9_]*_DIR:PATH=\(\/.*\)$/\1/p' "$cache" | while read -r dir; do
        [ -d "$dir" ] || continue
        find "$dir" -maxdepth 1 \( -name '*Config.cmake' -o -name '*-config.cmake' \) | head -n 1
    done
    # Libraries found at configure time, and the programs that configure and build.
    sed -n 's/^[^:]*:FILEPATH=\(\/.*\.\(so\|a\)\(\.[0-9]*\)*\)$/\1/p' "$cache"
    for key in CMAKE_COMMAND CMAKE_MAKE_PROGRAM CMAKE_C_COMPILER CMAKE_CXX_COMPILER \
        PKG_CONFIG_EXECUTABLE; do
        value=$(cache_value "$key")
        case $value in
            /*) echo "$value" ;;
            ?*) command -v "$value" || true ;;
        esac
    done
} >"$tmp/raw"

# The project's own files are not the system's.
xargs -r -d '\n' realpath -ms -- <"$tmp/raw" | sort -u |
    awk -v src="${source_dir%/}/" -v bld="$build/" \
        'index($0, src) != 1 && index($0, bld) != 1 && $0 != "/dev/null"' >"$tmp/used"

# Each used path with the names dpkg may know it by: as used, resolved, and both with or without
# the /usr prefix (merged /usr: a package may list /lib/x.so while the build read /usr/lib/x.so).
xargs -r -d '\n' realpath -m -- <"$tmp/used" | paste "$tmp/used" - |
    awk -F'\t' '
        function alias(used, p) {
            print used "\t" p
            if (p ~ /^\/usr\/(lib|lib64|bin|sbin)\//) print used "\t" substr(p, 5)
            else if (p ~ /^\/(lib|lib64|bin|sbin)\//) print used "\t/usr" p
        }
        { alias($1, $1); if ($2 != $1) alias($1, $2) }' | sort -u >"$tmp/names"

# name -> owning package, from dpkg's file lists ("pkg[:arch].list:path").
cut -f2 "$tmp/names" | sort -u >"$tmp/patterns"
{ grep -HFx -f "$tmp/patterns" /var/lib/dpkg/info/*.list || true; } |
    sed 's|^/var/lib/dpkg/info/\([^:/]*\)\(:[^:/]*\)\{0,1\}\.list:|\1\t|' | sort -u >"$tmp/owners"

# used path -> package (examples show the path as the build read it).
awk -F'\t' 'NR == FNR {owner[$2] = owner[$2] " " $1; next}
            $2 in owner {n = split(owner[$2], p, " "); for (i = 1; i <= n; i++) print p[i] "\t" $1}' \
    "$tmp/owners" "$tmp/names" | sort -u -t$'\t' -k1,1 -k2,2 >"$tmp/usedby"
cut -f2 "$tmp/usedby" | sort -u | comm -23 "$tmp/used" - >"$tmp/unowned"

# --- What a machine set up from the lists has ---------------------------------------------------
cat "${lists[@]}" | sed 's/#.*//' | awk 'NF {print $1}' | sort -u >"$tmp/listed"
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Priority}\t${Pre-Depends}, ${Depends}\t${Provides}\n' |
    awk -F'\t' '$1 ~ /^ii/' >"$tmp/installed"

# Dependency walks over the installed packages, for awk programs that read "$tmp/installed" after
# their own input. walk(name, why) marks the packages a name stands for (itself, or the installed
# providers of a virtual name) and everything they depend on, all alternatives of an "a | b" alike.
walk_lib='
    function clean(name) { sub(/^ +/, "", name); sub(/[ (:].*$/, "", name); return name }
    function load(    n, p, i, v) {
        installed[$2] = 1; deps[$2] = $4; priority[$2] = $3
        n = split($5, p, ",")
        for (i = 1; i <= n; i++) if ((v = clean(p[i])) != "") providers[v] = providers[v] " " $2
    }
    function reach(name, why,    n, p, i) {
        if (name in installed) mark(name, why)
        n = split(providers[name], p, " ")
        for (i = 1; i <= n; i++) mark(p[i], why)
    }
    function mark(pkg, why) {
        if (pkg in reason) return
        reason[pkg] = why
        queue[++tail] = pkg
    }
    function walk(name, why,    n, alt, i, d) {
        reach(name, why)
        for (; head < tail;) {
            n = split(deps[queue[++head]], alt, /[,|]/)
            for (i = 1; i <= n; i++) if ((d = clean(alt[i])) != "") reach(d, why)
        }
    }
    function forget(    p) { for (p in reason) delete reason[p]; head = tail = 0 }'

# Covered packages with the reason: listed, a dependency of the lists, or base priority.
awk -F'\t' "$walk_lib"'
    NR == FNR { want[$1] = 1; next }
    { load() }
    END {
        for (w in want) {
            if (!(w in installed) && !(w in providers)) print "#unknown\t" w
            reach(w, "listed")
        }
        for (w in want) walk(w, "needed by the lists")
        for (p in priority)
            if (!(p in reason) && (priority[p] == "required" || priority[p] == "important"))
                reason[p] = "base (priority)"
        for (p in reason) print p "\t" reason[p]
    }' "$tmp/listed" "$tmp/installed" | sort >"$tmp/covered"

# --- Verdict --------------------------------------------------------------------------------------
# One example a package: the first path it owns.
sort -t$'\t' -k1,1 -s "$tmp/usedby" | awk -F'\t' '!seen[$1]++' >"$tmp/examples"
join -t$'\t' -a1 -e '-' -o '1.1,2.2,1.2' "$tmp/examples" <(grep -v '^#' "$tmp/covered") \
    >"$tmp/verdict"
if [ "$show_used" = 1 ]; then
    echo "check-packages: the build used these packages:"
    awk -F'\t' '{printf "  %-28s %-22s %s\n", $1, ($2 == "-" ? "NOT COVERED" : $2), $3}' \
        "$tmp/verdict"
fi
sed -n 's/^#unknown\t/  /p' "$tmp/covered" >"$tmp/unknown"
if [ -s "$tmp/unknown" ]; then
    echo "check-packages: note: these listed packages are not installed (scripts/setup.sh installs them):"
    cat "$tmp/unknown"
fi

awk -F'\t' '$2 == "-" {print $1 "\t" $3}' "$tmp/verdict" >"$tmp/missing"
if [ ! -s "$tmp/missing" ] && [ ! -s "$tmp/unowned" ]; then
    echo "check-packages: every system file the build used comes from a listed package" \
        "($(wc -l <"$tmp/examples") packages, $(wc -l <"$tmp/used") files)"
    exit 0
fi
if [ -s "$tmp/missing" ]; then
    echo "check-packages: the build used packages that no list installs (a new machine lacks them):"
    # A missing package that another missing one pulls in needs no line of its own in the lists.
    awk -F'\t' "$walk_lib"'
        NR == FNR { name[++count] = $1; file[count] = $2; missing[$1] = 1; next }
        { load() }
        END {
            for (i = 1; i <= count; i++) {
                if (name[i] in with) continue
                forget(); walk(name[i], "")
                for (p in reason) if (p != name[i] && (p in missing) && !(p in with)) with[p] = name[i]
            }
            for (i = 1; i <= count; i++)
                printf "  %-28s e.g. %s%s\n", name[i], file[i],
                       (name[i] in with) ? "  (comes with " with[name[i]] ")" : ""
        }' "$tmp/missing" "$tmp/installed"
    echo "  Add each (but those that come with another) to the list of scripts/packages.d/ for the"
    echo "  concern it serves."
fi
if [ -s "$tmp/unowned" ]; then
    echo "check-packages: the build used files that no Debian package owns (installed by hand?):"
    sed 's/^/  /' "$tmp/unowned"
fi
exit 1
