#!/bin/bash
# autorun.exe, the disc's start window, under Wine on a virtual desktop:
# its window and controls, its hints and hover frames, what each button and
# label asks the shell to open (on the NT platform and on an older one, from
# a disc root and from a folder with a blank in its name), a missing
# document, and the ways to close it. Screenshots go to
# <native build>/artifacts/autorun*.png.
. "$(dirname "$0")/lib.sh"
wine_test_begin

autorun_exe=$(require_win_artifact autorun.exe) || exit $?
inspect_exe=$(require_win_artifact autorun_inspect.exe) || exit $?
command -v xdotool >/dev/null || die "xdotool is not installed"
command -v import >/dev/null || die "ImageMagick is not installed"

CAPTION='Автозапуск Arkadisk:1С '
TITLE='Установка комплекса Arkadisk'
DESKTOP=arklauncher
artifacts="${ARKBURN_NATIVE_BUILD_DIR:-$ARKBURN_WINE_WORK}/artifacts"
mkdir -p "$artifacts"

# Control ids of the window (launcher/resource.h).
WALLPAPER=1001 BROWSE_BUTTON=1002 BROWSE_LABEL=1003 LICENSE_BUTTON=1004 LICENSE_LABEL=1005
ABOUT_BUTTON=1006 ABOUT_LABEL=1007 TERM_BUTTON=1008 STATUS_BAR=1009 TITLE_LABEL=1010 LOGO=1011

# The program stands alone: it imports nothing but the system's own DLLs.
if command -v i686-w64-mingw32-objdump >/dev/null; then
  imports=$(i686-w64-mingw32-objdump -p "$autorun_exe" | sed -n 's/^\tDLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort)
  foreign=$(printf '%s\n' "$imports" | grep -vxE 'COMCTL32\.DLL|GDI32\.DLL|KERNEL32\.DLL|MSIMG32\.DLL|MSVCRT\.DLL|OLE32\.DLL|SHELL32\.DLL|USER32\.DLL|UXTHEME\.DLL' || true)
  check_eq "autorun.exe imports system DLLs only ($(printf '%s' "$imports" | tr '\n' ' '))" "" "$foreign"
fi

# A named desktop of this size is a virtual desktop: Wine draws the window
# frames itself and the screenshots show the caption.
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$DESKTOP" /d 800x600 /f >/dev/null 2>&1 ||
  die "could not configure the virtual desktop"

# The shell's "open" of text files, help files and folders runs a command
# that writes down what it was given, so the tests see that the shell was
# really asked and with which verb.
opened="$(drive_c)/opened.txt"
record='C:\windows\system32\cmd.exe /c echo "%1">>C:\opened.txt'
for key in 'HKCR\.txt' 'HKCR\.chm'; do
  wine reg add "$key" /ve /d ArkTest.document /f >/dev/null 2>&1 || die "could not set $key"
done
wine reg add 'HKCR\ArkTest.document\shell\open\command' /ve /d "$record" /f >/dev/null 2>&1 ||
  die "could not set the document's open command"
wine reg delete 'HKCR\Folder\shell\open\ddeexec' /f >/dev/null 2>&1
wine reg add 'HKCR\Folder\shell\open\command' /ve /d "$record" /f >/dev/null 2>&1 ||
  die "could not set the folder's open command"

# The disc: drive D:, a CD-ROM holding the product's own CD as
# tools/make-cd.sh makes it (read out of its image by 7z, as a mounted disc
# shows it), with this build's program at its root; a copy of it in a
# folder whose name has a blank.
disc="$TEST_DIR/disc"
bash "$ARKBURN_SOURCE_DIR/tools/make-cd.sh" --assemble "$ARKBURN_WIN_BUILD_DIR" "${ARKBURN_NATIVE_BUILD_DIR:?}" \
  "$TEST_DIR/cd" >/dev/null || die "tools/make-cd.sh could not assemble the product's CD"
mkdir -p "$disc"
7z x -y -o"$disc" "$TEST_DIR/cd/arkburn-cd.iso" >/dev/null || die "7z cannot read the CD image"
check "the CD holds the program the window is" cmp -s "$autorun_exe" "$disc/autorun.exe"
for document in 'License/license.txt' 'ExternalComponent/AKDS_1C manuals.chm'; do
  check "the CD holds the document the window opens: $document" test -s "$disc/$document"
done
wine_cdrom D "$disc"
folder_copy="$(drive_c)/Arkadisk disc"
cp -a "$disc" "$folder_copy"

# What the launcher asks the shell to open: Wine's own trace of every
# ShellExecute request (debug channel exec), on the run's standard error.
trace="$TEST_DIR/shell_requests.log"

insp() { timeout 30 wine "$inspect_exe" -desktop "$DESKTOP" "$@" 2>/dev/null | tr -d '\r'; }

# launch FOLDER PROGRAM: starts the launcher in that working folder and waits
# for its window; RUN_OUT receives its exit code when it ends.
RUN_PID=
RUN_OUT="$TEST_DIR/run.out"
launch() {
  : >"$trace"
  rm -f "$opened" "$RUN_OUT"
  # Appended, so that emptying the log between steps leaves the writer at
  # its end.
  WINEDEBUG=-all,trace+exec timeout 300 wine "$inspect_exe" -desktop "$DESKTOP" run "$1" "$2" 240 \
    >"$RUN_OUT" 2>>"$trace" &
  RUN_PID=$!
  local _
  for _ in $(seq 1 60); do
    timeout 30 wine "$inspect_exe" -desktop "$DESKTOP" wait "$CAPTION" 1 >/dev/null 2>&1 && break
    sleep 0.5
  done
  insp wait "$CAPTION" 1 >/dev/null || return 1
  sleep 1  # let it paint before it is looked at
}

# finished SECONDS: waits for the launched program to end; prints its exit code.
finished() {
  local _
  for _ in $(seq 1 $(($1 * 2))); do
    kill -0 "$RUN_PID" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$RUN_PID" 2>/dev/null; then
    echo "still running"
    return 1
  fi
  wait "$RUN_PID" 2>/dev/null
  sed -n 's/^exit //p' "$RUN_OUT" | tr -d '\r'
}

lines_of() {
  if [ -f "$1" ]; then
    tr -d '\r' <"$1" | grep -c . || true
  else
    echo 0
  fi
}

# wait_lines FILE COUNT SECONDS: until FILE has COUNT lines.
wait_lines() {
  local _
  for _ in $(seq 1 $(($3 * 4))); do
    [ "$(lines_of "$1")" -ge "$2" ] && return 0
    sleep 0.25
  done
  return 1
}

mouse_away() { xdotool mousemove 795 595; sleep 0.3; }

# real_click ID: a real mouse click at the control's centre.
real_click() {
  local at
  at=$(insp where "$CAPTION" "$1") && [ -n "$at" ] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove $at sleep 0.2 click 1
}

# traced: the paths the launcher asked the shell to open, in order, from
# lines such as
#   trace:exec:SHELL_execute mask=... verb=L"open" file=L"D:\\License" parm=...
# (the trace doubles each backslash).
traced() {
  tr -d '\r' <"$trace" |
    sed -n 's/.*trace:exec:SHELL_execute mask=.* verb=L"open" file=L"\(.*\)" parm=.*/\1/p' |
    sed 's/\\\\/\\/g'
}
# wait_requests COUNT SECONDS: until the launcher has asked COUNT times.
wait_requests() {
  local _
  for _ in $(seq 1 $(($2 * 4))); do
    [ "$(traced | grep -c .)" -ge "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
joined() { printf '%s\n' "$@"; }

screenshot() {  # screenshot NAME: the window's frame as a PNG artefact
  local frame geometry
  frame=$(insp dump "$CAPTION" | sed -n 's/^frame \([0-9-]*\),\([0-9-]*\) \([0-9]*\)x\([0-9]*\) .*/\3x\4+\1+\2/p')
  geometry=${frame:-800x600+0+0}
  import -window root "$TEST_DIR/screen.png" 2>/dev/null &&
    convert "$TEST_DIR/screen.png" -crop "$geometry" +repage "$artifacts/$1" 2>/dev/null
}

# pixel X Y: the colour of a screen pixel as rrggbb (from the last screen.png).
pixel() {
  convert "$TEST_DIR/screen.png" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f' | head -n 1
}

# pixel_settles COLOUR X Y: takes screenshots into screen.png until the pixel
# at X,Y has COLOUR, for up to 10 s (a busy machine repaints late), and
# prints the colour last seen there.
pixel_settles() {
  local got _
  for _ in $(seq 1 20); do
    import -window root "$TEST_DIR/screen.png" 2>/dev/null
    got=$(pixel "$2" "$3")
    [ "$got" = "$1" ] && break
    sleep 0.5
  done
  printf '%s\n' "$got"
}

# ---- the window, from the disc's root, on the NT platform --------------------

launch 'D:\' 'D:\autorun.exe' || die "the launcher window did not appear"
mouse_away
dump=$(insp dump "$CAPTION")
printf '%s\n' "$dump" >"$TEST_DIR/dump.txt"
has() { printf '%s\n' "$dump" | grep -qxF -- "$1"; }
has_prefix() { printf '%s\n' "$dump" | grep -qF -- "$1"; }

check "caption, ending with a blank" has "window class=TfMain caption=\"$CAPTION\""
client=$(printf '%s\n' "$dump" | sed -n 's/^client \([0-9]*x[0-9]*\) at .*/\1/p')
check_eq "client size" "413x257" "$client"
check "fixed dialog frame, only the system menu" \
  has "style caption=1 sysmenu=1 minimizebox=0 maximizebox=0 thickframe=0 dlgmodalframe=1"
check "application title on the owner window" has "owner class=ArkAutorunApplication caption=\"$TITLE\""

read -r fx fy fw fh sw sh < <(printf '%s\n' "$dump" |
  sed -n 's/^frame \([0-9-]*\),\([0-9-]*\) \([0-9]*\)x\([0-9]*\) screen \([0-9]*\)x\([0-9]*\)/\1 \2 \3 \4 \5 \6/p')
centred() { [ $((2 * fx + fw - sw)) -ge -2 ] && [ $((2 * fx + fw - sw)) -le 2 ] &&
            [ $((2 * fy + fh - sh)) -ge -2 ] && [ $((2 * fy + fh - sh)) -le 2 ]; }
check "centred on the desktop (frame $fx,$fy ${fw}x$fh on ${sw}x$sh)" centred

check "wallpaper at 0,0 413x238" has_prefix "child id=$WALLPAPER class=ArkWallpaper rect=0,0 413x238 visible=1"
check "bBrowse at 39,108 22x22" has_prefix "child id=$BROWSE_BUTTON class=Button rect=39,108 22x22 visible=1"
# The labels sit where the layout puts them, at least as large as it says,
# and as large as their text in the font Wine draws them with.
label_at() {  # label_at ID X,Y MIN_WIDTH MIN_HEIGHT TEXT
  local w h
  read -r w h < <(printf '%s\n' "$dump" |
    sed -n "s/^child id=$1 class=ArkHoverLabel rect=$2 \([0-9]*\)x\([0-9]*\) visible=1 text=\"$5\"\$/\1 \2/p")
  [ -n "$w" ] && [ "$w" -ge "$3" ] && [ "$h" -ge "$4" ]
}
label_fits() {  # label_fits ID: the text's extent fits the label
  local tw th lw lh
  read -r tw th lw lh < <(printf '%s\n' "$dump" | sed -n "s/^fit id=$1 text=\([0-9]*\)x\([0-9]*\) label=\([0-9]*\)x\([0-9]*\)\$/\1 \2 \3 \4/p")
  [ -n "$tw" ] && [ "$tw" -le "$lw" ] && [ "$th" -le "$lh" ] && return 0
  log "       label $1: text ${tw}x$th in a label of ${lw}x$lh"
  return 1
}
check "eBrowse at 64,113, at least 170x13" label_at $BROWSE_LABEL 64,113 170 13 "Просмотреть компакт-диск;"
check "bLicense at 39,132 22x22" has_prefix "child id=$LICENSE_BUTTON class=Button rect=39,132 22x22 visible=1"
check "licence label at 64,137, at least 166x13" label_at $LICENSE_LABEL 64,137 166 13 "Лицензионные требования."
check "bAbout at 39,156 22x22" has_prefix "child id=$ABOUT_BUTTON class=Button rect=39,156 22x22 visible=1"
check "manual label at 64,161, at least 168x13" label_at $ABOUT_LABEL 64,161 168 13 "Руководство пользователя;"
for label in $BROWSE_LABEL $LICENSE_LABEL $ABOUT_LABEL; do
  check "label $label shows its whole text in Wine's font" label_fits $label
done
check "bTerm at 380,205 22x22" has_prefix "child id=$TERM_BUTTON class=Button rect=380,205 22x22 visible=1"
check "status bar at 0,238 413x19" has_prefix "child id=$STATUS_BAR class=msctls_statusbar32 rect=0,238 413x19 visible=1"
has_match() { printf '%s\n' "$dump" | grep -qE -- "$1"; }
check "hidden title label, never shown" has_match "^child id=$TITLE_LABEL class=Static rect=[^ ]* [^ ]* visible=0 "
check "hidden picture, never shown" has_match "^child id=$LOGO class=Static rect=[^ ]* [^ ]* visible=0 "

check "five panels of 5, 200, 90, 98 and the rest" has "statusbar parts=5 edges=5,205,295,393,-1"
for panel in 0 1 4; do
  check "panel $panel is empty" has "panel $panel text=\"\""
done
check "the publisher's panel carries the product's own text" has "panel 2 text=\"© Arkadisk:1С\""
check "the next panel names the component and its version" has "panel 3 text=\"arkburn 1.0.18\""
panel_fits() {  # panel_fits N: the panel's text and its margins fit the panel
  local tw pw
  read -r tw pw < <(printf '%s\n' "$dump" | sed -n "s/^panelfit $1 text=\([0-9]*\) part=\([0-9]*\)\$/\1 \2/p")
  [ -n "$tw" ] && [ $((tw + 6)) -le "$pw" ] && return 0
  log "       panel $1: text $tw wide in a panel of $pw"
  return 1
}
for panel in 2 3; do
  check "panel $panel shows its whole text in Wine's font" panel_fits $panel
done

check_eq "hints of the four buttons" "$(joined \
  "hints count=4" \
  "hint id=$BROWSE_BUTTON text=\"Открыть диск\"" \
  "hint id=$LICENSE_BUTTON text=\"Лицензионные  требования\"" \
  "hint id=$ABOUT_BUTTON text=\"О программе\"" \
  "hint id=$TERM_BUTTON text=\"Закрыть\"")" \
  "$(printf '%s\n' "$dump" | grep -E '^hints? ')"

screenshot autorun.png
check "screenshot of the window kept" test -s "$artifacts/autorun.png"

# The mouse over a button shows its hint.
hint_shown() {  # hint_shown ID TEXT
  local _ out
  for _ in 1 2 3; do
    mouse_away
    # shellcheck disable=SC2046
    xdotool mousemove $(insp where "$CAPTION" "$1") sleep 0.2 mousemove_relative 1 1
    sleep 1.5
    out=$(insp hint "$CAPTION")
    [ "$out" = "hint visible=1 id=$1 text=\"$2\"" ] && return 0
  done
  log "       last answer: $out"
  return 1
}
check "hint shown over bBrowse" hint_shown $BROWSE_BUTTON "Открыть диск"
screenshot autorun-hint.png
check "hint shown over bLicense" hint_shown $LICENSE_BUTTON "Лицензионные  требования"
check "hint shown over bAbout" hint_shown $ABOUT_BUTTON "О программе"
check "hint shown over bTerm" hint_shown $TERM_BUTTON "Закрыть"

# The mouse over a label frames it: gold outside, pale blue inside; the
# frame goes when the mouse leaves.
origin=$(printf '%s\n' "$dump" | sed -n 's/^client [0-9]*x[0-9]* at \([0-9-]*\),\([0-9-]*\)/\1 \2/p')
read -r ox oy <<<"$origin"
lx=$((ox + 64)) ly=$((oy + 137))
mouse_away
import -window root "$TEST_DIR/screen.png" 2>/dev/null
away_pixel=$(pixel "$lx" "$ly")
# shellcheck disable=SC2046
xdotool mousemove $(insp where "$CAPTION" $LICENSE_LABEL) sleep 0.2 mousemove_relative 1 0
check_eq "hover frame, outer colour" "ffd351" "$(pixel_settles ffd351 "$lx" "$ly")"
cp "$TEST_DIR/screen.png" "$TEST_DIR/hover.png"
check_eq "hover frame, inner colour" "daebfa" "$(pixel $((lx + 1)) $((ly + 1)))"
check_eq "hover frame, right-bottom corner" "ffd351" "$(pixel $((lx + 165)) $((ly + 12)))"
label_text_pixels=$(convert "$TEST_DIR/screen.png" -crop "166x13+$lx+$ly" -depth 8 txt:- 2>/dev/null | grep -ci '#004080')
check "label text in colour 804000h ($label_text_pixels pixels)" test "${label_text_pixels:-0}" -gt 10
screenshot autorun-hover.png
mouse_away
check_eq "frame gone when the mouse leaves" "$away_pixel" "$(pixel_settles "$away_pixel" "$lx" "$ly")"
check_not "no frame without the mouse" test "$away_pixel" = "ffd351"

# Real clicks on every button and label.
clicks=0
for id in $BROWSE_BUTTON $BROWSE_LABEL $LICENSE_BUTTON $LICENSE_LABEL $ABOUT_BUTTON $ABOUT_LABEL; do
  clicks=$((clicks + 1))
  real_click "$id"
  wait_requests "$clicks" 10 || log "       no open request after clicking control $id"
  wait_lines "$opened" "$clicks" 20 || log "       the shell ran nothing after clicking control $id"
  mouse_away
done
check_eq "NT, disc root: what the clicks ask the shell to open" "$(joined \
  'D:\' 'D:\' \
  'D:\\License\license.txt' 'D:\\License\license.txt' \
  'D:\\ExternalComponent\AKDS_1C manuals.chm' 'D:\\ExternalComponent\AKDS_1C manuals.chm')" \
  "$(traced)"
# The shell resolves the doubled backslash before it starts the program.
check_eq "the shell opened them with their associated program" "$(joined \
  '"D:\"' '"D:\"' \
  '"D:\License\license.txt"' '"D:\License\license.txt"' \
  '"D:\ExternalComponent\AKDS_1C manuals.chm"' '"D:\ExternalComponent\AKDS_1C manuals.chm"')" \
  "$(tr -d '\r' <"$opened" 2>/dev/null | sed 's/ *$//')"

# A double click on a label opens its document once, as on a button.
: >"$trace"
# shellcheck disable=SC2046
xdotool mousemove $(insp where "$CAPTION" $ABOUT_LABEL) sleep 0.2 click --repeat 2 --delay 80 1
sleep 2
mouse_away
check_eq "double click on a label: one request" 'D:\\ExternalComponent\AKDS_1C manuals.chm' "$(traced)"

# A missing document: the request goes to the shell, nothing else happens,
# the window stays.
mv "$disc/License" "$disc/License.away"
: >"$trace"
rm -f "$opened"
real_click $LICENSE_LABEL
wait_requests 1 10
sleep 3
mouse_away
check_eq "missing licence still asked for" 'D:\\License\license.txt' "$(traced)"
check_not "the shell ran nothing for it" test -s "$opened"
check "window still open" insp wait "$CAPTION" 1
check_eq "the launcher shows nothing of its own" "others 0" "$(insp others "$CAPTION" | tail -n 1)"
mv "$disc/License.away" "$disc/License"

# bTerm ends the program.
real_click $TERM_BUTTON
check "bTerm closes the window" insp gone "$CAPTION" 15
check_eq "bTerm ends the program with exit code 0" "0" "$(finished 20)"

# ---- from a folder with a blank in its name, on the NT platform ---------------

launch 'C:\Arkadisk disc' 'C:\Arkadisk disc\autorun.exe' || die "the launcher window did not appear"
mouse_away
# The controls' own messages this time: BM_CLICK to the buttons, mouse
# messages to the labels.
insp press "$CAPTION" $LICENSE_BUTTON >/dev/null; wait_requests 1 10
insp click "$CAPTION" $ABOUT_LABEL >/dev/null; wait_requests 2 10
insp press "$CAPTION" $BROWSE_BUTTON >/dev/null; wait_requests 3 10
insp click "$CAPTION" $BROWSE_LABEL >/dev/null; wait_requests 4 10
check_eq "NT, folder: the reported folder as it is" "$(joined \
  'C:\Arkadisk disc\License\license.txt' \
  'C:\Arkadisk disc\ExternalComponent\AKDS_1C manuals.chm' \
  'C:\Arkadisk disc' 'C:\Arkadisk disc')" "$(traced)"
insp close "$CAPTION" >/dev/null
check "the title bar's close closes the window" insp gone "$CAPTION" 15
check_eq "closing ends the program with exit code 0" "0" "$(finished 20)"

# ---- on an older platform: the reported folder loses its last character ------

wine reg add 'HKCU\Software\Wine\AppDefaults\autorun.exe' /v Version /d win98 /f >/dev/null 2>&1 ||
  die "could not make Wine report Windows 98 to the launcher"

older_platform() {  # older_platform FOLDER PROGRAM EXPECTED-LINES...
  local folder=$1 program=$2; shift 2
  launch "$folder" "$program" || { log "       the launcher window did not appear"; return 1; }
  insp press "$CAPTION" $BROWSE_BUTTON >/dev/null; wait_requests 1 10
  insp click "$CAPTION" $BROWSE_LABEL >/dev/null; wait_requests 2 10
  insp press "$CAPTION" $LICENSE_BUTTON >/dev/null; wait_requests 3 10
  insp click "$CAPTION" $ABOUT_LABEL >/dev/null; wait_requests 4 10
  local got
  got=$(traced)
  insp press "$CAPTION" $TERM_BUTTON >/dev/null
  insp gone "$CAPTION" 15 >/dev/null
  finished 20 >/dev/null
  [ "$got" = "$(joined "$@")" ] && return 0
  log "       got: $(printf '%s|' "$got")"
  return 1
}
check "older platform, disc root: D: plus the document" older_platform 'D:\' 'D:\autorun.exe' \
  'D:\' 'D:\' 'D:\License\license.txt' 'D:\ExternalComponent\AKDS_1C manuals.chm'
check "older platform, folder: its last character dropped, browse keeps it" \
  older_platform 'C:\Arkadisk disc' 'C:\Arkadisk disc\autorun.exe' \
  'C:\Arkadisk disc' 'C:\Arkadisk disc' \
  'C:\Arkadisk dis\License\license.txt' 'C:\Arkadisk dis\ExternalComponent\AKDS_1C manuals.chm'

log "screenshots: $artifacts/autorun.png, autorun-hint.png, autorun-hover.png"
wine_test_end
