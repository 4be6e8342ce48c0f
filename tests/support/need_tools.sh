# shellcheck shell=bash
# need_tools PROGRAM... — for test scripts (source this file): stops the test, exit 1, when an
# outside program it runs is not installed, with one line a missing program naming the Debian
# package to install. Which package brings which program comes from the package lists
# (scripts/packages.d/*.txt: a package, then the programs of it that the project runs), the same
# table the virtual player uses. Bash built-ins only, so that it works whatever PATH lacks.
need_tools_lists=$(cd "${BASH_SOURCE[0]%/*}/../../scripts/packages.d" && pwd)

need_tools() {
    local program package list line word missing=0
    local -a words
    for program in "$@"; do
        if PATH=$PATH:/usr/sbin:/sbin command -v "$program" >/dev/null; then
            continue
        fi
        package=""
        for list in "$need_tools_lists"/*.txt; do
            while read -r line; do
                read -ra words <<<"${line%%#*}"
                for word in "${words[@]:1}"; do
                    [ "$word" = "$program" ] && package=${words[0]}
                done
            done <"$list"
        done
        if [ -n "$package" ]; then
            echo "tool $program missing: install the Debian package $package" \
                "(scripts/setup.sh installs every listed package)" >&2
        else
            echo "tool $program missing: no list in scripts/packages.d names its Debian package;" \
                "add it there" >&2
        fi
        missing=1
    done
    [ "$missing" = 0 ] || exit 1
}
