#!/usr/bin/env python3
"""The house's figures, read with universal-ctags: the classes of print/ and front/web/ with
their members, the largest classes and functions anywhere in the product, the product files
over 500 lines, and the free functions that two files of different names define (one name in
two rooms).

    scripts/house_stats.py [TREE] [--over N]

A class's members are its functions and data members as ctags lists them inside the class
(constructors, deleted copies and overloads each count; nested types count as classes of
their own). --over N lists the classes over N members (default 25) in print/ and front/web/.
"""
import argparse
import collections
import json
import pathlib
import subprocess

PRODUCT = ["console", "keyboard", "picture", "system", "print", "front", "design", "output", "flow"]


def read_tags(top):
    files = sorted(p for d in PRODUCT for p in (top / d).rglob("*.[ch]pp"))
    out = subprocess.run(["ctags", "--c++-kinds=+p-l", "--fields=+neKS", "--output-format=json",
                          "-f", "-"] + [str(f.relative_to(top)) for f in files],
                         capture_output=True, text=True, cwd=top, check=True).stdout
    tags = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    lines = {f.relative_to(top).as_posix(): len(f.read_text(encoding="utf-8").splitlines())
             for f in files}
    return tags, lines


def member_counts(tags):
    """(members, name, path, lines) of each class: what ctags lists inside its own lines."""
    counts = []
    for c in tags:
        if c["kind"] not in ("class", "struct") or "end" not in c:
            continue
        full = (c["scope"] + "::" if c.get("scope") else "") + c["name"]
        inside = {(t["name"], t.get("signature", "")) for t in tags
                  if t["path"] == c["path"] and t.get("scope") == full
                  and c["line"] <= t["line"] <= c["end"]
                  and t["kind"] in ("function", "prototype", "member")}
        counts.append((len(inside), c["name"], c["path"], c["end"] - c["line"] + 1))
    return counts


def same_names(tags):
    where = collections.defaultdict(set)
    for t in tags:
        if t["kind"] in ("function", "prototype") and t.get("scopeKind") not in ("class", "struct") \
                and "operator" not in t["name"]:
            where[t["name"]].add((t["path"], t["kind"]))
    for name, places in sorted(where.items()):
        stems = {p.rsplit(".", 1)[0] for p, _ in places}
        defined = [p for p, k in places if k == "function"]
        if len(stems) > 1 and (len(defined) > 1 or len(places) > 2):
            yield name, sorted(p for p, _ in places)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree", nargs="?", default=".")
    parser.add_argument("--over", type=int, default=25)
    args = parser.parse_args()
    top = pathlib.Path(args.tree).resolve()
    tags, lines = read_tags(top)
    counts = member_counts(tags)
    print(f"## Classes over {args.over} members in print/ and front/web/")
    for n, name, path, _ in sorted(counts, reverse=True):
        if n > args.over and (path.startswith("print/") or path.startswith("front/web/")):
            print(f"- {name} ({path}): {n}")
    print("\n## Largest classes (members)")
    for n, name, path, length in sorted(counts, reverse=True)[:12]:
        print(f"- {name} ({path}): {n} members, {length} lines")
    print("\n## Largest functions (lines)")
    functions = [t for t in tags if t["kind"] == "function" and "end" in t]
    for t in sorted(functions, key=lambda t: t["end"] - t["line"], reverse=True)[:12]:
        scope = t.get("scope", "").replace("kudocard::", "")
        print(f"- {(scope + '::' if scope and '__anon' not in scope else '') + t['name']}"
              f" ({t['path']}:{t['line']}): {t['end'] - t['line'] + 1} lines")
    print("\n## Product files over 500 lines")
    for path, n in sorted(lines.items(), key=lambda x: -x[1]):
        if n > 500:
            print(f"- {path}: {n}")
    print("\n## Free functions of one name in files of different names")
    for name, paths in same_names(tags):
        print(f"- {name}: {', '.join(paths)}")


if __name__ == "__main__":
    main()
