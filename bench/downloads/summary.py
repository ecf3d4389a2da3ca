"""Per-round rates and ratios to nginx of bench.sh, then their medians.
   summary.py RATES-FILE NAME...   (lines of the file: ROUND ROW NAME BYTES-PER-SECOND)"""
import statistics
import sys

rates = {}
for line in open(sys.argv[1]):
    round_, row, name, value = line.split()
    rates[(int(round_), row, name)] = float(value) / 1048576
others = [name for name in sys.argv[2:] if name != "nginx"]
rounds = sorted({key[0] for key in rates})
counts = list(dict.fromkeys(key[1] for key in rates))

columns = "".join("  %10s MiB/s  ratio" % name for name in others)
print("round  connections  nginx MiB/s" + columns)
table = {}
for r in rounds:
    for n in counts:
        nginx = rates[(r, n, "nginx")]
        row = [nginx]
        for name in others:
            row += [rates[(r, n, name)], rates[(r, n, name)] / nginx]
        table.setdefault(n, []).append(row)
        print("%5d  %11s  %11.1f" % (r, n, nginx) + "".join("  %16.1f  %5.2f" % tuple(row[1 + 2 * i:3 + 2 * i]) for i in range(len(others))))
print("median of %d rounds (ratio = median of the per-round ratios to nginx; 1s = one connection, 1 KiB ranges)"
      % len(rounds))
print("       connections  nginx MiB/s" + columns)
for n in counts:
    med = [statistics.median(column) for column in zip(*table[n])]
    print("       %11s  %11.1f" % (n, med[0]) + "".join("  %16.1f  %5.2f" % tuple(med[1 + 2 * i:3 + 2 * i]) for i in range(len(others))))
