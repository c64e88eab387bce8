# bash completion for brivane-report: options, logs and folders of logs,
# files for --html; nothing is offered for the values of --db, --since,
# --until, --station, --unit, --serve, --silent-after and --min-yield, which
# no file names.
_brivane_report() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --html)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --db | --since | --until | --station | --unit | --serve | --silent-after | --min-yield)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--db --since --until --station --unit --csv --html --serve --silent-after --min-yield --version --help" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -X '!*.jsonl' -- "$cur"; compgen -d -- "$cur")
}
complete -o filenames -F _brivane_report brivane-report
