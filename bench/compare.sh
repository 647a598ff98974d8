#!/usr/bin/env bash
# Whole sync runs of our engine side by side with rclone (WebDAV, vendor
# "other") and curl (the single large transfer), on the same loopback test
# server and data. Builds the Release tree, installs rclone from Debian when
# it is missing, and prints one line per run and a table of both sides, with
# the physical limit where one exists (find -printf for the no-op; for the
# large file the slower of `cat > /dev/null` and curl over the loopback).
# All cases run over plain HTTP, then the small-file and large-file cases again
# over HTTPS, as users sync: the server's certificate stands for a private CA
# that our side, curl and rclone all trust.
#   bench/compare.sh [benchsyncrun options, e.g. --folders 100 --small-files 1000 --big-mib 64]
# benchsyncrun calls this script back for each peer run:
#   bench/compare.sh --peer-case <case> <server url> <local folder> <remote folder>
set -euo pipefail

if [[ "${1:-}" == "--peer-case" ]]; then
    what="$2" url="$3" local="$4" remote="$5"
    dav="${url%/}/remote.php/dav/files/alice"
    export RCLONE_CONFIG_QS_TYPE=webdav RCLONE_CONFIG_QS_VENDOR=other RCLONE_CONFIG_QS_URL="$dav" RCLONE_CONFIG_QS_USER=alice
    rclone=(rclone --config /dev/null -q)
    curl=(curl -sSf)
    # Set by benchsyncrun --https: the certificate the test server presents.
    if [[ -n "${QUAYSTONE_BENCH_CA_FILE:-}" ]]; then
        rclone+=(--ca-cert "$QUAYSTONE_BENCH_CA_FILE")
        curl+=(--cacert "$QUAYSTONE_BENCH_CA_FILE")
    fi
    case "$what" in
        # rclone's bisync refuses a backend that cannot set modification
        # times: two one-way syncs, each keeping the newer side's changes.
        noop) exec "${rclone[@]}" sync "$local" "qs:$remote" ;;
        incremental)
            "${rclone[@]}" sync --update "qs:$remote" "$local"
            exec "${rclone[@]}" sync --update "$local" "qs:$remote" ;;
        listing) exec "${rclone[@]}" lsf -R --format pst "qs:$remote" ;;
        # Small files: run with 4 transfers (rclone's default) and with 16; the faster one counts.
        download-small) exec "${rclone[@]}" copy --transfers 4 "qs:$remote" "$local" ;;
        download-small-16) exec "${rclone[@]}" copy --transfers 16 "qs:$remote" "$local" ;;
        upload-small) exec "${rclone[@]}" copy --transfers 4 "$local" "qs:$remote" ;;
        upload-small-16) exec "${rclone[@]}" copy --transfers 16 "$local" "qs:$remote" ;;
        # The test server's password, on the loopback only.
        download-big) exec "${curl[@]}" -u alice:pw -o "$local/big.bin" "$dav/$remote/big.bin" ;;
        # The wire alone: the same GET, its body dropped.
        download-big-wire) exec "${curl[@]}" -u alice:pw -o /dev/null "$dav/$remote/big.bin" ;;
        upload-big) exec "${curl[@]}" -u alice:pw -T "$local/big.bin" "$dav/$remote/big.bin" ;;
        *) echo "unknown case $what" >&2; exit 2 ;;
    esac
fi

cd "$(dirname "$0")/.."
# GNU time measures each peer's peak memory (see runChild in benchsyncrun.cpp).
if ! command -v rclone >/dev/null || ! command -v curl >/dev/null || [[ ! -x /usr/bin/time ]]; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y rclone curl time
fi
# The Release tree: build-release unless QUAYSTONE_BUILD_DIR names another.
build_dir="${QUAYSTONE_BUILD_DIR:-build-release}"
QUAYSTONE_BUILD_TYPE=Release QUAYSTONE_BUILD_DIR="$build_dir" ./scripts/build.sh benchsyncrun quaystone-testserver >/dev/null
RCLONE_CONFIG_QS_PASS="$(rclone obscure pw)"
export RCLONE_CONFIG_QS_PASS
"$build_dir/bin/benchsyncrun" --peer "$PWD/bench/compare.sh" "$@"
echo
exec "$build_dir/bin/benchsyncrun" --peer "$PWD/bench/compare.sh" --https --cases small,big "$@"
