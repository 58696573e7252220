# bash completion for korvadesk-cli                        -*- shell-script -*-

# Local IPv4 addresses, for --interface.
_korvadesk_cli_addresses()
{
    ip -4 -o addr show 2>/dev/null | awk '{ sub("/.*", "", $4); print $4 }'
}

# The product type names of the settings file the command line names, for set and delete.
_korvadesk_cli_product_types()
{
    local program=$1
    shift
    "$program" "$@" product-type list --format csv 2>/dev/null |
        awk -F, 'NR > 1 && $1 !~ /^"/ { print $1 }'
}

_korvadesk_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local commands="scan ping send-config upgrade product-type batch-settings reset batch watch inventory history runs version database"
    local global="--help -h --version --config-home --config --database --keep-days"

    # What the words so far name: the subcommand, product-type's own one, the positional
    # arguments, and the settings options to hand on when the program is asked.
    local i word command="" sub="" positionals=0
    local -a settings=()
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
            --config)
                settings+=(--config "${words[i + 1]}")
                ((i++))
                continue
                ;;
            --config-home)
                settings+=(--config-home)
                continue
                ;;
            --interface | --seconds | --format | --count | --server | --user | --file | \
                --mode | --ping-count | --timeout | --max-downloads | --wait | --expect | \
                --every | --offline-after | --forget-after | --metrics | --web-config | --rounds | \
                --max-in-flight | --arp-rate | --verify-seconds | --verify-settle | --max-failures | \
                --canary | --database | --keep-days | --state | --product-type | --forget | --export | \
                --import | --since | --kind | --discover-every | --targets | --site)
                ((i++))
                continue
                ;;
            --version)
                # A value only as product-type set's software version.
                [[ $sub == set ]] && ((i++))
                continue
                ;;
            -*) continue ;;
        esac
        if [[ -z $command ]]; then
            command=$word
        elif [[ ($command == product-type || $command == database) && -z $sub ]]; then
            sub=$word
        else
            ((positionals++))
        fi
    done

    case $prev in
        --config | --expect | --web-config | --database | --export | --import | --targets)
            _filedir
            return
            ;;
        --format)
            case $command${sub:+ $sub} in
                scan) COMPREPLY=($(compgen -W "table csv json jsonl" -- "$cur")) ;;
                batch) COMPREPLY=($(compgen -W "lines json jsonl" -- "$cur")) ;;
                "product-type list") COMPREPLY=($(compgen -W "table csv json" -- "$cur")) ;;
                "product-type check" | version)
                    COMPREPLY=($(compgen -W "table json" -- "$cur"))
                    ;;
                watch) COMPREPLY=($(compgen -W "table jsonl json" -- "$cur")) ;;
                inventory) COMPREPLY=($(compgen -W "table csv json ansible-yaml" -- "$cur")) ;;
                history | runs) COMPREPLY=($(compgen -W "table json" -- "$cur")) ;;
                *) COMPREPLY=($(compgen -W "text json" -- "$cur")) ;;
            esac
            return
            ;;
        --mode)
            COMPREPLY=($(compgen -W "scan-result range" -- "$cur"))
            return
            ;;
        --state)
            COMPREPLY=($(compgen -W "online offline new all" -- "$cur"))
            return
            ;;
        --kind)
            COMPREPLY=($(compgen -W "change run presence" -- "$cur"))
            return
            ;;
        --product-type | --forget | --since | --site)
            return
            ;;
        --interface)
            COMPREPLY=($(compgen -W "$(_korvadesk_cli_addresses)" -- "$cur"))
            return
            ;;
        --seconds | --count | --server | --user | --file | --ping-count | --timeout | \
            --max-downloads | --wait | --unicast | --range | --every | --offline-after | \
            --forget-after | --metrics | --rounds | --discover-every)
            return
            ;;
        --version)
            [[ $sub == set ]] && return
            ;;
    esac
    $split && return

    local options=""
    case $command${sub:+ $sub} in
        "") options="" ;;
        scan)
            options="--unicast --broadcast --interface --seconds --format --verbose -v --expect"
            options+=" --max-in-flight --arp-rate --no-record --site"
            ;;
        ping) options="--count --format" ;;
        send-config) options="--format" ;;
        upgrade)
            options="--interface --seconds --preflight --format --verify --verify-seconds"
            options+=" --verify-settle --no-record --site"
            ;;
        product-type) options="" ;;
        "product-type list") options="--format" ;;
        "product-type set")
            # Its --version (the software version) is the program's --version of $global.
            options="--server --user --file --password-stdin --format"
            ;;
        "product-type delete") options="--format" ;;
        "product-type check") options="--format --timeout" ;;
        batch-settings)
            options="--mode --range --ping-count --timeout --max-downloads --wait --format"
            ;;
        reset) options="--verbose -v --format --no-record --site" ;;
        batch)
            options="--unicast --broadcast --interface --seconds --format --preflight"
            options+=" --max-in-flight --arp-rate --verify --verify-seconds --verify-settle"
            options+=" --max-failures --canary --no-record --targets --outdated --product-type --site"
            ;;
        watch)
            options="--unicast --broadcast --interface --every --offline-after --forget-after"
            options+=" --expect --format --metrics --web-config --rounds --no-record --discover-every"
            options+=" --max-in-flight --arp-rate --site"
            ;;
        inventory)
            options="--state --outdated --product-type --format --forget --export --import"
            options+=" --site --all-sites"
            ;;
        history) options="--since --kind --format --site --all-sites" ;;
        runs) options="--format --site --all-sites" ;;
        version) options="--interface --format" ;;
        database) options="" ;;
        "database init") options="--format" ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
        return
    fi

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == product-type && -z $sub ]]; then
        COMPREPLY=($(compgen -W "list set delete check" -- "$cur"))
    elif [[ $command == database && -z $sub ]]; then
        COMPREPLY=($(compgen -W "init" -- "$cur"))
    elif [[ $command == database && $sub == init && $positionals -eq 0 ]]; then
        _filedir
    elif [[ $command == product-type && (($sub == set || $sub == delete) && $positionals -eq 0 ||
        $sub == check) ]]; then
        COMPREPLY=($(compgen -W "$(_korvadesk_cli_product_types "${words[0]}" "${settings[@]}")" \
            -- "$cur"))
    elif [[ $command == send-config && $positionals -eq 1 ]]; then
        _filedir
    fi
} &&
    complete -F _korvadesk_cli korvadesk-cli

# ex: filetype=sh
