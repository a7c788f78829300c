#!/usr/bin/env bash
# The bash completion, sourced into this plain bash without the
# bash-completion package, completing command lines of the menu bound to
# the scripted fake PBX and of the demo on the simulator.
#
# Usage: completion_test.sh COMPLETION FAKE_MENU DEMO
set -uo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 COMPLETION FAKE_MENU DEMO" >&2
    exit 2
fi
completion=$1
fake_menu=$2
demo=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=/dev/null
source "$completion" || exit 1

# The fake's script (fake.h): a rule a line, the command, a tab, its
# actions. The parameter check answers four numbers unless a case says
# otherwise.
export KEDO2_FAKE_SCRIPT=$scratch/script KEDO2_FAKE_LOG=$scratch/log
# The fake menu's node lock (tests/support/program.h): --list takes none,
# but a menu program built for the tests never looks for the machine's.
export KEDO2_TEST_LOCK_FILE=$scratch/kedo2-tune.lock
fake_answers()
{
    local parameters=$1 list=$2
    {
        [[ -n $parameters ]] && printf 'kedo2 tune menu-support 0\tout:%s\n' "$parameters"
        [[ -n $list ]] && printf 'kedo2 tune menu-support 1\tout:%s\n' "$list"
    } >"$KEDO2_FAKE_SCRIPT"
    : >"$KEDO2_FAKE_LOG"
}

# The demo's simulated node, fresh.
export KEDO2_SIM_STATE=$scratch/sim-state

failures=0
cases=0

# compopt works only while bash itself completes: here a stand-in records
# what the completion asks of it.
compopt_asked=()
compopt()
{
    compopt_asked+=("$*")
}

# complete NAME PROGRAM LINE BREAKS EXPECTED: completes LINE (the cursor at
# its end) as bash would for PROGRAM with COMP_WORDBREAKS set to BREAKS, and
# compares the replies, sorted and joined by spaces, with EXPECTED. Nothing
# may reach the terminal meanwhile: Tab is being pressed there.
complete_line()
{
    local name=$1 program=$2 line=$3 breaks=$4 expected=$5
    local COMP_LINE=$line COMP_POINT=${#line} COMP_WORDBREAKS=$breaks
    local -a COMP_WORDS COMPREPLY
    local COMP_CWORD
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    cases=$((cases + 1))

    compopt_asked=()
    _kedo2_tune "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" \
        >"$scratch/shown" 2>&1
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [[ $got != "$expected" ]]; then
        printf 'FAIL %s: "%s" offers "%s", not "%s"\n' "$name" "$line" "$got" "$expected" >&2
        failures=$((failures + 1))
    fi
    if [[ -s $scratch/shown ]]; then
        printf 'FAIL %s: "%s" shows on the terminal: %s\n' "$name" "$line" "$(cat "$scratch/shown")" >&2
        failures=$((failures + 1))
    fi
}

# expect_space NAME WANTED: whether the last completion let bash add a
# space after its reply ("space") or asked it not to ("nospace").
expect_space()
{
    local name=$1 wanted=$2 got=space
    [[ " ${compopt_asked[*]} " == *" -o nospace "* ]] && got=nospace
    if [[ $got != "$wanted" ]]; then
        printf 'FAIL %s: %s after the reply, not %s\n' "$name" "$got" "$wanted" >&2
        failures=$((failures + 1))
    fi
}

# What the fake was sent since its answers were set, joined by "; ".
sent()
{
    paste -sd ';' "$KEDO2_FAKE_LOG" | sed 's/;/; /g'
}

expect_sent()
{
    local name=$1 expected=$2
    local got
    got=$(sent)
    if [[ $got != "$expected" ]]; then
        printf 'FAIL %s: the fake was sent "%s", not "%s"\n' "$name" "$got" "$expected" >&2
        failures=$((failures + 1))
    fi
}

bash_breaks=$' \t\n"\'><=;|&(:'
blank_breaks=$' \t\n'
m=$fake_menu
all_long="--check --cos= --device --dry-run --echo= --help --json --list --print --rx-voice-level= --show --swap= --timeout= --tx-a-level= --tx-b-level= --version --write"

# ---- Options and their words: nothing is asked of the PBX ----
fake_answers "0,0,0,0" "usb1,usb0"
# name | line | COMP_WORDBREAKS | the replies
while IFS='|' read -r name line breaks expected; do
    complete_line "$name" "$m" "$line" "${!breaks}" "$expected"
done <<EOF
EveryLongOption|kedo2-tune --|bash_breaks|$all_long
EveryOption|kedo2-tune -|bash_breaks|$all_long -V -h -n
OptionsByPrefix|kedo2-tune --tx|bash_breaks|--tx-a-level= --tx-b-level=
OptionsByShorterPrefix|kedo2-tune --t|bash_breaks|--timeout= --tx-a-level= --tx-b-level=
OneOption|kedo2-tune --wr|bash_breaks|--write
ShowAndSwap|kedo2-tune --s|bash_breaks|--show --swap=
DryRun|kedo2-tune --dr|bash_breaks|--dry-run
AfterAnotherOption|kedo2-tune --print --ch|bash_breaks|--check
UnknownPrefix|kedo2-tune --x|bash_breaks|
EchoWords|kedo2-tune --echo=|bash_breaks|off on
EchoWordByPrefix|kedo2-tune --echo=of|bash_breaks|off
CosWords|kedo2-tune --cos=|bash_breaks|keyed unkeyed
CosWordWithoutBreakAtEquals|kedo2-tune --cos=u|blank_breaks|--cos=unkeyed
LevelIsANumber|kedo2-tune --rx-voice-level=|bash_breaks|
NoOperand|kedo2-tune |bash_breaks|
EOF
expect_sent "OptionsAskNothing" ""

# ---- A space after a whole word only, none before a value after "=" ----
# name | line | the replies | after them
while IFS='|' read -r name line expected space; do
    complete_line "$name" "$m" "$line" "$bash_breaks" "$expected"
    expect_space "$name" "$space"
done <<EOF
EchoWantsItsWord|kedo2-tune --ec|--echo=|nospace
CosWantsItsWord|kedo2-tune --co|--cos=|nospace
SwapWantsAName|kedo2-tune --sw|--swap=|nospace
RxLevelWantsANumber|kedo2-tune --rx|--rx-voice-level=|nospace
TxLevelsWantANumber|kedo2-tune --tx|--tx-a-level= --tx-b-level=|nospace
WriteIsWhole|kedo2-tune --wr|--write|space
JsonIsWhole|kedo2-tune --show --js|--json|space
EchoWordIsWhole|kedo2-tune --echo=o|off on|space
EOF

# ---- Device names, from the program's own --list ----
# name | line | COMP_WORDBREAKS | the replies
while IFS='|' read -r name line breaks expected; do
    fake_answers "0,0,0,0" "usb1,usb0,radio"
    complete_line "$name" "$m" "$line" "${!breaks}" "$expected"
    expect_sent "$name" "kedo2 tune menu-support 0; kedo2 tune menu-support 1"
done <<EOF
AfterShortDevice|kedo2-tune -n |bash_breaks|radio usb0 usb1
AfterShortDeviceByPrefix|kedo2-tune -n us|bash_breaks|usb0 usb1
AfterLongDevice|kedo2-tune --device |bash_breaks|radio usb0 usb1
LongDeviceWithEquals|kedo2-tune --device=u|bash_breaks|usb0 usb1
Swap|kedo2-tune --print --swap=|bash_breaks|radio usb0 usb1
SwapByPrefix|kedo2-tune --swap=r|bash_breaks|radio
SwapWithoutBreakAtEquals|kedo2-tune --swap=usb|blank_breaks|--swap=usb0 --swap=usb1
NoSuchDevice|kedo2-tune -n x|bash_breaks|
EOF

# ---- Nothing when --list fails ----
# name | parameter answer | list answer | line
while IFS='|' read -r name parameters list line; do
    fake_answers "$parameters" "$list"
    complete_line "$name" "$m" "$line" "$bash_breaks" ""
done <<EOF
ParametersUnreadable|Unable to connect\n|usb0,usb1|kedo2-tune -n |
ConsoleSaysNothing||usb0,usb1|kedo2-tune --swap=
ListGivesNoAnswer|0,0,0,0||kedo2-tune -n u
EOF
# A program that cannot be started at all.
complete_line "NoSuchProgram" "$scratch/no-such-program" "kedo2-tune -n " "$bash_breaks" ""

# ---- Empty names are not offered ----
fake_answers "0,0,0,0" ",usb0,,usb1"
complete_line "EmptyNamesAfterShortDevice" "$m" "kedo2-tune -n " "$bash_breaks" "usb0 usb1"
fake_answers "0,0,0,0" ",usb0,,usb1"
complete_line "EmptyNamesAfterSwap" "$m" "kedo2-tune --swap=" "$bash_breaks" "usb0 usb1"

# ---- A program typed as ~/...: the one in the home folder ----
# ./~/bin/kedo2-tune in the current folder lists a decoy.
mkdir -p "$scratch/home/bin" "$scratch/here/~/bin"
ln -s "$(realpath "$fake_menu")" "$scratch/home/bin/kedo2-tune"
printf '#!/bin/sh\necho decoy\n' >"$scratch/here/~/bin/kedo2-tune"
chmod +x "$scratch/here/~/bin/kedo2-tune"
fake_answers "0,0,0,0" "usb1,usb0"
saved_home=$HOME
HOME=$scratch/home
cd "$scratch/here" || exit 1
complete_line "ProgramInTheHomeFolder" "~/bin/kedo2-tune" "~/bin/kedo2-tune -n " "$bash_breaks" \
    "usb0 usb1"
cd - >/dev/null || exit 1
HOME=$saved_home

# ---- The demo: the simulator's devices ----
complete_line "Demo" "$demo" "kedo2-tune-demo -n u" "$bash_breaks" "usb0 usb1 usb_spare"

# ---- As bash itself calls it ----
registered=$(complete -p kedo2-tune kedo2-tune-demo 2>&1)
if [[ $registered != *"-F _kedo2_tune kedo2-tune"*"-F _kedo2_tune kedo2-tune-demo"* ]]; then
    printf 'FAIL Registered: complete -p says "%s"\n' "$registered" >&2
    failures=$((failures + 1))
fi

if ((failures)); then
    echo "$failures of the completion's checks failed" >&2
    exit 1
fi
echo "completion: $cases command lines completed as expected"
