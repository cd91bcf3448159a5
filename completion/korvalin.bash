# bash completion for korvalin: host options, --line kinds, serial device paths and the config
# file's profiles.

_korvalin_devices() {
  local d
  for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
    [ -e "$d" ] && printf '%s\n' "$d"
  done
}

_korvalin() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    # "--line=/dev/tt" arrives as "--line" "=" "/dev/tt" (or "--line" "=" while nothing follows).
    if [[ $cur == "=" ]]; then
      prev="${COMP_WORDS[COMP_CWORD-1]}"
      cur=""
    elif [[ $prev == "=" && $COMP_CWORD -ge 2 ]]; then
      prev="${COMP_WORDS[COMP_CWORD-2]}"
    fi
  fi

  # The value of an option given as the next word, or after '=' (split off by -s above).
  case "$prev" in
    --line)
      mapfile -t COMPREPLY < <(compgen -W "loopback null pty pty: tcp: telnet: rfc2217: $(_korvalin_devices)" -- "$cur")
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
      return
      ;;
    --rows)
      mapfile -t COMPREPLY < <(compgen -W "25 43 50" -- "$cur")
      return
      ;;
    --trace | --log)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --log-format)
      mapfile -t COMPREPLY < <(compgen -W "raw text hex text,elapsed hex,elapsed" -- "$cur")
      return
      ;;
    --map | --map-out)
      mapfile -t COMPREPLY < <(compgen -W "crlf crcrlf igncr lfcr lfcrlf ignlf bsdel delbs" -- "$cur")
      return
      ;;
    --profile)
      local config="$XDG_CONFIG_HOME"
      [[ $config == /* ]] || config="$HOME/.config"
      mapfile -t COMPREPLY < <(compgen -W "$(sed -n 's/^[[:blank:]]*\[\([A-Za-z0-9._-]*\)\].*/\1/p' \
        "$config/korvalin/config" 2>/dev/null)" -- "$cur")
      return
      ;;
    --escape)
      mapfile -t COMPREPLY < <(compgen -W "^] ^a ^t none" -- "$cur")
      return
      ;;
    --card-base | --card-irq | --scrollback)
      return
      ;;
  esac

  case "$cur" in
    --*)
      mapfile -t COMPREPLY < <(compgen -W "--line= --rows= --card-base= --card-irq= --real-card --no-mouse
        --log= --log-format= --map= --map-out= --trace= --profile= --no-config --escape= --scrollback=
        --no-history --help --version" -- "$cur")
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W "-h -V -a300 -b9600 -b57600 -b115200 -i0 -i5 -p7E1 -p8N1 -p8E1 -p8N2
        -p7O1 -c0 -c1 -fB -f1 -f0 -fH" -- "$cur")
      ;;
    *)
      mapfile -t COMPREPLY < <(compgen -W "$(_korvalin_devices)" -- "$cur")
      ;;
  esac
}

complete -F _korvalin korvalin
