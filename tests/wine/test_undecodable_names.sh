#!/bin/bash
# Cyrillic Unix names under a Unix locale whose code page cannot decode
# them, through real COM under Wine: CreateISO of a folder that holds a
# Cyrillic folder with two files and a Cyrillic file beside it.
#
# Under LC_ALL=C Wine reads the Unix names with the locale's ASCII code
# set, and so it does under LC_ALL=ru_RU.UTF-8 when that locale is not
# installed (played here with LOCPATH at a folder without locales, so the
# case runs whether the machine has the locale or not): it hands out names
# that open nothing again. Such entries cannot be taken, but they must not
# vanish: every entry is in the image under its own name, or the report
# names it, counts it in "Не добавлено к записи файлов и папок" and ends
# with errors. Under C.UTF-8 the same tree is written whole, with the
# Cyrillic names as Joliet names.
. "$(dirname "$0")/lib.sh"
wine_test_begin

command -v isoinfo >/dev/null || skip "isoinfo is not installed"
install_component

src="$TEST_DIR/src"
make_sources "$src" 16 \
  "Отчёты 2005/Баланс.xls:2048" \
  "Отчёты 2005/итог.txt:2049" \
  "Итоги.txt:100" \
  "DATA/a.txt:10"
# What the image holds when every name is taken, as its Joliet tree lists it.
whole="/src
/src/DATA
/src/DATA/a.txt
/src/Итоги.txt
/src/Отчёты 2005
/src/Отчёты 2005/Баланс.xls
/src/Отчёты 2005/итог.txt"
# The entries of src that a refusal stands for (a folder for its contents).
cyrillic=("Итоги.txt" "Отчёты 2005")

cat >"$TEST_DIR/names.v7s" <<'V7S'
call CreateISO "${src}" "${work}\names.iso" -> expect empty
wait IsCreateISONow == 0 timeout 120000
call ShowReport -> save report
V7S

# create LABEL LOCALE [LOCPATH]: CreateISO under LC_ALL=LOCALE (and the
# locales of LOCPATH); sets $listing (the Joliet tree of the image) and
# $report (the operation report, one line a line).
create() {
  rm -f "$TEST_DIR/names.iso"
  [ -z "${3:-}" ] || export LOCPATH=$3
  ARKBURN_WINE_LOCALE=$2 run_source_scenario names 300
  [ -z "${3:-}" ] || unset LOCPATH
  listing=$(isoinfo -J -j cp1251 -f -i "$TEST_DIR/names.iso" 2>/dev/null | iconv -f cp1251 -t utf-8 |
    sed 's/;1$//' | sort)
  report=$(sed -n 's/^.*CallAsFunc([0-9]*, \[\]) = S_OK; result "\(.*\)" (VT_BSTR).*$/\1/p' "$TEST_DIR/names.txt" |
    tail -n 1 | sed 's/\\r\\n/\n/g')
  check "$1: the image is there" test -s "$TEST_DIR/names.iso"
}

# taken_or_named LABEL: every entry of src is in the image, or named in
# the report, which then counts them and ends with errors.
taken_or_named() {
  local name missing=0 refusals
  check "$1: the ASCII entries are in the image" grep -qx "/src/DATA/a.txt" <<<"$listing"
  for name in "${cyrillic[@]}"; do
    grep -qx "/src/$name" <<<"$listing" || missing=$((missing + 1))
  done
  refusals=$(grep -c '^[0-9:]* --  Не добавлено к записи: ""' <<<"$report" || true)
  check_eq "$1: a refusal line for every entry missing from the image" "$missing" "$refusals"
  if [ "$missing" -gt 0 ]; then
    check "$1: the refusals are counted" grep -q "Не добавлено к записи файлов и папок: $missing шт\.$" <<<"$report"
    check "$1: the report ends with errors" grep -q "Запись завершена - с ошибками\.$" <<<"$report"
    check "$1: the refused folder is named under src" \
      grep -q '^[0-9:]* --  Не добавлено к записи: ""[^"]*\\src\\[^"\\]* 2005"" (' <<<"$report"
  else
    check "$1: the report ends without errors" grep -q "Запись завершена - без ошибок\.$" <<<"$report"
    check_eq "$1: the whole tree" "$whole" "$listing"
  fi
  log "$1: $missing of ${#cyrillic[@]} Cyrillic entries left out of the image"
}

# Under C.UTF-8 the names decode: the whole tree, no refusal.
create C.UTF-8 C.UTF-8
check_eq "C.UTF-8: the whole tree" "$whole" "$listing"
check "C.UTF-8: no refusal" bash -c '! grep -q "Не добавлено" <<<"$1"' _ "$report"
check "C.UTF-8: the report ends without errors" grep -q "Запись завершена - без ошибок\.$" <<<"$report"

create C C
taken_or_named C
mkdir -p "$TEST_DIR/no-locales"
create "ru_RU.UTF-8 not installed" ru_RU.UTF-8 "$TEST_DIR/no-locales"
taken_or_named "ru_RU.UTF-8 not installed"

# With the Russian locale installed (tools/setup.sh does so) the names
# decode under the settings the other Wine tests run with.
if locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
  create ru_RU.UTF-8 ru_RU.UTF-8
  check_eq "ru_RU.UTF-8: the whole tree" "$whole" "$listing"
  check "ru_RU.UTF-8: the report ends without errors" grep -q "Запись завершена - без ошибок\.$" <<<"$report"
else
  log "ru_RU.UTF-8 is not installed here: its own run left out"
fi
wine_test_end
