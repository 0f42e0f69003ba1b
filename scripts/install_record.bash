# What scripts/install.sh and scripts/uninstall.sh share: the install records.
# Each install to one DESTDIR and PREFIX keeps a record in the records folder
# (build/install_records, or $NEB_INSTALL_RECORDS), one line per entry:
#   destdir <DESTDIR>      prefix <PREFIX>
#   file <path>            a file it installed (the full path, DESTDIR included)
#   dir <path>             a folder that did not exist before it installed
# Fields are separated by one tab; paths holding a tab or a newline are refused.

records_dir() { echo "${NEB_INSTALL_RECORDS:-$1/install_records}"; }

# normal_path PATH: absolute, without . and .. parts, repeated or trailing slashes.
normal_path() { realpath -m -- "$1"; }

# record_file RECORDS DESTDIR PREFIX: the record of that install.
record_file() {
  local key
  key=$(printf '%s\n%s\n' "$2" "$3" | sha256sum | cut -c1-16)
  echo "$1/$key.txt"
}

# record_field RECORD NAME: the value of the record's first NAME line.
record_field() { awk -F'\t' -v n="$2" '$1 == n { print $2; exit }' "$1"; }

# record_paths RECORD NAME: every path of the record's NAME lines.
record_paths() { awk -F'\t' -v n="$2" '$1 == n { print $2 }' "$1"; }

# plain_path WHAT PATH: fails, saying so, when PATH holds a tab or a newline.
plain_path() {
  case $2 in
    *$'\t'* | *$'\n'*) echo "$1 holds a tab or a newline: refused" >&2; return 1 ;;
  esac
}
