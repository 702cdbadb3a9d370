#!/usr/bin/env bash
# The bash completions of kesta and kesta-sim, driven as bash drives them:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read.
#
#   test_completion.sh COMPLETION_DIR KESTA KESTA_SIM
#       the functions from the source tree, against a kesta stand-in whose
#       --list is known, the real kesta's --list, and the real kesta-sim --help
#   test_completion.sh --installed PREFIX
#       bash-completion finds the completions installed under PREFIX/share
#       (exit 77, skipped, without bash-completion)
set -u

failures=0
mode=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# complete FILE FUNCTION WORD... : the completions offered for the last
# word, sorted, space-separated; with bash-completion's own functions loaded
# first when helpers names its loader.
helpers=
complete_line() {
    local file=$1 function=$2
    shift 2
    (
        cd "$work/files" || exit 1
        # shellcheck disable=SC1090
        [ -z "$helpers" ] || source "$helpers"
        # shellcheck disable=SC1090
        source "$file"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd ' ' -
    )
}

check() {
    local what=$mode$1 got=$2 expected=$3
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $what: got [$got], expected [$expected]"
        failures=$((failures + 1))
    else
        echo "ok:   $what: [$got]"
    fi
}

# check_words has|lacks WHAT GOT WORD...: membership in a completion list.
check_words() {
    local want=$1 what=$mode$2 got=" $3 " word held
    shift 3
    for word; do
        case $got in
        *" $word "*) held=has ;;
        *) held=lacks ;;
        esac
        if [ "$held" != "$want" ]; then
            if [ "$want" = has ]; then
                echo "FAIL: $what: [$got] lacks $word"
            else
                echo "FAIL: $what: [$got] holds $word"
            fi
            failures=$((failures + 1))
            return
        fi
    done
    if [ "$want" = has ]; then
        echo "ok:   $what: has $*"
    else
        echo "ok:   $what: none of $*"
    fi
}

mkdir -p "$work/files/logs"
touch "$work/files/pass.jsonl" "$work/files/bench.log"
files="bench.log logs pass.jsonl"

if [ "${1:-}" = --installed ]; then
    prefix=$(realpath "$2")
    loader=/usr/share/bash-completion/bash_completion
    if [ ! -f "$loader" ]; then
        echo "skipped: no bash-completion (apt-get install bash-completion)"
        exit 77
    fi
    for program in kesta kesta-sim; do
        [ -x "$prefix/bin/$program" ] || continue
        function=_${program//-/_}
        got=$(
            cd "$work/files" || exit 1
            # The prefix alone where bash-completion looks, as /usr/local and
            # /usr are by default.
            export BASH_COMPLETION_USER_DIR=$work/none XDG_DATA_DIRS=$prefix/share
            export PATH=$prefix/bin:$PATH
            # shellcheck disable=SC1090
            source "$loader"
            __load_completion "$program" || { echo "no completion found"; exit 0; }
            shopt -s extdebug
            read -r _ _ from < <(declare -F "$function")
            echo "from $from"
            case $program in
            kesta) COMP_WORDS=(kesta --l) ;;
            kesta-sim) COMP_WORDS=(kesta-sim --sil) ;;
            esac
            COMP_CWORD=1
            "$function" "$program" "${COMP_WORDS[1]}" "$program"
            echo "${COMPREPLY[*]}"
        )
        case $program in
        kesta) expected="--list --log" ;;
        kesta-sim) expected="--silent" ;;
        esac
        check "bash-completion loads $program's" "$got" \
            "from $prefix/share/bash-completion/completions/$program"$'\n'"$expected"
    done
    [ "$failures" = 0 ]
    exit
fi

completions=$(realpath "$1") kesta=$(realpath "$2") kesta_sim=$(realpath "$3")

# A kesta whose --list is known: a plain port, a USB one with all its
# details, one with nothing but its status; and one that lists nothing.
cat >"$work/kesta" <<'STUB'
#!/bin/sh
[ "$1" = --list ] || exit 1
cat <<'LIST'
/dev/ttyS0  driver serial  -- free
/dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, serial A50285BI, /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, latency timer 16 ms  -- busy: held by minicom (pid 4242)
/dev/ttyUSB10  -- no permission: join the group dialout
LIST
STUB
mkdir -p "$work/empty"
cat >"$work/empty/kesta" <<'STUB'
#!/bin/sh
echo "No serial ports found."
STUB
chmod +x "$work/kesta" "$work/empty/kesta"

# Every case twice: the functions alone, and with bash-completion's helpers
# (its _filedir) loaded, as an installed system has them.
cases() {
    ports="/dev/ttyS0 /dev/ttyUSB0 /dev/ttyUSB10"
    options="--a0-limits --ask-serial --batch --db --db-init --force-console --forward --help --junit --list --log --operator --parallel --passes --serial --station --summary --version --wait"
    run_options="--a0-limits --ask-serial --batch --db --db-init --force-console --junit --log --operator --parallel --passes --serial --station --wait"
    summary_options="--db --export --format --host --operator --report --serial --since --station --until"
    # words (the last is the one completed) | expected
    while IFS='|' read -r words expected; do
        read -r -a line <<<"$words"
        [[ $words == *' ' ]] && line+=("")
        check "kesta ${words}" "$(complete_line "$completions/kesta" _kesta "$work/kesta" "${line[@]}")" "$expected"
    done <<EOF_CASES
 |$ports
/dev/ttyU|/dev/ttyUSB0 /dev/ttyUSB10
/dev/ttyUSB1|/dev/ttyUSB10
-|$options
--l|--list --log
--s|--serial --station --summary
--w|--wait
--wait |$ports
--wait=60 /dev/ttyS|/dev/ttyS0
--wait /dev/ttyS0 --l|--log
--passes 2 |$ports
--passes 2 --serial SN1 /dev/ttyUSB1|/dev/ttyUSB10
--ask-serial -|$run_options
--junit |$files
--junit=pa|--junit=pass.jsonl
--operator |
-- |$ports
-- -h |
--log |$files
--log pa|pass.jsonl
--log pass.jsonl |$ports
--log pass.jsonl /dev/ttyS|/dev/ttyS0
--log = pa|pass.jsonl
--log = pass.jsonl /dev/ttyUSB|/dev/ttyUSB0 /dev/ttyUSB10
--log pass.jsonl /dev/ttyS0 |
--log=pass.jsonl /dev/ttyS|/dev/ttyS0
--log=pa|--log=pass.jsonl
--summary |$files
--summary pass.jsonl b|bench.log
--summary -|$summary_options
--summary --s|--serial --since --station
--summary pass.jsonl --|$summary_options
--summary --format |csv json text
--summary --format j|json
--summary --format = c|csv
--summary --format=t|--format=text
--summary --report pa|pass.jsonl
--summary --station |
--summary --station bench-3 pa|pass.jsonl
--summary --until 2026-12-23 --report=pa|--report=pass.jsonl
--summary -- --f|
--f|--force-console --forward
--forward |$files
--forward -|--db --list-held --retry-held
--forward pass.jsonl --l|--list-held
--forward pass.jsonl --db |
--forward pass.jsonl --db DSN=line2 b|bench.log
--forward --db=DSN=line2 pa|pass.jsonl
/dev/ttyS0 --log pass.jsonl --d|--db --db-init
/dev/ttyS0 --db |
/dev/ttyS0 |
/dev/ttyS0 --pa|--parallel --passes
/dev/ttyS0 -|$run_options
/dev/ttyS0 --wait --junit pa|pass.jsonl
/dev/ttyS0 --passes 3 --s|--serial --station
/dev/ttyS0 --passes |
/dev/ttyS0 --junit pa|pass.jsonl
--list |
--version |
pa|pass.jsonl
/dev/nonesuch|
EOF_CASES

    check "kesta with no ports listed" \
        "$(complete_line "$completions/kesta" _kesta "$work/empty/kesta" "")" ""

    # The real kesta: the first word of each line of its own listing.
    listed=$("$kesta" --list | awk '/^[^[:space:]]/ && $0 != "No serial ports found." { print $1 }' |
             LC_ALL=C sort | paste -sd ' ' -)
    check "kesta's own --list" "$(complete_line "$completions/kesta" _kesta "$kesta" "")" "$listed"

    # kesta-sim: every option its --help gives is offered, and after each one
    # what its argument word asks for: files after FILE or PATH, nothing after
    # any other (N, MS, P=V, SEED), the options again after one that takes none.
    sim() { complete_line "$completions/kesta-sim" _kesta_sim "$kesta_sim" "$@"; }
    all=$(sim -)
    all_options=$(sim "")
    check "kesta-sim with nothing typed" "$all_options" "$all"
    check_words has "kesta-sim -" "$all" --latency --version
    check_words lacks "kesta-sim -" "$all" "--refuse[=PREFIX]" --refuse=SC= --refuse=B? FILE MS
    helped=0
    while read -r option argument; do
        helped=$((helped + 1))
        check_words has "kesta-sim - (from --help)" "$all" "$option"
        case $argument in
        FILE | PATH) expected=$files ;;
        ?*) expected= ;;
        *) expected=$all ;;
        esac
        check "kesta-sim $option ''" "$(sim "$option" "")" "$expected"
        [ -n "$argument" ] && check "kesta-sim $option = ''" "$(sim "$option" = "")" "$expected"
        case $argument in
        FILE | PATH)
            check "kesta-sim $option pa" "$(sim "$option" pa)" "pass.jsonl"
            check "kesta-sim $option = pa" "$(sim "$option" = pa)" "pass.jsonl"
            ;;
        esac
    done < <("$kesta_sim" --help |
             sed -nE 's/^  (--[a-z][a-z0-9-]*)(\[=[A-Z]+\])?( ([A-Z][^ ]*))?( .*)?$/\1 \4/p')
    if [ "$helped" -lt 10 ]; then
        echo "FAIL: kesta-sim --help gave $helped options: its layout is not the one read here"
        failures=$((failures + 1))
    fi
    got=$(sim --st)
    check "kesta-sim --st" "$got" "--stray --stuck"
    check "kesta-sim --stuck B=" "$(sim --stuck B=)" ""
    check_words has "kesta-sim --silent -" "$(sim --silent -)" --stuck --help
    check "kesta-sim --quiet pa" "$(sim --quiet pa)" ""
}

cases
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
    helpers=$loader mode="with bash-completion: " cases
else
    echo "not run with bash-completion's helpers: no $loader (apt-get install bash-completion)"
fi

[ "$failures" = 0 ] && echo "all completions as expected"
[ "$failures" = 0 ]
