#!/usr/bin/env python3
# The state Olvanto saved in a host's files: an LV2 state or preset file (a JUCE StateString), or an
# Ardour snapshot, which holds the VST3 build's state (a VST3 preset chunk) or names the LV2 build's.
#   statestring.py FILE                 prints the saved state (XML)
#   statestring.py notes FILE           prints the note map, one "start end target" per note (samples, cents)
#   statestring.py raise FILE N CENTS   moves note N (from 0) to its target plus CENTS, set by hand, as the
#                                       map view's drag does; FILE is rewritten
#   statestring.py path FILE            prints the file that holds the state (an LV2 snapshot's state.ttl)
import base64, os, re, struct, sys

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_decode(text):
    size_s, data = text.split('.', 1)
    bits = 0
    for i, c in enumerate(data):
        bits |= TABLE.index(c) << (6 * i)
    return bits.to_bytes((6 * len(data) + 7) // 8, 'little')[:int(size_s)]


def juce_encode(data):
    bits = int.from_bytes(data, 'little')
    count = (len(data) * 8 + 5) // 6
    return str(len(data)) + '.' + ''.join(TABLE[(bits >> (6 * i)) & 63] for i in range(count))


class SavedState:
    """The processor's state inside FILE, and how to put a changed one back."""

    def __init__(self, path):
        text = open(path).read()
        if path.endswith('.ardour') and '<chunk>' not in text:
            # an Ardour snapshot keeps an LV2 plug-in's state in a folder of its own
            m = re.search(r'<Processor id="(\d+)" name="Olvanto"[^>]*type="lv2".*?state-dir="([^"]+)"', text, re.S)
            path = os.path.join(os.path.dirname(path), 'plugins', m.group(1), m.group(2), 'state.ttl')
            text = open(path).read()
        self.path, self.text = path, text
        m = re.search(r'StateString>\s*"([^"]*)"', self.text)
        if m:
            self.kind, self.span = 'lv2', m.span(1)
            state = juce_decode(m.group(1))
        else:
            m = re.search(r'<chunk>([^<]*)</chunk>', self.text)
            self.kind, self.span = 'vst3', m.span(1)
            self.preset = base64.b64decode(m.group(1))
            list_at = struct.unpack('<q', self.preset[40:48])[0]
            state = self.preset[48:list_at]
        # JUCE's binary XML: a magic number, the text's size, the text and a zero; anything after it is
        # the wrapper's own
        size = struct.unpack('<I', state[4:8])[0]
        self.head, self.xml, self.tail = state[:4], state[8:8 + size].decode(), state[8 + size:]

    def notes(self):
        records = re.search(r' map="([^"]*)"', self.xml).group(1).split(';')
        return [[int(v) for v in r.split(',')] for r in records[1:] if r]

    def set_notes(self, notes):
        records = re.search(r' map="([^"]*)"', self.xml).group(1).split(';')
        text = ';'.join([records[0]] + [','.join(str(v) for v in n) for n in notes]) + ';'
        self.xml = re.sub(r' map="[^"]*"', ' map="' + text + '"', self.xml, count=1)

    def save(self):
        xml = self.xml.encode()
        state = self.head + struct.pack('<I', len(xml)) + xml + self.tail
        if self.kind == 'lv2':
            value = juce_encode(state)
        else:
            header = self.preset[:40] + struct.pack('<q', 48 + len(state))
            entries = b'List' + struct.pack('<i', 1) + b'Comp' + struct.pack('<qq', 48, len(state))
            value = base64.b64encode(header + state + entries).decode()
        a, b = self.span
        open(self.path, 'w').write(self.text[:a] + value + self.text[b:])


def target_of(n):
    # fields: start, end, sung, automatic target, state, manual target, ...
    if n[4] == 1 and n[5] > 0:
        return n[5]
    return n[3] if n[3] > 0 else 100 * round(n[2] / 100)


if __name__ == '__main__':
    if sys.argv[1] == 'notes':
        for n in SavedState(sys.argv[2]).notes():
            print(n[0], n[1], target_of(n))
    elif sys.argv[1] == 'raise':
        s = SavedState(sys.argv[2])
        notes = s.notes()
        n = notes[int(sys.argv[3])]
        n[4], n[5] = 1, target_of(n) + int(sys.argv[4])
        s.set_notes(notes)
        s.save()
    elif sys.argv[1] == 'path':
        print(SavedState(sys.argv[2]).path)
    else:
        print(SavedState(sys.argv[1]).xml)
