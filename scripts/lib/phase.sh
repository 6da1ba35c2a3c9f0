# Sourced by the build scripts: `phase NAME COMMAND...` runs COMMAND and then prints one line with
# its wall time and the CPU time (user and system) of everything it ran, so that every CI log shows
# where the time went and a regression shows in the phase that caused it. COMMAND runs with errexit
# off (it is tested by `||`), so a shell function given as COMMAND must return its failures itself
# (and keep its variables local: bash scopes them dynamically).
phase() {
  local phase_name=$1 me=$BASHPID t0 t1 u0 s0 u1 s1 rc=0
  shift
  t0=$(date +%s%N)
  read -r u0 s0 < <(awk '{ print $16, $17 }' "/proc/$me/stat")
  "$@" || rc=$?
  t1=$(date +%s%N)
  read -r u1 s1 < <(awk '{ print $16, $17 }' "/proc/$me/stat")
  awk -v n="$phase_name" -v w=$(( (t1 - t0) / 1000000 )) -v u=$(( u1 - u0 )) -v s=$(( s1 - s0 )) -v hz="$(getconf CLK_TCK)" \
    -v rc="$rc" 'BEGIN { printf "phase %-14s wall %8.1f s   cpu %8.1f s (user %.1f, system %.1f)%s\n",
                         n, w / 1000, (u + s) / hz, u / hz, s / hz, rc ? "   FAILED" : "" }' >&2
  return "$rc"
}
