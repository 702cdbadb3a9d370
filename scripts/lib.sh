# Sourced by the scripts beside it, from the repository root.
#   jobs    parallel jobs for builds and checks: one per processor
#   werror  extra cmake arguments: CI builds (CI=true) treat every compiler
#           warning as an error
#   run_ctest ARGS...
#           ctest with its result lines' dot padding left out (it pads every
#           name to the longest, hundreds of columns), and the parameter
#           GoogleTest appends to a case's name ("# GetParam() = ...", raw
#           bytes for a struct) shown only in ctest's own lists; ctest's status
#   source_dirs
#           the folders that hold kesta's own C++ sources and headers, for
#           scripts/lint and scripts/format: every folder folders.txt names
# shellcheck shell=bash disable=SC2034
jobs=$(nproc 2>/dev/null || echo 2)
werror=()
if [ "${CI:-}" = true ]; then
  werror=(-DKESTA_WERROR=ON)
fi
mapfile -t source_dirs < <(sed -n -E 's/^(layer|free) +//p' "$(dirname "${BASH_SOURCE[0]}")/../folders.txt" | tr -s ' ' '\n' | sort)

run_ctest() {
  ctest "$@" 2>&1 | sed -u -E \
    -e 's/^( *[0-9]+\/[0-9]+ +Test +#[0-9]+: [^ ]+) .*\.{3,} +/\1 /' \
    -e 's/^( *Start +[0-9]+: [^ ]+) +# GetParam\(\) = .*/\1/'
}
