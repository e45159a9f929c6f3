#!/usr/bin/env bash
# Checks the translations against the strings the program has now.
#   check-catalogs.sh <po-dir> <scratch.pot> <xgettext> <xgettext args...> -- <inputs...>
# Fails when po/velmora.pot misses a message (run ninja velmora-pot), when a catalog misses
# one (ninja velmora-po-update) or leaves one untranslated, or when a bridge refusal text
# or command name was marked for translation: those are a contract with the page.
set -euo pipefail
po_dir=$1 scratch=$2 xgettext=$3
shift 3
args=()
while [[ $1 != -- ]]; do args+=("$1"); shift; done
shift
"$xgettext" "${args[@]}" -o "$scratch" "$@"
status=0
# Names stay as they are in every language.
untranslated_ok='^(Velmora|Velmora Labs)$'
msgids() { msgcat --no-wrap --sort-output "$1" | sed -n 's/^msgid "\(.*\)"$/\1/p' | sed '/^$/d'; }
if ! diff <(msgids "$scratch") <(msgids "$po_dir/velmora.pot") >/dev/null; then
    echo "po/velmora.pot is out of date: run ninja velmora-pot" >&2
    diff <(msgids "$scratch") <(msgids "$po_dir/velmora.pot") >&2 || true
    status=1
fi
while read -r lang; do
    [[ -z $lang || $lang == \#* ]] && continue
    po="$po_dir/$lang.po"
    if ! msgcmp --use-untranslated "$po" "$scratch" 2>/dev/null; then
        echo "$lang.po lacks messages: run ninja velmora-po-update and translate them" >&2
        status=1
    fi
    left=$(msgattrib --untranslated --no-obsolete --no-wrap "$po" | sed -n 's/^msgid "\(.*\)"$/\1/p' |
        sed '/^$/d' | grep -Ev "$untranslated_ok" || true)
    fuzzy=$(msgattrib --only-fuzzy --no-obsolete --no-wrap "$po" | sed -n 's/^msgid "\(.*\)"$/\1/p' | sed '/^$/d' || true)
    if [[ -n $left || -n $fuzzy ]]; then
        echo "$lang.po has untranslated or fuzzy messages:" >&2
        printf '%s\n' $left $fuzzy >&2
        status=1
    fi
done <"$po_dir/LINGUAS"
if grep -Eq 'not allowed by ACL|^msgid "plugin:' "$scratch"; then
    echo "a page bridge text is marked for translation" >&2
    status=1
fi
exit $status
