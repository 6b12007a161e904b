#!/usr/bin/env python3
# statestring.py TTL: prints the saved state (XML) inside the JUCE StateString of an LV2 state or preset file
import re, sys
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
text = open(sys.argv[1]).read()
m = re.search(r'StateString>\s*"([^"]*)"', text)
size_s, data = m.group(1).split('.', 1)
size = int(size_s)
out = bytearray(size)
bit = 0
for c in data:
    v = table.index(c)
    for b in range(6):
        if (v >> b) & 1:
            byte, off = divmod(bit + b, 8)
            if byte < size:
                out[byte] |= 1 << off
    bit += 6
print(out[8:].split(b'\0')[0].decode())
