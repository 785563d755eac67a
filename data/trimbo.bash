# bash completion for trimbo
#
#   trimbo /<Tab>          the programs that "trimbo /list" shows, as "/<Name>:"
#   trimbo /Chrome:<Tab>   that program's profiles (and "all"), as /list names them
#   trimbo --<Tab>         --help, --list, --jobs=, --min-gain= and the other switches
#
# Everything comes from one "trimbo /list" per completion, so completing costs
# what listing does, and the names are the ones the command line accepts.

# Prints "<program>:<profile>" for every profile that /list shows, and
# "<program>:" for every program.
_trimbo_profiles()
{
    "$1" /list 2>/dev/null | awk '
        NR <= 2 { next }
        /^[^ ]/ {
            program = $0
            sub(/  \(running\)$/, "", program)
            if (program == "No supported programs found on this computer." || program == "Custom profiles" \
                || program ~ /^Total: [0-9]+ databases, /)
                program = ""
            else
                print program ":"
            next
        }
        /^    [^ ]/ && program != "" {
            profile = substr($0, 5)
            sub(/ *[0-9]+ databases, .*$/, "", profile)
            print program ":" profile
        }'
}

_trimbo()
{
    local cur prev words cword
    # ":" separates program and profile inside one argument, not two words.
    _init_completion -n : || return

    # The word as typed, without its quoting, and its "/" or "-" prefix.
    local typed=${cur#[\"\']}
    typed=${typed//\\/}
    if [[ $typed == --* ]]; then
        COMPREPLY=($(compgen -W '--help --list --jobs= --min-gain= --skip-running --scheduled --json' -- "$typed"))
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    local prefix=${typed:0:1}
    if [[ $prefix != / && $prefix != - ]]; then
        [[ -z $typed ]] && prefix=/ || return
    fi
    local wanted=${typed:1}

    local -a candidates=()
    local entry program typedProgram=${wanted%%:*}
    while IFS= read -r entry; do
        program=${entry%%:*}
        if [[ $wanted != *:* ]]; then
            [[ $entry == *: ]] && candidates+=("$entry")
        # Program names ignore case, as the command line does; the program part
        # stays as typed, since bash replaces only what follows the colon.
        elif [[ ${program,,} == "${typedProgram,,}" ]]; then
            [[ $entry == *: ]] && entry+=all
            candidates+=("$typedProgram:${entry#*:}")
        fi
    done < <(_trimbo_profiles "$1")

    local lowered=${wanted,,} candidate
    COMPREPLY=()
    for candidate in "${candidates[@]}"; do
        [[ ${candidate,,} == "$lowered"* ]] || continue
        # Blanks and shell characters are quoted, so the word stays one argument.
        COMPREPLY+=("$(printf '%q' "$prefix$candidate")")
    done
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace
    __ltrim_colon_completions "$cur"
}

complete -F _trimbo trimbo
