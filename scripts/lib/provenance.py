"""The pieces every provenance record beside a shipped model or table shares.

Imported by the training and mining scripts (PYTHONPATH=scripts/lib); the
record itself stays in each script, which knows its own commands and
parameters. Records are written through json so any folder or robot name
ends up as valid JSON, and in one layout (two-space indent, final newline)
so a rerun on the same inputs gives the same bytes.
"""
import hashlib
import json
import os


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def corpus_name(corpus):
    return os.path.basename(os.path.normpath(corpus))


def corpus_folders(corpus):
    """The robot folders directly under CORPUS, in code-point order."""
    return sorted(d for d in os.listdir(corpus) if os.path.isdir(os.path.join(corpus, d)))


def write(path, record):
    with open(path, "w", encoding="utf-8") as out:
        out.write(json.dumps(record, indent=2) + "\n")
