#!/usr/bin/env bash
# scripts/vm on machines whose accelerator does not run guests:
#  1. a KVM-style device is offered but the guest never prints under it: the test boot notices,
#     the run falls back to plain emulation, says so in one line and passes;
#  2. QEMU never prints at all: the run is stopped after the silence bound with "the guest stopped
#     answering" and a non-zero status, long before any outer limit;
#  3. an accelerator named that does not exist is refused;
#  4. a machine without the device boots under plain emulation at once, without a test boot.
#   tests/vm/accel_test.sh BUILD_DIR
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
command -v qemu-system-x86_64 >/dev/null || { echo "skipped: qemu-system-x86_64 is missing"; exit 77; }
[ -z "${ZARNET_SKIP_VM:-}" ] || { echo "skipped: ZARNET_SKIP_VM is set"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A stand-in for /dev/kvm that the script may open, and QEMU wrappers that hang in silence.
: > "$scratch/kvm"
cat > "$scratch/qemu-kvm-hangs" <<'WRAP'
#!/bin/sh
case " $* " in *" -accel kvm "*) exec sleep 600 ;; esac
exec qemu-system-x86_64 "$@"
WRAP
printf '#!/bin/sh\nexec sleep 600\n' > "$scratch/qemu-silent"
chmod +x "$scratch/qemu-kvm-hangs" "$scratch/qemu-silent"

# 1. Fallback.
start=$SECONDS
ZARNET_VM_KVM_DEVICE="$scratch/kvm" ZARNET_VM_QEMU="$scratch/qemu-kvm-hangs" ZARNET_VM_PROBE_SECONDS=5 \
  "$repo/scripts/vm" --build "$build" run true > "$scratch/fallback.out" 2>&1
rc=$?
echo "fallback: exit $rc after $((SECONDS - start)) s"
[ "$rc" -eq 0 ] || { fail "the fallback run did not pass"; sed 's/^/  | /' "$scratch/fallback.out"; }
grep -q "did not run a test guest within 5 s: using plain emulation (TCG)" "$scratch/fallback.out" ||
  fail "the fallback was not announced"

# 2. A guest that never answers.
start=$SECONDS
ZARNET_VM_ACCEL=tcg ZARNET_VM_QEMU="$scratch/qemu-silent" ZARNET_VM_SILENCE_SECONDS=4 \
  "$repo/scripts/vm" --build "$build" run true > "$scratch/silent.out" 2>&1
rc=$?
took=$((SECONDS - start))
echo "silent guest: exit $rc after $took s"
[ "$rc" -eq 124 ] || fail "a silent guest ended with $rc, not 124"
[ "$took" -le 30 ] || fail "a silent guest was stopped only after $took s"
grep -q "the guest stopped answering (no console line for 4 s" "$scratch/silent.out" ||
  { fail "no 'stopped answering' message"; sed 's/^/  | /' "$scratch/silent.out"; }
pgrep -f "$scratch/qemu-silent" >/dev/null && fail "the silent QEMU is still running"

# 3. An unknown accelerator.
ZARNET_VM_ACCEL=xen "$repo/scripts/vm" --build "$build" run true > "$scratch/bad.out" 2>&1
rc=$?
[ "$rc" -eq 2 ] || fail "ZARNET_VM_ACCEL=xen ended with $rc, not 2"

# 4. No accelerator device at all.
ZARNET_VM_KVM_DEVICE="$scratch/no-such-device" ZARNET_VM_QEMU="$scratch/qemu-kvm-hangs" \
  "$repo/scripts/vm" --build "$build" run true > "$scratch/none.out" 2>&1
rc=$?
echo "no accelerator device: exit $rc"
[ "$rc" -eq 0 ] || { fail "the run without an accelerator device did not pass"; sed 's/^/  | /' "$scratch/none.out"; }
grep -q "did not run a test guest" "$scratch/none.out" && fail "a test boot was tried without an accelerator device"

[ "$failures" -eq 0 ] && echo "accel tests: all passed"
[ "$failures" -eq 0 ]
