# Sourced after a fresh test prefix exists (BUILD and WINEPREFIX set). Makes, in
# $BUILD/testca/, a test CA with a certificate for the name localhost signed by it, and a
# self-signed localhost certificate that nothing trusts; then trusts the CA inside this
# Wine prefix only: the host's own trust store is never touched. The server certificate
# names localhost and not 127.0.0.1, so the tests can show a host name mismatch.
# RSA keys, not ECDSA: Wine 8's crypt32 turns a certificate's ECDSA signature into r||s
# without padding r and s to the key's size, so a signature whose r or s happens to be
# below 2^248 (about one in 128) fails to verify and WinHTTP refuses the chain
# (ERROR_WINHTTP_SECURE_CHANNEL_ERROR); with two such signatures, about one fresh CA in 64
# would fail every HTTPS test of its run. An RSA signature has a fixed length.
qv_setup_test_ca() {
  local dir="$BUILD/testca"
  local trust="$BUILD/bin/ca_trust.exe"
  if [ ! -f "$trust" ]; then
    echo "ca.sh: $trust is not built; the HTTPS tests will fail certificate checks" >&2
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes \
      -keyout ca.key -out ca.pem -days 30 -subj "/CN=quorvi test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes \
      -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:localhost" \
      "basicConstraints=critical,CA:FALSE" "extendedKeyUsage=serverAuth" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out server.pem -days 30 -extfile server.ext 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes \
      -keyout untrusted.key -out untrusted.pem -days 30 -subj "/CN=localhost" \
      -addext "subjectAltName=DNS:localhost" 2>/dev/null
    openssl x509 -in ca.pem -outform der -out ca.der
  ) || { echo "ca.sh: openssl failed" >&2; return 1; }
  wine "$trust" "$(winepath -w "$dir/ca.der")" || { echo "ca.sh: ca_trust failed" >&2; return 1; }
}
qv_setup_test_ca
