# bash completion for brivane-flash: options, port names from --list-ports,
# and files for --image and --log; nothing is offered for the values of
# --wait, --count, --max-failures-in-row, --expect-sha256, --serve, --unit and --unit-pattern.
_brivane_flash() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --port)
            local ports
            ports=$(brivane-flash --list-ports 2>/dev/null | cut -d' ' -f1)
            mapfile -t COMPREPLY < <(compgen -W "$ports" -- "$cur")
            return
            ;;
        --image | --log)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --wait | --count | --max-failures-in-row | --expect-sha256 | --serve | --db | --station-name | --unit | --unit-pattern)
            return
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "--port --image --wait --quiet --json --log --db --station-name --demo --station --count --max-failures-in-row --serve --scan --unit --unit-pattern --once --expect-sha256 --list-ports --deliver --check-db --version --help" -- "$cur")
}
complete -o filenames -F _brivane_flash brivane-flash
