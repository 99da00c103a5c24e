# Shared by scripts/setup and scripts/setup-ffmpeg (sourced, not run).
#
# One line per step on the terminal; the details of every step (apt, npm, the FFmpeg build) go to
# one log file whose path is printed. A run with nothing to do prints nothing and writes nothing,
# not even the log.
#
# Never pipe a command's output into `grep -q` or `head` here: under `set -o pipefail` the early
# exit of the reader makes the writer die of SIGPIPE and the whole check fails at random. Capture
# the output in a variable first, then look at it.

VM_ROOT="${VM_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export VELMARIS_SETUP_LOG="${VELMARIS_SETUP_LOG:-$VM_ROOT/build/setup.log}"
VM_LOG_STARTED="${VM_LOG_STARTED:-}"

# Root's commands keep the proxy and extra-CA settings of the user's environment.
vm_sudo() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo --preserve-env=NODE_EXTRA_CA_CERTS,http_proxy,https_proxy,HTTP_PROXY,HTTPS_PROXY,no_proxy,NO_PROXY "$@"
  fi
}

vm_log_start() {
  [ -n "$VM_LOG_STARTED" ] && return 0
  mkdir -p "$(dirname "$VELMARIS_SETUP_LOG")"
  printf '== set-up started %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" >"$VELMARIS_SETUP_LOG"
  VM_LOG_STARTED=1
  export VM_LOG_STARTED
  echo "[setup] details in $VELMARIS_SETUP_LOG"
}

# step "installing 40 packages": one line on the terminal, a header in the log.
vm_step() {
  vm_log_start
  echo "[setup] $*"
  printf '\n== %s\n' "$*" >>"$VELMARIS_SETUP_LOG"
}

# fail "one sentence": the sentence, the log's last lines and its path; exit status 1. A script
# may define vm_on_fail to undo a half-done step first.
vm_fail() {
  if declare -F vm_on_fail >/dev/null; then vm_on_fail || true; fi
  echo "[setup] $*" >&2
  if [ -n "$VM_LOG_STARTED" ] && [ -s "$VELMARIS_SETUP_LOG" ]; then
    echo "[setup] last lines of $VELMARIS_SETUP_LOG:" >&2
    tail -n 25 "$VELMARIS_SETUP_LOG" | sed 's/^/  | /' >&2
    echo "[setup] full log: $VELMARIS_SETUP_LOG" >&2
  fi
  exit 1
}

# logged cmd...: runs the command with its output appended to the log; returns its status.
vm_logged() {
  vm_log_start
  printf '$ %s\n' "$*" >>"$VELMARIS_SETUP_LOG"
  "$@" >>"$VELMARIS_SETUP_LOG" 2>&1 </dev/null
}

# Asks for the sudo password once, on the terminal, before output goes to the log.
vm_sudo_ready() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null 2>&1 ||
    vm_fail "this step needs root: run the set-up as root, or install sudo and give your user the right to use it."
  # `sudo true` rather than `sudo -v`: -v asks for a password unless every rule of the user is
  # NOPASSWD, a command does not.
  sudo true || vm_fail "sudo refused: this step needs root (apt-get, /usr/local)."
}

vm_apt() {
  vm_sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "$@"
}

# --- versions -------------------------------------------------------------------------------------

# "v20.19.1" or "20.19" -> "20 19 1" (missing parts are 0).
vm_version_triplet() {
  local v="${1#v}" a b c
  v="${v%%[-+]*}"
  IFS=. read -r a b c _ <<<"$v"
  printf '%d %d %d' "$((10#${a:-0}))" "$((10#${b:-0}))" "$((10#${c:-0}))"
}

# cmp A B: prints -1, 0 or 1.
vm_version_cmp() {
  local x y i
  read -ra x <<<"$(vm_version_triplet "$1")"
  read -ra y <<<"$(vm_version_triplet "$2")"
  for i in 0 1 2; do
    if (( x[i] < y[i] )); then echo -1; return; fi
    if (( x[i] > y[i] )); then echo 1; return; fi
  done
  echo 0
}

# One comparator of a range: >=1.2.3, >1.2, <=2, <3, =1.2.3, 1.2.3, ^1.2.3, ~1.2.3.
vm_version_meets() {
  local v="$1" c="$2" op want cmp major minor
  case "$c" in
    '>='*) op='>='; want="${c#>=}" ;;
    '<='*) op='<='; want="${c#<=}" ;;
    '>'*) op='>'; want="${c#>}" ;;
    '<'*) op='<'; want="${c#<}" ;;
    '^'*) op='^'; want="${c#^}" ;;
    '~'*) op='~'; want="${c#\~}" ;;
    '='*) op='='; want="${c#=}" ;;
    *) op='='; want="$c" ;;
  esac
  [[ "$want" =~ ^v?[0-9]+(\.[0-9]+){0,2}$ ]] || return 2
  cmp="$(vm_version_cmp "$v" "$want")"
  read -r major minor _ <<<"$(vm_version_triplet "$want")"
  case "$op" in
    '>=') [ "$cmp" -ge 0 ] ;;
    '<=') [ "$cmp" -le 0 ] ;;
    '>') [ "$cmp" -gt 0 ] ;;
    '<') [ "$cmp" -lt 0 ] ;;
    '=') [ "$cmp" -eq 0 ] ;;
    '^') [ "$cmp" -ge 0 ] && [ "$(vm_version_triplet "$v" | cut -d' ' -f1)" -eq "$major" ] ;;
    '~') [ "$cmp" -ge 0 ] && [ "$(vm_version_triplet "$v" | cut -d' ' -f1,2)" = "$major $minor" ] ;;
  esac
}

# satisfies VERSION RANGE: the npm `engines` forms ("a b || c"); status 2 for a form it cannot read.
vm_version_satisfies() {
  local v="$1" range="$2" alt c ok st
  range="${range//||/|}"
  IFS='|' read -ra alts <<<"$range"
  for alt in "${alts[@]}"; do
    ok=1
    alt="$(echo "$alt" | sed -E 's/(>=|<=|>|<|=) +/\1/g')"
    for c in $alt; do
      vm_version_meets "$v" "$c"; st=$?
      [ "$st" -eq 2 ] && return 2
      [ "$st" -eq 0 ] || ok=0
    done
    [ "$ok" -eq 1 ] && [ -n "${alt// /}" ] && return 0
  done
  return 1
}

# The "node" entry of ui/package.json's "engines".
vm_node_range() {
  local pkg="$VM_ROOT/ui/package.json" text
  text="$(tr '\n' ' ' <"$pkg")"
  [[ "$text" =~ \"engines\"[[:space:]]*:[[:space:]]*\{[^}]*\"node\"[[:space:]]*:[[:space:]]*\"([^\"]*)\" ]] || return 1
  printf '%s' "${BASH_REMATCH[1]}"
}

# The running node's version, or nothing.
vm_node_version() {
  local out
  command -v node >/dev/null 2>&1 || return 0
  out="$(node --version 2>/dev/null)" || return 0
  [[ "$out" =~ ^v[0-9]+\.[0-9]+\.[0-9]+ ]] && printf '%s' "${BASH_REMATCH[0]#v}"
}
