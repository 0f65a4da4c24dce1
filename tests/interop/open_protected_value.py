#!/usr/bin/python3
"""Opens a protected settings value with python3-cryptography: KEYFILE VALUE -> clear text."""
import base64
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MARKER = b"{wsdp1}"


def main():
    key = open(sys.argv[1], "rb").read()
    value = sys.argv[2].encode()
    if not value.startswith(MARKER):
        sys.exit("no marker")
    sealed = base64.b64decode(value[len(MARKER):], validate=True)
    nonce, body = sealed[:12], sealed[12:]
    sys.stdout.buffer.write(AESGCM(key).decrypt(nonce, body, MARKER))


if __name__ == "__main__":
    main()
