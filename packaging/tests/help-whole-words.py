#!/usr/bin/env python3
"""The help texts of krt (and each of its commands) and kalvoro wrap at spaces, never inside a
word: no line ends in a piece of a word whose other piece starts the next line. A broken word
shows as two pieces that are no words anywhere in the helps, while joined they are one that
is ("bef" + "ore" = "before").

    help-whole-words.py KRT KALVORO
"""
import re
import subprocess
import sys


def helps(krt, kalvoro):
    texts = [subprocess.run([kalvoro, "--help"], check=True, capture_output=True,
                            text=True).stdout]
    top = subprocess.run([krt, "--help"], check=True, capture_output=True, text=True).stdout
    texts.append(top)
    block = re.search(r"^Commands:\n((?:  .*\n)+)", top, re.M)
    for command in re.findall(r"^  ([a-z][a-z0-9-]*) ", block.group(1), re.M):
        texts.append(subprocess.run([krt, command, "--help"], check=True, capture_output=True,
                                    text=True).stdout)
    return texts


def main():
    texts = helps(sys.argv[1], sys.argv[2])
    words = set(re.findall(r"[A-Za-z]+", "\n".join(texts)))
    # Words as they stand whole somewhere: between non-letters, not at a line's edge.
    whole = set()
    for text in texts:
        for line in text.splitlines():
            whole.update(re.findall(r"(?<=[^A-Za-z])[A-Za-z]+(?=[^A-Za-z])", line.strip()))
    broken = []
    for text in texts:
        lines = text.splitlines()
        for line, following in zip(lines, lines[1:]):
            end = re.search(r"[A-Za-z]+$", line)
            start = re.match(r"\s*([A-Za-z]+)", following)
            if not end or not start:
                continue
            head, tail = end.group(0), start.group(1)
            joined = head + tail
            if joined in words and (head not in whole or tail not in whole):
                broken.append(f"{line.strip()!r} / {following.strip()!r}: {joined}")
    if broken:
        print("help-whole-words: words broken across lines:", *broken, sep="\n  ",
              file=sys.stderr)
        return 1
    print(f"help-whole-words: {len(texts)} help texts wrap between words")
    return 0


if __name__ == "__main__":
    sys.exit(main())
