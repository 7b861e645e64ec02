# bash completion for orvcat(1): its commands, their options, folders for DIR and Paradox
# tables (.DB in any letter case) for dump, folders for --to.

# Folders, and with a pattern (a lower-case suffix such as .db), the files whose name ends
# in it in any letter case.
_orvcat_paths()
{
    local cur=$1 suffix=$2 path
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -d -- "$cur"))
    [[ -z $suffix ]] && return
    for path in $(compgen -f -- "$cur"); do
        [[ ! -d $path && ${path,,} == *"$suffix" ]] && COMPREPLY+=("$path")
    done
}

_orvcat()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W 'dump sample list facets update whatsnew fetch library --help --version' -- "$cur"))
        return
    fi

    local command=${COMP_WORDS[1]} options
    case $command in
        dump) options='' ;;
        sample) options='--files --seed' ;;
        list) options='--filter --search --near --count' ;;
        facets) options='--filter --json' ;;
        update) options='--from' ;;
        whatsnew) options='--all --json' ;;
        fetch) options='--all-shown --to --unpack' ;;
        library) options='--to --clear-rejected' ;;
        *) return ;;
    esac

    case $prev in
        --files | --seed | --filter | --search | --near | --all-shown)
            return ;;   # a number or a text of the user's own
        --to)
            _orvcat_paths "$cur"
            return ;;
        --from)
            _orvcat_paths "$cur" .zip
            return ;;
    esac

    # What is given already: the positional argument, and options not to offer twice.
    local i word positional=0 given=' '
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --files | --seed | --filter | --search | --near | --from | --all-shown | --to) given+="$word "; ((i++)) ;;
            -*) given+="$word " ;;
            *) ((positional++)) ;;
        esac
    done
    local remaining=() option
    for option in $options; do
        [[ $given == *" $option "* ]] || remaining+=("$option")
    done

    # fetch takes names of the user's own after DIR: only its options are offered.
    if [[ $cur == -* ]] || ((positional > 0)); then
        COMPREPLY=($(compgen -W "${remaining[*]}" -- "$cur"))
        return
    fi
    if [[ $command == dump ]]; then
        _orvcat_paths "$cur" .db
    else
        _orvcat_paths "$cur"
    fi
}

complete -F _orvcat orvcat
