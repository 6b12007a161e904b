#!/usr/bin/env python3
# figures.py CSV OFFSET NAME=SNAPSHOT...: the note maps Olvanto saved in Ardour snapshots against the notes
# the renderer found in the take (CSV, seconds), placed OFFSET seconds into the session. Prints, for
# each, how many notes it holds, how far its notes lie from the renderer's (the largest gap, in ms, over
# the notes both have), and how far from the first snapshot's.
import csv, sys
from statestring import SavedState

rate = 48000.0
offset = float(sys.argv[2])
rendered = [float(r['start_s']) + offset for r in csv.DictReader(open(sys.argv[1]))]
maps = [(a.split('=', 1)[0], [n[0] / rate for n in SavedState(a.split('=', 1)[1]).notes()]) for a in sys.argv[3:]]


def gap(ours, theirs):
    # the notes of `ours` near one of `theirs` (within 0.3 s), and the largest distance among them
    pairs = [min(abs(t - o) for t in theirs) for o in ours] if theirs else []
    near = [p for p in pairs if p < 0.3]
    return len(near), 1000.0 * max(near, default=0.0)


first = maps[0][1]
for name, starts in maps:
    n, d = gap(starts, rendered)
    line = '%-14s %2d notes, %2d of them at the renderer\'s within %5.1f ms' % (name + ':', len(starts), n, d)
    if starts is not first:
        m, e = gap(starts, first)
        line += '; %2d at %s\'s within %5.1f ms' % (m, maps[0][0], e)
    print(line)
