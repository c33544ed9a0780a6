#!/bin/sh
# Reads back, on Linux, the label that the Windows build's tst_label wrote under Wine and kept in the folder $1:
# its QR code as a scanner sees it at 300 dpi (pdftoppm, zbarimg), its text (pdftotext) and its ZPL field.
# Exits 77 (skipped, by name) when a tool is missing.
set -u
dir="$1"
expected="NAME=CAB-001;ADDR=00:1A:7D:DA:71:0C;PIN=4711"
fail() {
    echo "FAIL: $*"
    exit 1
}
for tool in pdftoppm zbarimg pdftotext; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed: the Windows build's label is not read back"
        exit 77
    }
done
[ -s "$dir/label.pdf" ] || fail "no label.pdf in $dir"
[ -s "$dir/label.zpl" ] || fail "no label.zpl in $dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pdftoppm -r 300 -png -singlefile "$dir/label.pdf" "$work/label" || fail "pdftoppm cannot render $dir/label.pdf"
qr="$(zbarimg --raw -q "$work/label.png")" || fail "zbarimg finds no QR code in $dir/label.pdf"
[ "$qr" = "$expected" ] || fail "the QR code holds \"$qr\", not \"$expected\""
text="$(pdftotext "$dir/label.pdf" -)" || fail "pdftotext cannot read $dir/label.pdf"
for shown in CAB-001 00:1A:7D:DA:71:0C "PIN 4711"; do
    case "$text" in *"$shown"*) ;; *) fail "the label's text lacks \"$shown\": $text" ;; esac
done
grep -qF "^FDMA,$expected^FS" "$dir/label.zpl" || fail "the ZPL's QR field does not hold $expected"
echo "PASS: the Windows build's label reads back: QR \"$qr\", $(wc -c <"$dir/label.pdf") bytes of PDF"
