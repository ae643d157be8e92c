#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

Each seed is a short input that reaches one interesting path; the file name
says which. Regression inputs found by fuzzing are added to the same
directories by hand (named regression-*) and are not written here.
Run from anywhere: python3 tests/fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ESC = b"\x1b"
CSI = ESC + b"["
SS3 = ESC + b"O"


def key_decoder():
    # byte 0: count of expiry points, then the points, then the stream
    def plain(stream):
        return b"\x00" + stream

    def expiring(points, stream):
        return bytes([len(points)]) + bytes(points) + stream

    return {
        "printable": plain(b"hello, world ~!"),
        "ctrl-left": plain(CSI + b"1;5D"),
        "ctrl-right-then-text": plain(CSI + b"1;5Cab"),
        "arrows": plain(CSI + b"A" + CSI + b"B" + CSI + b"C" + CSI + b"D"),
        "ss3-home-end": plain(SS3 + b"H" + SS3 + b"F"),
        "tilde-keys": plain(CSI + b"1~" + CSI + b"2~" + CSI + b"3~" + CSI + b"4~" + CSI + b"7~" + CSI + b"8~"),
        "cr-lf": plain(b"a\r\nb\r\r\n\n"),
        "lone-esc-expired": expiring([0], ESC),
        "esc-then-letter": plain(ESC + b"x"),
        "esc-esc": plain(ESC + ESC + b"["),
        "split-sequence-expired": expiring([1], CSI + b"1;5D"),
        "unknown-csi": plain(CSI + b"?25h" + CSI + b"200~x"),
        "long-parameters": plain(CSI + b"1;" * 60 + b"D"),
        "linux-function-key": plain(CSI + b"[A" + CSI + b"[E"),
        "control-bytes": plain(bytes(range(0, 32)) + b"\x7f"),
        "high-bytes": plain(bytes(range(128, 256))),
        "sequence-cut-by-control": plain(CSI + b"1;\x03" + CSI + b"\x0d"),
        "ss3-tilde": plain(SS3 + b"~" + SS3 + b"5~"),
        "del-byte": plain(b"ab\x7f\x08"),
        "esc-before-cr-lf": expiring([0, 2], ESC + b"\r\n"),
        "csi-intermediate": plain(CSI + b" q" + CSI + b"1$~"),
        "lf-after-cr-across-esc": plain(b"\r" + ESC + b"\n"),
        "unknown-finals": plain(b"".join(CSI + b"1;2" + bytes([f]) for f in range(0x40, 0x7F))),
        "function-keys": plain(SS3 + b"P" + SS3 + b"Q" + CSI + b"15~" + CSI + b"24~" + CSI + b"Z"),
        "alt-keys": plain(ESC + b"q" + ESC + b"D" + ESC + b"1" + ESC + b"\xe9x"),
        "strings": plain(ESC + b"]11;rgb:0/0/0\x07" + ESC + b"P1$r0m" + ESC + b"\\" + ESC + b"_G" + ESC
                         + b"\\" + ESC + b"^p" + ESC + b"\\" + ESC + b"Xs\x07x"),
        "string-cut": plain(ESC + b"]0;ab\r" + ESC + b"]0;" + ESC + b"[C" + ESC + b"Pab\x03"),
        "string-expired": expiring([3], ESC + b"]0;title"),
        "mouse-x10": plain(CSI + b"M !!" + CSI + b"M#\xff\xfe" + CSI + b"M" + ESC + b"[Dx"),
        "mouse-sgr": plain(CSI + b"<0;10;5M" + CSI + b"<0;10;5m" + CSI + b"32;10;5Mx"),
        "paste": plain(CSI + b"200~ab\r\n\x03\x15" + ESC + b"q" + CSI + b"D" + CSI + b"201~\x03"),
        "paste-expired": expiring([7], CSI + b"200~ab\x03"),
        "utf8-characters": plain("é│═\u00a0€😀☺⌂".encode() + b"aZ"),
        "utf8-broken": plain(b"\xa9\xff\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xc3x\xe2\x94\r"),
        "utf8-alt-and-paste": plain(ESC + b"\xc3\xa9" + CSI + b"200~\xc3\xa9" + CSI + b"201~\xe2"),
    }


def line_entry():
    # byte 0: size (bits 0-1: 80x25, 40x10, 20x3, 1x2), masked (bit 2),
    # prompt columns (bits 3-7); then the typed bytes
    def head(size=0, masked=False, prompt=0):
        return bytes([size | (4 if masked else 0) | (prompt << 3)])

    line255 = b"x" * 255
    return {
        "answer": head(0, False, 27) + b"  txt  \r",
        "comma-redo": head(0, False, 27) + b"a,b\r",
        "quoted": head(0) + b'"a, b "\r',
        "quoted-open": head(0) + b'"a, b\r',
        "quoted-then-text": head(0) + b'"a"b\r',
        "quoted-then-blanks": head(0) + b'"a"   \r',
        "blanks-only": head(0) + b"    \r",
        "empty": head(0) + b"\r",
        "line-255": head(0) + line255 + b"\r",
        "line-256-beeps": head(0) + line255 + b"y" + CSI + b"C" + b"\r",
        "line-255-small-screen": head(2, False, 5) + line255 + CSI + b"H" + b"\r",
        "line-255-tiny-screen": head(3) + line255 + b"\x0b\r",
        "insert-mode": head(0) + b"abc" + CSI + b"D" + CSI + b"D" + b"\x12XY\r",
        "insert-full": head(0) + b"y" * 254 + b"\x0b\x12ab\r",
        "overwrite": head(0) + b"abcdef\x0bXY\r",
        "backspace-at-start": head(0) + b"abc\x0b\x7f\x08\r",
        "del-keys": head(0) + b"abcd" + CSI + b"3~" + b"\x1d\x1d" + CSI + b"3~\r",
        "esc-erases": head(0) + b"abc" + ESC + b"d\r",
        "ctrl-u-erases": head(0) + b"abc\x15def\r",
        "right-appends-blank": head(0) + b"ab\x1c\x1c" + CSI + b"C" + b"c\r",
        "home-end": head(0) + b"abc" + SS3 + b"H" + b"X" + SS3 + b"F" + b"Y\r",
        "ctrl-left-word": head(1, False, 10) + b"one two" + CSI + b"1;5D" + b"X\r",
        "masked": head(0, True, 23) + b"0123456789abcdef\r",
        "masked-shrinks": head(1, True) + b"secret" + b"\x7f" * 3 + b"\r",
        "wrap-at-prompt-end": head(1, False, 31) + b"abcdefghij" + b"\x7f" * 10 + b"\r",
        "break": head(0) + b"abc\x03def\r",
        "many-answers-scroll": head(2) + b"one\rtwo\rthree\rfour\r",
        "tab-and-controls": head(0) + b"a\tb\x0c\x1e\x1fc\r",
        "cr-lf": head(0) + b"a\r\nb\r\n",
        "prompt-fills-row": head(1, False, 31) + b"x" * 9 + b"\r",
        "high-bytes": head(0) + bytes(range(128, 256)) + b"\r",
        "shorter-after-scroll": head(2) + b"z" * 60 + b"\x7f" * 30 + b"\r",
        "long-line-home-on-small-screen": head(2, False, 5) + b"x" * 100 + b"\x0bA" + (CSI + b"C") * 3 + b"\x0eB\r",
        "long-line-insert-from-home": head(2, False, 9) + b"y" * 80 + b"\x0b\x12abc\x15q\r",
        "long-line-moves-back-up": head(3) + b"a" * 10 + b"\x0b" + b"\x1c" * 12 + b"\r",
        "utf8-characters": head(0, False, 6) + "é│€☺".encode() + b"\x7f\xc3\r",
    }


def screen():
    # byte 0: size (bits 0-2: 80x25, 40x10, 20x3, 1x2, 7x4, 9x2, 2x3,
    # 132x50); 255 then b: line end (b % 3 == 0), clear (b % 3 == 1)
    LINE_END = b"\xff\x00"
    CLEAR = b"\xff\x01"
    return {
        "text-80": b"\x00" + b"a" * 80 + LINE_END + b"b",
        "text-81": b"\x00" + b"a" * 81,
        "scroll": b"\x00" + b"row\r\n" * 30,
        "line-end-bottom": b"\x02" + LINE_END * 5 + b"x",
        "tabs": b"\x00" + b"\tx\t\ty" + b"1234567\t8",
        "tab-at-edge": b"\x04" + b"abcde\t\tz" + b"\x05" + b"abcdefgh\t",
        "tab-past-end": b"\x01" + b"a" * 40 + b"\t",
        "byte-8-shown": b"\x00" + b"ab\x08c",
        "byte-12-clears": b"\x00" + b"abc\r\ndef\x0cg",
        "byte-11-homes": b"\x00" + b"abc\r\ndef\x0bX",
        "bell": b"\x00" + b"a\x07\x07b",
        "cursor-keys": b"\x00" + b"\x1c\x1c\x1d\x1d\x1d\x1e\x1f\x1f\x1e",
        "cursor-keys-edges": b"\x02" + b"\x1d\x1e" + b"\x1c" * 40 + b"\x1f" * 5 + b"\x1c",
        "cursor-keys-past-end": b"\x01" + b"a" * 40 + b"\x1c" + b"a" * 40 + b"\x1d" + b"a" * 40 + b"\x1e\x1f",
        "clear-after-text": b"\x00" + b"abc" * 40 + CLEAR + b"d",
        "shown-controls": b"\x00" + bytes(range(0, 7)) + b"\x0e\x0f" + bytes(range(16, 28)),
        "one-column": b"\x03" + b"abc\r\x1c\x1d\t\x0c" + LINE_END,
        "two-columns": b"\x06" + b"abcdefg\t\x1d\x1e",
        "nine-by-two": b"\x05" + b"123456789" + b"\x1c\x1f\x1d" + b"abc\t",
        "wide": b"\x07" + b"x" * 300 + b"\r" * 60,
        "high-bytes": b"\x00" + bytes(range(128, 255)) + b"\xff\x02",
        "cr-after-full-row": b"\x02" + b"y" * 20 + b"\r" + b"z",
    }


def names():
    # byte 0 % 8: extension length, then the extension, then the command line
    def case(extension, command_line):
        return bytes([len(extension)]) + extension + command_line

    return {
        "data-txt": case(b"ENC", b"data.txt"),
        "leading-blanks": case(b"ENC", b"   data.txt"),
        "readme": case(b"OUT", b"README"),
        "four-chars": case(b"ENC", b"DATA"),
        "three-chars": case(b"ENC", b"abc"),
        "empty": case(b"ENC", b""),
        "blanks-only": case(b"ENC", b"     "),
        "tab-first": case(b"X", b"\tdata.txt"),
        "cr-ends": case(b"ENC", b"data.txt\rmore"),
        "nul-ends": case(b"ENC", b"da\x00ta.txt"),
        "trailing-blanks": case(b"TXT", b"a b c.txt  "),
        "high-bytes": case(b"\xe9", b"caf\xe9.txt"),
        "empty-extension": case(b"", b"file.dat"),
        "quotes-commas": case(b"A,B", b'"my file",x.txt'),
        "lower-extension": case(b"enc", b"MiXeD.CaSe"),
        "cr-at-start": case(b"ENC", b"\rdata"),
        "all-lower": case(b"abc", bytes(range(ord("a"), ord("z") + 1))),
        "edge-letters": case(b"`{", b"@AZ[`az{"),
    }


def percentage():
    # three little-endian numbers of size / 3 bytes: length, two positions
    def case(length, first, second, width=8):
        return b"".join(n.to_bytes(width, "little") for n in (length, first, second))

    big = (1 << 63) - 1
    return {
        "quarter": case(1000, 256, 512, 2),
        "hundred-53": case(25600, 13568, 13312, 4),
        "hundred-59": case(25600, 15104, 14848, 4),
        "257-bytes": case(257, 256, 257, 2),
        "300-bytes": case(300, 256, 300, 2),
        "one-byte": case(1, 1, 0, 1),
        "zero-length": case(0, 0, 0, 1),
        "full": case(1 << 31, 1 << 31, (1 << 31) - 1),
        "big": case(big, big - 1, 1),
        "big-half": case(big, big // 2, big // 2 + 1),
        "tiny-share": case(big, 1, 2),
        "powers-of-two": case(1 << 62, 1 << 61, 1 << 60),
        "sevenths": case(7 * 256, 256, 4 * 256, 2),
        "hundredths": case(100 * 1024, 29 * 1024, 57 * 1024, 4),
        "58-hundredths": case(100, 58, 29, 1),
    }


def main():
    for target, seeds in [
        ("key_decoder", key_decoder()),
        ("line_entry", line_entry()),
        ("screen", screen()),
        ("names", names()),
        ("percentage", percentage()),
    ]:
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
