#!/usr/bin/env bash
# test_certs.sh DIR: a private CA and certificates for TLS tests, made with
# the openssl command in DIR (EC P-256 keys, valid for two days, keys 0600):
#   ca.pem ca.key             the CA
#   localhost.pem/.key        signed by the CA for localhost, 127.0.0.1 and ::1
#   other.pem/.key            signed by the CA for other.example only
#   self.pem/.key             self-signed for localhost (no CA behind it)
set -euo pipefail
dir=${1:?directory}
cd "$dir"
umask 077
newkey=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${newkey[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=NEB test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

leaf() {  # leaf NAME CN SUBJECT_ALT_NAMES
  openssl req -new "${newkey[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "$1.ext" \
    -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
leaf localhost localhost "DNS:localhost,IP:127.0.0.1,IP:::1"
leaf other other.example "DNS:other.example"

openssl req -x509 "${newkey[@]}" -keyout self.key -out self.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
chmod 0644 ./*.pem
