# bash completion for zarnetctl

_zarnetctl() {
  local cur prev words cword
  _init_completion || return

  local commands="drives info status setup unlock lock passwd reset units watch fp image format"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --log) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --log) _filedir; return ;;
    --device|--lun|--label|--name) return ;;
    --fs) COMPREPLY=($(compgen -W "exfat fat32 ntfs" -- "$cur")); return ;;
  esac

  case $command in
    "")
      COMPREPLY=($(compgen -W "$commands --log --version --help" -- "$cur")) ;;
    drives|status|lock|watch)
      COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
    info)
      COMPREPLY=($(compgen -W "--device --json --verbose --help" -- "$cur")) ;;
    setup|reset)
      COMPREPLY=($(compgen -W "--yes --json --help" -- "$cur")) ;;
    unlock|passwd)
      COMPREPLY=($(compgen -W "--password-stdin --json --help" -- "$cur")) ;;
    units)
      COMPREPLY=($(compgen -W "--device --help" -- "$cur")) ;;
    fp)
      COMPREPLY=($(compgen -W "list rename delete enroll --name --yes --password-stdin --help" -- "$cur")) ;;
    image)
      if [[ ${words[cword-1]} == write ]]; then _filedir iso; return; fi
      COMPREPLY=($(compgen -W "write --device --yes --help" -- "$cur")) ;;
    format)
      COMPREPLY=($(compgen -W "--label --lun --vendor-commands --drive --fs --yes --help" -- "$cur")) ;;
  esac
}
complete -F _zarnetctl zarnetctl
