#!/usr/bin/env python3
"""The private-key blob of the server, written from its format description
alone: base64(AES-256-GCM(base64(PEM)) + tag) "|" base64(iv) "|" base64(salt).

  privatekeyblob.py open  <key hex>            < blob   -> PEM on stdout
  privatekeyblob.py make  <key hex> <salt hex> < PEM    -> blob on stdout
"""
import base64
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    mode, key = sys.argv[1], bytes.fromhex(sys.argv[2])
    data = sys.stdin.buffer.read()
    if mode == "open":
        parts = data.strip().split(b"|")
        sealed, iv = base64.b64decode(parts[0]), base64.b64decode(parts[1])
        sys.stdout.buffer.write(base64.b64decode(AESGCM(key).decrypt(iv, sealed, None)))
    else:
        salt = bytes.fromhex(sys.argv[3])
        iv = os.urandom(12)
        sealed = AESGCM(key).encrypt(iv, base64.b64encode(data), None)
        sys.stdout.buffer.write(b"|".join(base64.b64encode(p) for p in (sealed, iv, salt)))


if __name__ == "__main__":
    main()
