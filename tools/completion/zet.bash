# bash completion for zet, the command-line tool of zetmotion.
# Installed as share/bash-completion/completions/zet; to try it: source this file.
_zet() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="scan status servo move param io reg table info flash log sim help"
    local globals="--port --device --slave --baud --log-dir --log-name --log-level --log --help --version"

    case $prev in
        --device | --link | --record)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --log-dir)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --log)
            COMPREPLY=($(compgen -W "on off" -- "$cur")); return ;;
        --dir)
            COMPREPLY=($(compgen -W "+ - pos neg positive negative" -- "$cur")); return ;;
        --port | --slave | --baud | --log-name | --log-level | --pos | --vel | --timeout | --interval | \
        --count | --items | --address | --lines | --level | --mode | --slaves | --period)
            return ;;
    esac

    # The command is the first word that is neither an option nor an option's value.
    local i cmd="" sub=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | --device | --slave | --baud | --log-dir | --log-name | --log-level | --log) ((i++)) ;;
            -*) ;;
            *) if [ -z "$cmd" ]; then cmd=${words[i]}; elif [ -z "$sub" ]; then sub=${words[i]}; fi ;;
        esac
    done

    local subs="" opts=""
    case $cmd in
        "") COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")); return ;;
        help) COMPREPLY=($(compgen -W "$commands man" -- "$cur")); return ;;
        scan) opts="--slaves --json" ;;
        status) opts="--watch --interval --count --json --csv" ;;
        servo) subs="on off reset" ;;
        move) subs="abs inc vel limit stop home"
              opts="--pos --vel --dir --wait --timeout --no-stop --record --period --emergency" ;;
        param) subs="get set save"; opts="--rom --json" ;;
        io) subs="show set"; opts="--json" ;;
        reg) subs="read write"; opts="--dword --json" ;;
        table) subs="dump load set run save reload"; opts="--items --save --mode --wait --timeout --json" ;;
        info) opts="--json" ;;
        flash) subs="write erase status"; opts="--address --erase" ;;
        log) subs="where msg tail"; opts="--level --lines" ;;
        sim) opts="--slaves --count --link --trace --limits --home --profile --silent --delay --byte-delay --bad-crc --wrong-slave --wrong-function --cut --exception --babble" ;;
    esac
    if [ -n "$subs" ] && [ -z "$sub" ] && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts $globals" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _zet zet
