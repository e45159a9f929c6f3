#!/usr/bin/env bash
# Formats a manual page as man(1) shows it and fails on any warning of groff or man, the
# check Debian's package checker makes (manpage-has-errors-from-man).
#
#   tests/packaging/manual_page_warnings.sh <page>
set -euo pipefail
page=$1
man=$(command -v man) || { echo "man is missing; run scripts/setup.sh (man-db)" >&2; exit 1; }
[[ -s $page ]] || { echo "no manual page at $page" >&2; exit 1; }
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    printf '%s\n' "$warnings" >&2
    exit 1
fi
# The page has text: every section heading came through.
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" -E UTF-8 -l "$page" | col -b)
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$heading" <<<"$text" || { echo "the formatted page has no $heading" >&2; exit 1; }
done
