# The fixtures of the side-by-side benchmarks with backlog.md, sourced by bench/listing_compare.sh
# and bench/mcp_compare.sh. Needs $root (the checkout) and $work (a temporary folder the caller
# removes).

# build_release: the packages and tarvic's release build (bench/common.sh); sets $tarvic.
build_release() {
    source "$root/bench/common.sh"
    bench_build tarvic
}

# install_backlog: backlog.md from bench/listing/package-lock.json; sets $backlog to the platform
# binary that its npm launcher starts. Not `npm ci`: it refuses a lock file that lacks some
# platform's optional binary package, and the registry reached here serves only the linux-x64
# one. `install --no-save` keeps to the lock.
install_backlog() {
    local here=$root/bench/listing
    timeout 600 npm install --prefix "$here" --no-save --no-audit --no-fund --loglevel=error >&2
    backlog=$(cd "$here" && node -p \
        "require('./node_modules/backlog.md/resolveBinary.cjs').resolveBinaryPath()")
    backlog_version=$(node -p "require('$here/node_modules/backlog.md/package.json').version")
}

# generate_tasks COUNT: a home of its own under $work (nothing reads or writes the user's own
# home, data or state folders), then the same COUNT tasks as the tarvic project $work/tarvic and
# in the backlog.md project $work/backlog made by its own `backlog init`.
generate_tasks() {
    export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
    export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" NO_COLOR=1
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
    echo "generating $1 tasks" >&2
    mkdir -p "$work/backlog"
    (cd "$work/backlog" && timeout 60 "$backlog" init Demo --defaults --no-git \
        --integration-mode none </dev/null >/dev/null)
    node "$root/bench/listing/generate.mjs" "$1" "$work/tarvic" "$work/backlog/backlog/tasks"
}
