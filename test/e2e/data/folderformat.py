#!/usr/bin/env python3
"""An encrypted folder's entries and files, written from the format
description alone. Metadata strings: base64(AES-128-GCM(base64(text)) + tag)
"|" base64(iv); file content: AES-128-GCM cipher text followed by the tag.

  folderformat.py entries <metadata key hex>            < stored document -> one JSON line per entry
  folderformat.py entry <metadata key hex> <number> <filename> <key hex> <iv hex> <tag hex>  -> the entry's JSON
  folderformat.py decrypt <key hex> <iv hex>            < content -> plain
  folderformat.py encrypt <key hex> <iv hex>            < plain   -> content
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def open_string(key, blob):
    sealed, iv = (base64.b64decode(p) for p in blob.split("|")[:2])
    return base64.b64decode(AESGCM(key).decrypt(iv, sealed, None))


def seal_string(key, text):
    iv = os.urandom(16)
    sealed = AESGCM(key).encrypt(iv, base64.b64encode(text), None)
    return base64.b64encode(sealed).decode() + "|" + base64.b64encode(iv).decode()


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "entries":
        key = bytes.fromhex(args[0])
        document = json.load(sys.stdin)
        for name, stored in document["files"].items():
            inner = json.loads(open_string(key, stored["encrypted"]))
            print(json.dumps({"name": name, "filename": inner["filename"], "mimetype": inner["mimetype"],
                              "key": base64.b64decode(inner["key"]).hex(),
                              "iv": base64.b64decode(stored["initializationVector"]).hex(),
                              "tag": base64.b64decode(stored["authenticationTag"]).hex()}))
    elif mode == "entry":
        key, number, filename, file_key, iv, tag = args
        inner = json.dumps({"key": base64.b64encode(bytes.fromhex(file_key)).decode(), "filename": filename,
                            "mimetype": "text/plain", "version": 1}, separators=(",", ":"))
        print(json.dumps({"encrypted": seal_string(bytes.fromhex(key), inner.encode()),
                          "initializationVector": base64.b64encode(bytes.fromhex(iv)).decode(),
                          "authenticationTag": base64.b64encode(bytes.fromhex(tag)).decode(),
                          "metadataKey": int(number)}))
    elif mode == "decrypt":
        content = sys.stdin.buffer.read()
        sys.stdout.buffer.write(AESGCM(bytes.fromhex(args[0])).decrypt(bytes.fromhex(args[1]), content, None))
    elif mode == "encrypt":
        sys.stdout.buffer.write(AESGCM(bytes.fromhex(args[0])).encrypt(bytes.fromhex(args[1]), sys.stdin.buffer.read(), None))


if __name__ == "__main__":
    main()
