#!/bin/sh
# The frame path of a loader that draws itself: the OpenGL ES demo game in the launcher's game
# window (game_bench glframes: the game stage's pump and tick) against the same scene in a bare
# EGL program with its own X window (gl_bare), both 1200x900, in interleaved rounds on one virtual
# X server (Mesa's software rasteriser). Prints each round and the median of the rounds' ratios
# (launcher fps / bare fps; the goal is 0.95 or more). Both sides pace frames alike (at most one
# per 15 ms), so a ratio near 1 at about 66 fps would say nothing: the rates are printed too.
# usage: gl_frames.sh BUILD_DIR [ROUNDS] [SECONDS]
set -eu
BUILD=$1
ROUNDS=${2:-9}
SECONDS_EACH=${3:-3}
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$@"
fi
r=0
: > /tmp/gl-frames.$$
trap 'rm -f /tmp/gl-frames.$$' EXIT
while [ $r -lt "$ROUNDS" ]; do
    r=$((r + 1))
    host=$("$BUILD/bench/Game/game_bench" glframes "$SECONDS_EACH" 2>/dev/null | tail -n 1)
    bare=$("$BUILD/bench/Game/gl_bare" "$SECONDS_EACH" 1200 900 2>/dev/null | tail -n 1)
    echo "round $r: launcher $host fps, bare EGL $bare fps"
    echo "$host $bare" >> /tmp/gl-frames.$$
done
awk '{ print $1 / $2, $1, $2 }' /tmp/gl-frames.$$ | sort -n | awk '
    { ratio[NR] = $1; host[NR] = $2; bare[NR] = $3 }
    END { m = int((NR + 1) / 2);
          printf "GL frame path ratio launcher/bare: median %.3f (range %.3f-%.3f, %d rounds)\n",
                 ratio[m], ratio[1], ratio[NR], NR }'
