#!/usr/bin/env bash
# The loopback guard: a connection or datagram to another host is refused
# and reported; loopback goes through untouched.
#   loopbackguard.sh <guard library>
set -euo pipefail
guard=$1

# In a network namespace of its own, with loopback only: should the guard
# fail, nothing still leaves this machine.
if [ -z "${QUAYSTONE_GUARD_TEST_INNER:-}" ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "SKIP: no network namespace can be made here"
    exit 77
  fi
  exec env QUAYSTONE_GUARD_TEST_INNER=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
report=$(mktemp -t quaystone-guard.XXXXXX)
trap 'rm -f "$report"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# target, expected error text, expected report line (empty: none)
cases=(
  "tcp/192.0.2.1/80|Network is unreachable|connect 192.0.2.1 port 80 refused"
  "tcp/2001:db8::1/443|Network is unreachable|connect 2001:db8::1 port 443 refused"
  "udp/192.0.2.1/53|Network is unreachable|connect 192.0.2.1 port 53 refused"
  "tcp/127.0.0.1/1|Connection refused|"
  "tcp/files.example.invalid/80|Name or service not known|getaddrinfo files.example.invalid port 0 refused"
  "tcp/localhost/1|Connection refused|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r target error line <<<"$entry"
  : >"$report"
  out=$(QUAYSTONE_NETWORK_REPORT=$report LD_PRELOAD=$guard bash -c "echo x >/dev/$target" 2>&1) && fail "$target: reached"
  [[ $out == *"$error"* ]] || fail "$target: '$out', not '$error'"
  if [ -z "$line" ]; then
    [ ! -s "$report" ] || fail "$target: reported $(cat "$report")"
  else
    grep -qF "$line" "$report" || fail "$target: report '$(cat "$report")' lacks '$line'"
  fi
done
echo "loopback guard: ${#cases[@]} passed, 0 failed"
